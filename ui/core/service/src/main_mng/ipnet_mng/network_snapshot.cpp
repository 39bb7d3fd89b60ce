// One snapshot of the adapters and the IPv4 neighbour table.
#include <main_mng/ipnet_mng/ipnet_impl.h>

#include <iptools/iptools.h>
#include <libcore/text.h>

#include <boost/asio/ip/address_v4.hpp>

#include <set>
#include <utility>

namespace zorvane::service::manager {

// Accepts a globally administered unicast MAC of six bytes. For example 00:11:22:00:00:01 passes,
// while ff:ff:ff:ff:ff:ff fails on the lowest bit of its first byte and 02:11:22:33:44:55 on the
// next bit.
bool ipnet_mng_t::impl_t::is_valid_neighbour_mac(const std::uint8_t* mac, std::size_t length)
{
    // Must come first: rows may carry an empty or short MAC, and the code below reads mac[0] to
    // mac[5].
    if (mac == nullptr || length != 6)
        return false;
    if ((mac[0] & 0x01) != 0 || (mac[0] & 0x02) != 0)
        return false;  // group address, or locally administered (randomised private addresses)
    // One non-zero byte is enough; an all-zero MAC falls through to false.
    for (std::size_t i = 0; i < 6; ++i)
        if (mac[i] != 0)
            return true;
    return false;
}

// Returns false before touching the map when the adapters can't be read.
bool ipnet_mng_t::impl_t::read_interfaces(interface_map_t& new_interfaces)
{
    std::vector<libplatform::net::adapter_t> adapters;
    if (!reader->read_adapters(adapters))
        return false;
    for (const auto& adapter : adapters) {
        // Leaving an adapter out here also drops its neighbours, because read_network_info looks
        // each row's adapter up in this map.
        if (!adapter.has_unicast)
            continue;
        interface_info_t entry;
        entry.info.set_interface_id(adapter.id);
        entry.info.set_name(to_wire_text(libcore::str_to_wstr(adapter.name)));
        entry.info.set_prefix_length(adapter.prefix_length);
        entry.info.set_type(adapter.wireless ? interface_t::wireless_k : interface_t::generic_k);
        new_interfaces[adapter.id] = std::move(entry);
    }
    return true;
}

void ipnet_mng_t::impl_t::fill_node_info(const libplatform::net::neighbour_t& row, bool router, node_info_t& node)
{
    node.info.set_interface_id(row.interface_id);
    *node.info.mutable_addr() = iptools::to_pkt_addr(boost::asio::ip::address_v4(row.ipv4()));
    node.info.set_vendor(to_wire_text(get_vendor_name(row.mac.data())));
    node.info.set_mac(std::string(row.mac.begin(), row.mac.end()));
    node.info.set_type(router ? node_t::router_k : node_t::device_k);
    // Comes last so that the node is registered with its address, vendor, MAC and type already
    // filled in.
    register_node(node);
}

// Both outputs are changed only after the adapter and neighbour reads have succeeded, so false
// leaves them as they were.
bool ipnet_mng_t::impl_t::read_network_info(node_set_t& new_nodes, interface_map_t& new_interfaces)
{
    interface_map_t read_adapters;
    if (!read_interfaces(read_adapters))
        return false;
    std::vector<libplatform::net::neighbour_t> rows;
    if (!reader->read_neighbours(rows))
        return false;
    // The kernel rarely flags IPv4 neighbours as routers; a default gateway is one.
    std::vector<libplatform::net::gateway_t> gateways;
    std::set<std::pair<std::uint64_t, std::uint32_t>> gateway_keys;
    // A failed gateway read isn't fatal: the key set stays empty and only the kernel's own router
    // flag counts.
    if (reader->read_gateways(gateways))
        for (const auto& g : gateways)
            gateway_keys.emplace(g.interface_id, g.ipv4);

    for (const auto& row : rows) {
        if (row.family != 4 || row.unreachable())
            continue;
        if (!is_valid_neighbour_mac(row.mac.data(), row.mac.size()))
            continue;
        if (read_adapters.find(row.interface_id) == read_adapters.end())
            continue;
        // Adapter id and MAC are all the set needs to recognise a node. Looking up first keeps a
        // duplicate row from being registered.
        node_info_t probe;
        probe.info.set_interface_id(row.interface_id);
        probe.info.set_mac(std::string(row.mac.begin(), row.mac.end()));
        if (new_nodes.find(probe) != new_nodes.end())
            continue;  // the first row of a node wins
        node_info_t node;
        fill_node_info(row, row.router || gateway_keys.count({row.interface_id, row.ipv4()}) != 0, node);
        new_nodes.insert(std::move(node));
    }
    new_interfaces.swap(read_adapters);
    return true;
}

}  // namespace zorvane::service::manager
