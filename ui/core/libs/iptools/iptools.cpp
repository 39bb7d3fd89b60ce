/*
 * Converts socket addresses to the messages' address record and back, and bytes to colon-separated
 * hex. The two address functions mirror each other's byte order, so a change to one needs the same
 * change in the other. A round trip loses only the IPv6 scope id.
 */
#include <iptools/iptools.h>

#include <libpkt/proto/common/common.pb.h>

#include <array>
#include <cstdint>

namespace zorvane::iptools {

libpkt::data::ip_addr_t to_pkt_addr(const boost::asio::ip::address& addr)
{
    libpkt::data::ip_addr_t out;
    if (addr.is_v4()) {
        const auto b = addr.to_v4().to_bytes();
        out.set_family(libpkt::data::ip_addr_t_family_e_ipv4_k);
        out.set_ipv4(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                     static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
    } else {
        const auto b = addr.to_v6().to_bytes();
        out.set_family(libpkt::data::ip_addr_t_family_e_ipv6_k);
        out.set_ipv6(reinterpret_cast<const char*>(b.data()), b.size());
    }
    return out;
}

boost::asio::ip::address from_pkt_addr(const libpkt::data::ip_addr_t& addr)
{
    switch (addr.family()) {
    case libpkt::data::ip_addr_t_family_e_ipv4_k: {
        const std::uint32_t v = addr.ipv4();
        const boost::asio::ip::address_v4::bytes_type b = {
            static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>((v >> 8) & 0xFF),
            static_cast<unsigned char>((v >> 16) & 0xFF), static_cast<unsigned char>((v >> 24) & 0xFF)};
        return boost::asio::ip::address_v4(b);
    }
    case libpkt::data::ip_addr_t_family_e_ipv6_k: {
        boost::asio::ip::address_v6::bytes_type b{};
        const std::string& raw = addr.ipv6();
        // The copy below indexes raw up to 15, so a shorter string must not get there.
        if (raw.size() != b.size())
            return boost::asio::ip::address_v6();
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<unsigned char>(raw[i]);
        return boost::asio::ip::address_v6(b, 0);
    }
    }
    return boost::asio::ip::address_v4();
}

std::string bytes_to_hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0)
            out.push_back(':');
        // Where char is signed, a byte from 0x80 up would be negative and index before the table.
        const auto v = static_cast<unsigned char>(bytes[i]);
        out.push_back(digits[v >> 4]);
        out.push_back(digits[v & 0x0F]);
    }
    return out;
}

}  // namespace zorvane::iptools
