#pragma once
// Firewall rules of the firewall-rule manager: hands out rule identifiers and
// writes inserts and deletes behind the caller's back.
#include <main_mng/db_handlers/db_handler.h>
#include <main_mng/db_handlers/common/limits.h>
#include <main_mng/db_handlers/db_storage.h>
#include <libpkt/proto/common/common.pb.h>

#include <libcore/common/cont/lockable_cont.h>
#include <libcore/time/periodic.h>
#include <libcore/common/cont/lockable_var.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zorvane::service::manager::db {

class db_filter_t : public db_handler_t {
public:
    using rule_t = libpkt::data::filter_rule_t;
    using rules_callback_t = std::function<void(std::uint32_t, std::vector<rule_t>&)>;

    class data_action_t {
    public:
        data_action_t(int kind_, int id_) : kind(kind_), id(id_) {}
        virtual ~data_action_t() = default;
        int kind;
        int id;
    };

    class data_rule_insert_t : public data_action_t {
    public:
        explicit data_rule_insert_t(const rule_t& rule_) : data_action_t(1, static_cast<int>(rule_.id())), rule(rule_)
        {}
        rule_t rule;
    };

    class data_rule_delete_t : public data_action_t {
    public:
        explicit data_rule_delete_t(int id_) : data_action_t(2, id_) {}
    };

    class data_rule_select_t : public data_action_t {
    public:
        data_rule_select_t(std::uint32_t request_id_, rules_callback_t callback_)
            : data_action_t(3, -1), request_id(request_id_), callback(std::move(callback_))
        {}
        std::uint32_t request_id;
        rules_callback_t callback;
    };

    class job_t {
    public:
        virtual ~job_t() = default;
        virtual void run() {}
    };

    class process_actions_job_t : public job_t {
    public:
        explicit process_actions_job_t(db_filter_t& owner_) : owner(owner_) {}
        void run() override { owner.process_actions(); }

    private:
        db_filter_t& owner;
    };

    struct db_id_t {
        std::uint32_t value = 0;
        bool seeded = false;
    };

    static db_filter_t& instance();

    explicit db_filter_t(db_storage_t& storage);
    ~db_filter_t() override;

    // Waits until the identifier counter is seeded from the table.
    void insert_rule(rule_t& rule);
    void delete_rule(const rule_t& rule);
    // Stores the rule again under its own id.
    void restore_rule(const rule_t& rule);
    // Writes every queued change now and waits until the database has them (at most
    // `limit_ms`); false when it did not confirm in time or a write failed.
    bool flush(std::uint64_t limit_ms = flush_wait_ms);
    static constexpr std::uint64_t flush_wait_ms = 5000;
    void select_rules(std::uint32_t request_id, const rules_callback_t& callback);

    bool startup() override;
    void cleanup() override;
    void on_timer() override;
    std::uint64_t next_due_ms(std::uint64_t now) const override;
    void process() override;

    void process_actions();

private:
    class db_cache_response_t;
    class db_rules_response_t;
    class db_barrier_response_t;

    void queue_action(std::shared_ptr<data_action_t> action);
    void post_process_job();
    // Under write_mutex.
    void write_actions();
    std::shared_ptr<libdb::request_t> insert_data(const data_rule_insert_t& action);
    std::shared_ptr<libdb::request_t> delete_data(const data_action_t& action);
    void select_data(const data_rule_select_t& action);
    void on_seeded(bool ok, bool empty, std::uint32_t max_id);

    db_storage_t& storage;
    libcore::common::cont::lockable_cont_t<std::vector<std::shared_ptr<data_action_t>>> actions;
    libcore::common::cont::lockable_cont_t<std::vector<std::shared_ptr<job_t>>> jobs;
    // One writer at a time: the changes reach the database in the order they were made.
    std::mutex write_mutex;
    std::mutex id_mutex;
    std::condition_variable id_signal;
    db_id_t next_id;
    libcore::clock::periodic_t flush_timer{flush_interval_ms};
};

}  // namespace zorvane::service::manager::db
