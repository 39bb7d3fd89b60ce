/*
 * Lets a test drive a node load and inspect what was stored or sent, with no database or client
 * behind it. The store keeps the load callback until the test calls deliver, so the test picks the
 * moment the load ends; the sink appends what it is given to public vectors, in call order.
 */
#pragma once
// Recording store and client sink, and small builders of adapters and neighbours.
#include <main_mng/ipnet_mng/client_link.h>

#include <iptools/iptools.h>
#include <libplatform/net/fake/fake_net.h>

#include <mutex>
#include <utility>

namespace zorvane::service::manager::testing {

class recording_store_t : public node_store_t {
public:
    void select_nodes(std::uint32_t, const nodes_callback_t& callback) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending = callback;
    }
    void store_node(const node_t& node) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        stored.push_back(node);
    }
    // What the database thread does when the load has finished.
    void deliver(std::vector<node_t> loaded = {})
    {
        // Copied out under the lock and called after it is released: a callback that stores a node
        // comes back through store_node, which locks the same non-recursive mutex.
        nodes_callback_t callback;
        {
            std::lock_guard<std::mutex> lock(mutex);
            callback = pending;
        }
        // Empty until select_nodes has run; deliver then does nothing.
        if (callback)
            callback(0, loaded);
    }
    std::vector<node_t> stored_nodes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stored;
    }

private:
    std::mutex mutex;
    nodes_callback_t pending;
    std::vector<node_t> stored;
};

class recording_sink_t : public network_info_sink_t {
public:
    void send_network_info_reply(std::uint64_t session_id, const libpkt::proto::network_info_reply_t& reply) override
    {
        replies.emplace_back(session_id, reply);
    }
    void send_network_info_update(const libpkt::proto::network_info_update_t& update) override
    {
        updates.push_back(update);
    }
    std::vector<std::pair<std::uint64_t, libpkt::proto::network_info_reply_t>> replies;
    std::vector<libpkt::proto::network_info_update_t> updates;
};

inline std::uint32_t ipv4(unsigned a, unsigned b, unsigned c, unsigned d)
{
    // First part in the top byte: 192, 168, 1, 2 gives 0xC0A80102. A part above 255 would spill
    // into its neighbour.
    return (a << 24) | (b << 16) | (c << 8) | d;
}

inline std::uint32_t node_ipv4(const libpkt::data::network_node_info_t& node)
{
    return iptools::from_pkt_addr(node.addr()).to_v4().to_uint();
}

inline std::string mac_bytes(std::initializer_list<std::uint8_t> b) { return std::string(b.begin(), b.end()); }

}  // namespace zorvane::service::manager::testing
