#pragma once
// A source that delivers what the test injects, on the injecting thread, and keeps
// a policy value the test can read and script.
#include <libcore/threads/mutex.h>
#include <libplatform/audit/audit.h>

#include <map>

namespace zorvane::libplatform::audit {

class fake_source_t : public blocked_source_t {
public:
    // Scripting.
    void set_subscribe_error(std::uint32_t error);
    void set_privilege(bool available);
    void set_policy_value(std::uint32_t flags);
    void fail_query(bool fail);
    void fail_set(bool fail);

    // Delivers an event; returns the callback's code (or nothing delivered: -1).
    std::int64_t inject(const blocked_event_t& event);
    // Delivers an event whose rendering fails with `error`.
    std::int64_t inject_unrenderable(std::uint32_t error);
    // An error notification.
    std::int64_t inject_error(std::uint32_t error);

    // Inspection.
    bool subscribed() const;
    std::uint32_t policy_value() const;
    int set_calls() const;
    int unsubscribe_calls() const;

    bool subscribe(callback_t callback, error_t& error) override;
    void unsubscribe() override;
    std::uint32_t render(event_handle_t event, blocked_event_t& out) override;
    bool acquire_privilege() override;
    bool query_policy(std::uint32_t& flags) override;
    bool set_policy(std::uint32_t flags) override;

private:
    std::int64_t deliver(notify_e action, std::uint32_t error, event_handle_t handle);

    mutable libcore::threads::mutex_t lock_;
    libcore::threads::mutex_t deliver_;  // one callback at a time, as a real source runs them
    callback_t _callback GUARDED_BY(lock_);
    std::uint32_t subscribe_error GUARDED_BY(lock_) = 0;
    bool privilege GUARDED_BY(lock_) = true;
    std::uint32_t policy_ GUARDED_BY(lock_) = 0;
    bool fail_query_ GUARDED_BY(lock_) = false, _fail_set GUARDED_BY(lock_) = false;
    int set_calls_ GUARDED_BY(lock_) = 0, _unsubscribe_calls GUARDED_BY(lock_) = 0;
    event_handle_t next GUARDED_BY(lock_) = 1;
    std::map<event_handle_t, blocked_event_t> events_ GUARDED_BY(lock_);
    std::map<event_handle_t, std::uint32_t> render_errors GUARDED_BY(lock_);
};

}  // namespace zorvane::libplatform::audit
