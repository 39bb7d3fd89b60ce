/*
 * Declares a database handler that turns requests to add or delete modifiers into tagged actions
 * held in one lockable vector, with private methods to push, take and process them. Reads go
 * another way: they carry a time range, a mask and a callback, and rows reach the caller through
 * that callback. Two periodic timers pace the flush and the purge separately.
 */
#pragma once
// Periods that change how traffic reads (idle, reported away): queued and
// written once a minute; periods left open by a previous run close at start.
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

class db_modifiers_t : public db_handler_t {
public:
    using modifier_t = libpkt::data::traffic_modifier_t;
    using modifiers_callback_t = std::function<void(std::int32_t, std::vector<modifier_t>&)>;

    class data_action_t {
    public:
        std::int32_t kind = 0;  // 1 insert, 2 close, 3 delete
        std::int32_t mask = 0;
        modifier_t modifier;
    };

    static db_modifiers_t& instance();

    explicit db_modifiers_t(db_storage_t& storage);
    ~db_modifiers_t() override;

    bool startup() override;
    void cleanup() override;
    void on_timer() override;
    std::uint64_t next_due_ms(std::uint64_t now) const override;

    void add_modifier(const modifier_t& modifier);
    void delete_modifiers(std::int64_t time);
    // Returns nothing, so a caller has to wait for the callback; it receives the rows as a mutable
    // vector and may move them out.
    void select_modifiers(std::int32_t context, std::int64_t from, std::int64_t to, std::int32_t mask,
                          const modifiers_callback_t& callback);

private:
    class db_modifiers_response_t;

    void process_actions();
    void take_actions(std::vector<data_action_t>& taken);
    void push_action(data_action_t action);
    void query_modifiers(std::int32_t context, std::int64_t from, std::int64_t to, std::int32_t mask,
                         const modifiers_callback_t& callback);

    // Kept by reference, not owned: the storage has to outlive this handler.
    db_storage_t& storage;
    libcore::common::cont::lockable_cont_t<std::vector<data_action_t>> actions;
    // Separate timers, so the purge interval can change without touching how often the queue is
    // flushed.
    libcore::clock::periodic_t flush_timer{flush_interval_ms};
    libcore::clock::periodic_t cleanup_timer{purge_interval_ms};
    bool queue_full = false;
    libcore::log::repeated_t full_log{libcore::log::ERROR};
};

}  // namespace zorvane::service::manager::db
