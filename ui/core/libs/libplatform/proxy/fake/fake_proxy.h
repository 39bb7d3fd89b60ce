#pragma once
// Scripted proxy settings for tests: the values to report, failures, a count of reads, and
// a user read that waits until it is let go (a home folder that does not answer).
#include <libcore/threads/mutex.h>
#include <libplatform/proxy/proxy.h>

#include <condition_variable>

namespace zorvane::libplatform::proxy::fake {

class fake_proxy_source_t : public proxy_source_t {
public:
    bool machine_proxy(proxy_values_t& out, error_t& error) override;
    bool user_proxies(std::vector<user_proxy_t>& out, std::vector<user_error_t>& errors, error_t& error) override;

    // While held, user_proxies waits (without the lock) until `release`.
    void hold();
    void release();

    // Tests set and read the fields directly while the fake is idle; the lock only orders the
    // fake's own calls, so the fields name no guard.
    libcore::threads::mutex_t lock;
    proxy_values_t machine;
    bool machine_fails = false;
    std::vector<user_proxy_t> users;
    std::vector<user_error_t> user_errors;
    bool sessions_fail = false;
    int reads = 0;

private:
    std::condition_variable released;
    bool held GUARDED_BY(lock) = false;
};

}  // namespace zorvane::libplatform::proxy::fake
