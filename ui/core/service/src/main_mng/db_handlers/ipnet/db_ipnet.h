/*
 * Declares a handler that puts both stores and loads through one locked queue of actions. Stores
 * wait there until the flush timer, a load or the cleanup drains it; a load's answer comes back
 * through its callback.
 */
#pragma once
// Devices seen on the local network: every node stored once as a new row,
// all of them delivered by a load.
#include <libcore/log/repeated.h>
#include <main_mng/db_handlers/db_handler.h>
#include <main_mng/db_handlers/common/limits.h>
#include <main_mng/db_handlers/db_storage.h>
#include <libpkt/proto/common/common.pb.h>

#include <libcore/common/cont/lockable_cont.h>
#include <libcore/time/periodic.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace zorvane::service::manager::db {

class db_ipnet_t : public db_handler_t {
public:
    using node_t = libpkt::data::network_node_info_t;
    using nodes_callback_t = std::function<void(std::uint32_t, std::vector<node_t>&)>;

    class data_action_t {
    public:
        int kind = 0;  // 1 store a node, 2 load all nodes
        node_t node;
        nodes_callback_t callback;
        // Handed back unchanged as the callback's first argument, so a caller can match an answer
        // to its request.
        std::uint32_t request_id = 0;
    };

    static db_ipnet_t& instance();

    explicit db_ipnet_t(db_storage_t& storage);
    ~db_ipnet_t() override;

    void store_node(const node_t& node);
    void select_nodes(std::uint32_t request_id, const nodes_callback_t& callback);

    bool startup() override { return true; }
    void cleanup() override;
    void on_timer() override;
    std::uint64_t next_due_ms(std::uint64_t now) const override;
    // Nothing to do here, as the queue is drained from on_timer, select_nodes and cleanup.
    void process() override {}

protected:
    void queue_action(data_action_t action);
    void process_actions();

private:
    class db_nodes_response_t;

    db_storage_t& storage;
    // The container is also the mutex: lock it before reading its size, adding or swapping. The
    // queue_full flag and full_log change under the same lock.
    libcore::common::cont::lockable_cont_t<std::vector<data_action_t>> actions;
    libcore::clock::periodic_t flush_timer{flush_interval_ms};
    bool queue_full = false;
    libcore::log::repeated_t full_log{libcore::log::ERROR};
};

}  // namespace zorvane::service::manager::db
