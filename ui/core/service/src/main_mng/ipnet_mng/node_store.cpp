/*
 * Backs the node store interface with the service database: both operations go straight to the
 * shared db_ipnet_t instance, so the store object holds no state of its own.
 */
#include <main_mng/ipnet_mng/node_store.h>

#include <main_mng/db_handlers/ipnet/db_ipnet.h>

namespace zorvane::service::manager {

namespace {

class db_node_store_t : public node_store_t {
public:
    void select_nodes(std::uint32_t request_id, const nodes_callback_t& callback) override
    {
        db::db_ipnet_t::instance().select_nodes(request_id, callback);
    }
    void store_node(const node_t& node) override { db::db_ipnet_t::instance().store_node(node); }
};

}  // namespace

std::shared_ptr<node_store_t> make_db_node_store() { return std::make_shared<db_node_store_t>(); }

}  // namespace zorvane::service::manager
