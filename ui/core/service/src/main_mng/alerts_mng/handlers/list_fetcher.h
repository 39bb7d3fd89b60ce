#pragma once
// One HTTPS GET of a small document, as the suspicious-hosts list needs it. A seam so
// tests serve the list from a local server.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace zorvane::service::manager::alerts::handlers {

struct fetch_result_t {
    bool ok = false;     // every transfer step succeeded (the code may still be any)
    long code = 0;       // HTTP response code
    std::string body;
    std::string error;   // why the transfer failed
};

class list_fetcher_t {
public:
    virtual ~list_fetcher_t() = default;
    // Blocks for at most the fetcher's time-outs; returns early once `abort` is set.
    virtual fetch_result_t fetch(const std::string& url, const std::atomic<bool>& abort) = 0;
};

struct curl_fetcher_cfg_t {
    std::string ca_file;                      // empty: the system's trusted certificates
    long connect_timeout_s = 15;
    long total_timeout_s = 60;
    std::size_t max_bytes = 16 * 1024 * 1024;  // a longer body fails the fetch
};

// libcurl: https only, no redirects, peer and host verified.
std::shared_ptr<list_fetcher_t> make_curl_fetcher(curl_fetcher_cfg_t cfg);

}  // namespace zorvane::service::manager::alerts::handlers
