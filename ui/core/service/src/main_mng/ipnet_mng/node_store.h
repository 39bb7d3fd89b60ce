#pragma once
// Where the manager keeps every device it has seen: loaded once at start, each new
// device added once.
#include <libpkt/proto/common/common.pb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zorvane::service::manager {

class node_store_t {
public:
    using node_t = libpkt::data::network_node_info_t;
    using nodes_callback_t = std::function<void(std::uint32_t, std::vector<node_t>&)>;

    virtual ~node_store_t() = default;
    // Loads every stored node; `callback` gets them, in stored order, on the store's thread.
    virtual void select_nodes(std::uint32_t request_id, const nodes_callback_t& callback) = 0;
    // Queues one node for storing and returns at once; never calls back.
    virtual void store_node(const node_t& node) = 0;
};

// The network-nodes table of the service database.
std::shared_ptr<node_store_t> make_db_node_store();

}  // namespace zorvane::service::manager
