/*
 * Holds an IPv4 or IPv6 address as a family tag plus 16 bytes in network order, and converts it to
 * text. An IPv4 address occupies the first four bytes and the rest are zero. Comparisons check the
 * family first and then the bytes that family uses, which lets the value serve as a map key.
 * Separate helpers turn UTF-16 byte strings into QString.
 */
#include "ip_address.h"

#include <libcore/text.h>
#include <libpkt/proto/common/common.pb.h>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include <algorithm>
#include <cstring>

IpAdress::IpAdress(const zorvane::libpkt::data::ip_addr_t& addr)
{
    // An IPv6 field of another length than 16 bytes leaves the address empty, with family None.
    if (addr.family() == zorvane::libpkt::data::ip_addr_t::ipv4_k) {
        *this = fromIPv4(addr.ipv4());
    } else if (addr.ipv6().size() == 16) {
        *this = fromIPv6(reinterpret_cast<const std::uint8_t*>(addr.ipv6().data()));
    }
}

IpAdress IpAdress::fromIPv4(std::uint32_t addr)
{
    IpAdress a;
    a.family_ = IPv4;
    // Copies memory as it is, without swapping, so ipv4() returns exactly the number passed in on
    // any machine.
    std::memcpy(a.bytes_.data(), &addr, 4);
    return a;
}

IpAdress IpAdress::fromIPv6(const std::uint8_t* bytes16)
{
    IpAdress a;
    a.family_ = IPv6;
    std::memcpy(a.bytes_.data(), bytes16, 16);
    return a;
}

void IpAdress::assign(const IpAdress& other)
{
    family_ = other.family_;
    if (family_ == IPv4) {
        bytes_.fill(0);
        std::memcpy(bytes_.data(), other.bytes_.data(), 4);
    } else if (family_ == IPv6) {
        bytes_ = other.bytes_;
    }
}

std::uint32_t IpAdress::ipv4() const
{
    std::uint32_t v = 0;
    std::memcpy(&v, bytes_.data(), 4);
    return v;
}

std::string IpAdress::toStdString() const
{
    if (family_ == IPv4) {
        boost::asio::ip::address_v4::bytes_type b;
        std::memcpy(b.data(), bytes_.data(), 4);
        return boost::asio::ip::address_v4(b).to_string();
    }
    if (family_ == IPv6) {
        boost::asio::ip::address_v6::bytes_type b;
        std::memcpy(b.data(), bytes_.data(), 16);
        return boost::asio::ip::address_v6(b).to_string();
    }
    // An empty address gives empty text.
    return {};
}

QString IpAdress::toString() const { return QString::fromStdString(toStdString()); }

std::wstring IpAdress::toWString() const { return toString().toStdWString(); }

bool IpAdress::operator<(const IpAdress& other) const
{
    // Orders families by their enum value: empty, then IPv4, then IPv6.
    if (family_ != other.family_)
        return family_ < other.family_;
    if (family_ == IPv4) {
        // Read as one little-endian number: the last octet weighs most.
        const auto le = [](const std::array<std::uint8_t, 16>& b) {
            // Octets 9,0,0,1 read as 0x01000009 and 1,0,0,2 as 0x02000001, so the first address
            // sorts earlier.
            return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                   std::uint32_t(b[3]) << 24;
        };
        return le(bytes_) < le(other.bytes_);
    }
    // IPv6 compares from the first byte, which weighs most, unlike IPv4 above.
    if (family_ == IPv6)
        return std::memcmp(bytes_.data(), other.bytes_.data(), 16) < 0;
    // Two empty addresses are equal, so neither may sort before the other.
    return false;
}

bool IpAdress::operator==(const IpAdress& other) const
{
    if (family_ != other.family_)
        return false;
    if (family_ == IPv4)
        return std::memcmp(bytes_.data(), other.bytes_.data(), 4) == 0;
    if (family_ == IPv6)
        return bytes_ == other.bytes_;
    return true;
}

QString utf16BytesToQString(const std::string& bytes)
{
    std::u16string text = zorvane::libcore::le_bytes_to_wstr(bytes);
    // find returns npos when there is no NUL, and min then keeps the full length.
    text.resize(std::min(text.find(u'\0'), text.size()));
    return QString::fromStdU16String(text);
}

QString bytesToQString(const std::string& bytes) { return utf16BytesToQString(bytes); }
