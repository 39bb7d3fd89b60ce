#include <libplatform/audit/fake/fake_source.h>

namespace zorvane::libplatform::audit {

void fake_source_t::set_subscribe_error(std::uint32_t error)
{
    std::lock_guard<std::mutex> g(_lock);
    _subscribe_error = error;
}

void fake_source_t::set_privilege(bool available)
{
    std::lock_guard<std::mutex> g(_lock);
    _privilege = available;
}

void fake_source_t::set_policy_value(std::uint32_t flags)
{
    std::lock_guard<std::mutex> g(_lock);
    _policy = flags;
}

void fake_source_t::fail_query(bool fail)
{
    std::lock_guard<std::mutex> g(_lock);
    _fail_query = fail;
}

void fake_source_t::fail_set(bool fail)
{
    std::lock_guard<std::mutex> g(_lock);
    _fail_set = fail;
}

std::int64_t fake_source_t::deliver(notify_e action, std::uint32_t error, event_handle_t handle)
{
    std::lock_guard<std::mutex> d(_deliver);
    callback_t cb;
    {
        std::lock_guard<std::mutex> g(_lock);
        cb = _callback;
    }
    if (!cb)
        return -1;
    return cb(action, error, handle);
}

std::int64_t fake_source_t::inject(const blocked_event_t& event)
{
    event_handle_t h;
    {
        std::lock_guard<std::mutex> g(_lock);
        h = _next++;
        _events[h] = event;
    }
    return deliver(notify_e::deliver, 0, h);
}

std::int64_t fake_source_t::inject_unrenderable(std::uint32_t error)
{
    event_handle_t h;
    {
        std::lock_guard<std::mutex> g(_lock);
        h = _next++;
        _render_errors[h] = error;
    }
    return deliver(notify_e::deliver, 0, h);
}

std::int64_t fake_source_t::inject_error(std::uint32_t error)
{
    return deliver(notify_e::error, error, 0);
}

bool fake_source_t::subscribed() const
{
    std::lock_guard<std::mutex> g(_lock);
    return static_cast<bool>(_callback);
}

std::uint32_t fake_source_t::policy_value() const
{
    std::lock_guard<std::mutex> g(_lock);
    return _policy;
}

int fake_source_t::set_calls() const
{
    std::lock_guard<std::mutex> g(_lock);
    return _set_calls;
}

int fake_source_t::unsubscribe_calls() const
{
    std::lock_guard<std::mutex> g(_lock);
    return _unsubscribe_calls;
}

bool fake_source_t::subscribe(callback_t callback, std::uint32_t& error)
{
    std::lock_guard<std::mutex> g(_lock);
    if (_subscribe_error) {
        error = _subscribe_error;
        return false;
    }
    _callback = std::move(callback);
    return true;
}

void fake_source_t::unsubscribe()
{
    std::lock_guard<std::mutex> d(_deliver);
    std::lock_guard<std::mutex> g(_lock);
    ++_unsubscribe_calls;
    _callback = nullptr;
}

std::uint32_t fake_source_t::render(event_handle_t event, blocked_event_t& out)
{
    std::lock_guard<std::mutex> g(_lock);
    auto e = _render_errors.find(event);
    if (e != _render_errors.end()) {
        const std::uint32_t code = e->second;
        _render_errors.erase(e);
        return code;
    }
    auto it = _events.find(event);
    if (it == _events.end())
        return 22;  // EINVAL: no such event
    out = std::move(it->second);
    _events.erase(it);
    return 0;
}

bool fake_source_t::acquire_privilege()
{
    std::lock_guard<std::mutex> g(_lock);
    return _privilege;
}

bool fake_source_t::query_policy(std::uint32_t& flags)
{
    std::lock_guard<std::mutex> g(_lock);
    if (_fail_query)
        return false;
    flags = _policy;
    return true;
}

bool fake_source_t::set_policy(std::uint32_t flags)
{
    std::lock_guard<std::mutex> g(_lock);
    ++_set_calls;
    if (_fail_set)
        return false;
    // A "none" flag clears what was set before the flags that come with it.
    _policy = (flags & policy_none) ? (flags & ~policy_none) : (_policy | flags);
    return true;
}

}  // namespace zorvane::libplatform::audit
