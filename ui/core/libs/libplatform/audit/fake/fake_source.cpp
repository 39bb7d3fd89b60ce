/*
 * Plays the part of the blocked-connection log in memory: a test injects events or errors, and
 * they reach the subscribed callback on the injecting thread. An injected event is kept under a
 * fresh handle until render takes it out. Two locks divide the work: deliver_ spans a whole
 * callback, while lock_ guards the fields and is released before the callback runs. Where both are
 * needed, deliver_ comes first.
 */
#include <libplatform/audit/fake/fake_source.h>

namespace zorvane::libplatform::audit {

void fake_source_t::set_subscribe_error(std::uint32_t error)
{
    libcore::threads::lock_guard_t g(lock_);
    subscribe_error = error;
}

void fake_source_t::set_privilege(bool available)
{
    libcore::threads::lock_guard_t g(lock_);
    privilege = available;
}

void fake_source_t::set_policy_value(std::uint32_t flags)
{
    libcore::threads::lock_guard_t g(lock_);
    policy_ = flags;
}

void fake_source_t::fail_query(bool fail)
{
    libcore::threads::lock_guard_t g(lock_);
    fail_query_ = fail;
}

void fake_source_t::fail_set(bool fail)
{
    libcore::threads::lock_guard_t g(lock_);
    _fail_set = fail;
}

std::int64_t fake_source_t::deliver(notify_e action, std::uint32_t error, event_handle_t handle)
{
    libcore::threads::lock_guard_t d(deliver_);
    // The callback is copied under lock_ and called after its release, because it may call render,
    // which takes lock_ again. deliver_ stays held throughout, so the callback must not inject or
    // unsubscribe itself.
    callback_t cb;
    {
        libcore::threads::lock_guard_t g(lock_);
        cb = _callback;
    }
    if (!cb)
        return -1;
    // The 32-bit code is widened to 64 bits, so even 0xFFFFFFFF comes back as 4294967295 and not
    // as the -1 of no subscriber.
    return cb(action, error, handle);
}

std::int64_t fake_source_t::inject(const blocked_event_t& event)
{
    event_handle_t h;
    {
        libcore::threads::lock_guard_t g(lock_);
        h = next++;
        events_[h] = event;
    }
    return deliver(notify_e::deliver, 0, h);
}

std::int64_t fake_source_t::inject_unrenderable(std::uint32_t error)
{
    event_handle_t h;
    {
        libcore::threads::lock_guard_t g(lock_);
        h = next++;
        render_errors[h] = error;
    }
    return deliver(notify_e::deliver, 0, h);
}

std::int64_t fake_source_t::inject_error(std::uint32_t error) { return deliver(notify_e::error, error, 0); }

bool fake_source_t::subscribed() const
{
    libcore::threads::lock_guard_t g(lock_);
    return static_cast<bool>(_callback);
}

std::uint32_t fake_source_t::policy_value() const
{
    libcore::threads::lock_guard_t g(lock_);
    return policy_;
}

int fake_source_t::set_calls() const
{
    libcore::threads::lock_guard_t g(lock_);
    return set_calls_;
}

int fake_source_t::unsubscribe_calls() const
{
    libcore::threads::lock_guard_t g(lock_);
    return _unsubscribe_calls;
}

bool fake_source_t::subscribe(callback_t callback, error_t& error)
{
    libcore::threads::lock_guard_t g(lock_);
    if (subscribe_error) {
        error = error_t::of(static_cast<int>(subscribe_error));
        return false;
    }
    _callback = std::move(callback);
    return true;
}

void fake_source_t::unsubscribe()
{
    // Taking deliver_ first waits for a running callback; after the return no delivery can reach
    // the old one.
    libcore::threads::lock_guard_t d(deliver_);
    libcore::threads::lock_guard_t g(lock_);
    ++_unsubscribe_calls;
    _callback = nullptr;
}

// A handle renders once: its stored error or event is removed, and a second call gives 22.
std::uint32_t fake_source_t::render(event_handle_t event, blocked_event_t& out)
{
    libcore::threads::lock_guard_t g(lock_);
    auto e = render_errors.find(event);
    if (e != render_errors.end()) {
        const std::uint32_t code = e->second;
        render_errors.erase(e);
        return code;
    }
    auto it = events_.find(event);
    if (it == events_.end())
        return 22;  // EINVAL: no such event
    out = std::move(it->second);
    events_.erase(it);
    return 0;
}

bool fake_source_t::acquire_privilege()
{
    libcore::threads::lock_guard_t g(lock_);
    return privilege;
}

bool fake_source_t::query_policy(std::uint32_t& flags)
{
    libcore::threads::lock_guard_t g(lock_);
    if (fail_query_)
        return false;
    flags = policy_;
    return true;
}

// With policy_ at 1, flags 2 gives 3, flags 6 gives 2 and flags 4 gives 0. Failed calls are
// counted too.
bool fake_source_t::set_policy(std::uint32_t flags)
{
    libcore::threads::lock_guard_t g(lock_);
    ++set_calls_;
    if (_fail_set)
        return false;
    // A "none" flag clears what was set before the flags that come with it.
    policy_ = (flags & policy_none) ? (flags & ~policy_none) : (policy_ | flags);
    return true;
}

}  // namespace zorvane::libplatform::audit
