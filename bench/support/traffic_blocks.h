#pragma once
// The packed traffic blocks the traffic benchmarks store and send: `active`
// applications of `apps`, each with one host on port 443, varied by `seed`.
#include <libtools/packer/packer.h>

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <vector>

namespace zorvane::bench {

template <typename T>
std::vector<std::uint8_t> traffic_block(int active, std::int64_t seed, int apps)
{
    namespace packer = libtools::packer;
    packer::pack_cont_t<T> cont;
    for (int i = 0; i < active; ++i) {
        const auto id = static_cast<std::uint32_t>((seed + i * 7) % apps + 2);
        packer::pack_application_t<T> app(id);
        const auto addr = boost::asio::ip::make_address_v4(0x0a000000u + static_cast<std::uint32_t>(i + 1));
        packer::pack_host_t<T> host(addr);
        packer::pack_port_t<T> port(443, 3);
        port._bytes_a = T(1000 + i);
        port._bytes_b = T(200 + i);
        host._ports.emplace(443, port);
        app._hosts.emplace(addr, host);
        cont._apps.emplace(id, app);
    }
    std::vector<std::uint8_t> bytes;
    cont.pack(bytes);
    return bytes;
}

}  // namespace zorvane::bench
