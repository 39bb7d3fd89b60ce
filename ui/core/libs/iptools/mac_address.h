#pragma once
// A hardware address: exactly six bytes, in transmission order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvane::iptools {

constexpr std::size_t mac_address_size_k = 6;

class mac_address_t {
public:
    using bytes_t = std::array<std::uint8_t, mac_address_size_k>;

    mac_address_t() = default;  // 00:00:00:00:00:00
    explicit mac_address_t(const bytes_t& bytes) : bytes_(bytes) {}

    // Empty unless the input holds exactly six bytes (and, for the pointer
    // form, the pointer is not null); nothing beyond the given bytes is read.
    static std::optional<mac_address_t> from_bytes(const std::vector<std::uint8_t>& bytes);
    static std::optional<mac_address_t> from_bytes(const std::uint8_t* data, std::size_t size);

    // "00:1a:2b:3c:4d:5e"
    std::string to_string() const;
    std::vector<std::uint8_t> to_bytes() const;
    // The six raw bytes.
    std::string to_raw_string() const;
    void swap(mac_address_t& other) noexcept;

    const bytes_t& bytes() const { return bytes_; }
    bool operator==(const mac_address_t&) const = default;

private:
    bytes_t bytes_{};
};

}  // namespace zorvane::iptools
