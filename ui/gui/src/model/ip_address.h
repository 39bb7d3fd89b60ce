#pragma once
// The program's address value and the text helpers of the data model.
#include <QString>

#include <array>
#include <cstdint>
#include <string>

namespace zorvane::libpkt::data {
class ip_addr_t;
}

class IpAdress {
public:
    enum Family : std::int32_t { None = 0, IPv4 = 1, IPv6 = 2 };

    IpAdress() = default;
    explicit IpAdress(const zorvane::libpkt::data::ip_addr_t& addr);

    // `addr` holds the four bytes in network order in memory.
    static IpAdress fromIPv4(std::uint32_t addr);
    static IpAdress fromIPv6(const std::uint8_t* bytes16);

    void assign(const IpAdress& other);

    std::int32_t family() const { return family_; }
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    std::uint32_t ipv4() const;

    QString toString() const;
    std::string toStdString() const;
    std::wstring toWString() const;

    bool operator<(const IpAdress& other) const;
    bool operator==(const IpAdress& other) const;
    bool operator!=(const IpAdress& other) const { return !(*this == other); }

private:
    std::int32_t family_ = None;
    std::array<std::uint8_t, 16> bytes_{};
};

// UTF-16LE code units in a byte string: (length / 2) units, cut at the first
// NUL unit (device texts carry their terminator). A single character survives.
QString utf16BytesToQString(const std::string& bytes);
// The same conversion, for the network store's texts.
QString bytesToQString(const std::string& bytes);
