/*
 * Builds hardware addresses from bytes and turns them back into bytes or text. Both from_bytes
 * forms end in the pointer one, which holds the only length check; the text form passes through
 * the raw string to bytes_to_hex.
 */
#include <iptools/iptools.h>
#include <iptools/mac_address.h>

#include <algorithm>
#include <utility>

namespace zorvane::iptools {

std::optional<mac_address_t> mac_address_t::from_bytes(const std::vector<std::uint8_t>& bytes)
{
    return from_bytes(bytes.data(), bytes.size());
}

std::optional<mac_address_t> mac_address_t::from_bytes(const std::uint8_t* data, std::size_t size)
{
    if (data == nullptr || size != mac_address_size_k)
        return std::nullopt;
    bytes_t b;
    std::copy(data, data + mac_address_size_k, b.begin());
    return mac_address_t(b);
}

std::string mac_address_t::to_string() const { return bytes_to_hex(to_raw_string()); }

std::vector<std::uint8_t> mac_address_t::to_bytes() const { return {bytes_.begin(), bytes_.end()}; }

std::string mac_address_t::to_raw_string() const
{
    // The size is passed because a zero byte is valid content and must not end the string.
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
}

void mac_address_t::swap(mac_address_t& other) noexcept { std::swap(bytes_, other.bytes_); }

}  // namespace zorvane::iptools
