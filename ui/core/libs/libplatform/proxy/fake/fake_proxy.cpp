/*
 * Answers proxy queries from fields that a test fills in, reading them under the lock. hold()
 * makes user_proxies wait on a condition variable until release(); machine_proxy still answers
 * meanwhile, because the wait gives the lock back.
 */
#include <libplatform/proxy/fake/fake_proxy.h>

#include <cerrno>

namespace zorvane::libplatform::proxy::fake {

bool fake_proxy_source_t::machine_proxy(proxy_values_t& out, error_t& error)
{
    libcore::threads::lock_guard_t g(lock);
    ++reads;
    if (machine_fails) {
        error = {"open /etc/environment", EACCES};
        return false;
    }
    out = machine;
    return true;
}

bool fake_proxy_source_t::user_proxies(std::vector<user_proxy_t>& out, std::vector<user_error_t>& errors,
                                       error_t& error)
{
    libcore::threads::unique_lock_t g(lock);
    // A condition variable may wake without a notification, so the flag is tested again each time.
    while (held)
        released.wait(g.native());
    if (sessions_fail) {
        error = {"ListSessions", EIO};
        return false;
    }
    out.insert(out.end(), users.begin(), users.end());
    errors.insert(errors.end(), user_errors.begin(), user_errors.end());
    return true;
}

void fake_proxy_source_t::hold()
{
    libcore::threads::lock_guard_t g(lock);
    held = true;
}

void fake_proxy_source_t::release()
{
    {
        libcore::threads::lock_guard_t g(lock);
        held = false;
    }
    // Notified after the lock is given back, so a woken reader can take it.
    released.notify_all();
}

}  // namespace zorvane::libplatform::proxy::fake
