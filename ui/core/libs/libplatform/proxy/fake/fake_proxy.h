#pragma once
// Scripted proxy settings for tests: the values to report, failures, and a count of reads.
#include <libplatform/proxy/proxy.h>

#include <map>
#include <mutex>

namespace zorvane::libplatform::proxy::fake {

class fake_proxy_source_t : public proxy_source_t {
public:
    bool machine_proxy(proxy_values_t& out, std::string& error) override;
    bool user_proxies(std::vector<user_proxy_t>& out, std::vector<user_error_t>& errors, std::string& error) override;
    bool uid_of(const std::string& user_name, std::uint32_t& uid) override;

    std::mutex lock;
    proxy_values_t machine;
    bool machine_fails = false;
    std::vector<user_proxy_t> users;
    std::vector<user_error_t> user_errors;
    bool sessions_fail = false;
    std::map<std::string, std::uint32_t> uids;  // for uid_of
    int reads = 0;
};

}  // namespace zorvane::libplatform::proxy::fake
