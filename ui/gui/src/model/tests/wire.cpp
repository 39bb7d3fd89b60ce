/*
 * Turns plain test descriptions into the bytes a data proxy takes in and feeds them to it. Lists
 * of App and Host pass through the packer's containers into one packed block with 32-bit or 64-bit
 * counters, while addresses and UTF-16 text become raw byte fields. Signed owns a proxy and the
 * recording sink it answers to, and its constructor starts the session before any feed.
 */
#include "wire.h"

#include <libtools/packer/packer.h>

#include <boost/asio/ip/address.hpp>

namespace packer = zorvane::libtools::packer;
namespace pd = zorvane::libpkt::data;

namespace wire {

namespace {
template <typename T>
std::string block(const std::vector<App>& apps)
{
    packer::pack_cont_t<T> cont;
    for (const auto& a : apps) {
        packer::pack_application_t<T> app(a.id);
        // Numbered across the whole application, so an address listed twice becomes one host with
        // two distinct ports and neither entry hides the other.
        std::uint16_t port = 1;
        for (const auto& h : a.hosts) {
            const auto addr = boost::asio::ip::make_address(h.addr);
            auto it = app._hosts.find(addr);
            if (it == app._hosts.end())
                it = app._hosts.emplace(addr, packer::pack_host_t<T>(addr)).first;
            packer::pack_port_t<T> p(port++, h.type);
            p._bytes_a = static_cast<T>(h.a);
            p._bytes_b = static_cast<T>(h.b);
            it->second._ports.emplace(p._port, p);
        }
        cont._apps.emplace(a.id, app);
    }
    std::vector<std::uint8_t> bytes;
    cont.pack(bytes);
    return std::string(bytes.begin(), bytes.end());
}
}  // namespace

std::string block32(const std::vector<App>& apps) { return block<std::uint32_t>(apps); }
std::string block64(const std::vector<App>& apps) { return block<std::uint64_t>(apps); }

Signed::Signed()
{
    proxy->onSessionStarted(sink);
    // Drops what the session start sent, so the first sent() returns only what the test caused.
    sink->take();
}

bool Signed::feed(std::uint32_t type, const google::protobuf::MessageLite& msg)
{
    return proxy->onPacket(sink, type, msg.SerializeAsString());
}

pd::ip_addr_t v4(const char* text)
{
    pd::ip_addr_t a;
    a.set_family(pd::ip_addr_t::ipv4_k);
    const auto b = boost::asio::ip::make_address_v4(text).to_bytes();
    std::uint32_t v = 0;
    std::memcpy(&v, b.data(), 4);
    a.set_ipv4(v);
    return a;
}

pd::ip_addr_t v6(const char* text)
{
    pd::ip_addr_t a;
    a.set_family(pd::ip_addr_t::ipv6_k);
    const auto b = boost::asio::ip::make_address_v6(text).to_bytes();
    a.set_ipv6(std::string(b.begin(), b.end()));
    return a;
}

std::string utf16(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        // Low byte first: U+20AC becomes AC 20.
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

}  // namespace wire
