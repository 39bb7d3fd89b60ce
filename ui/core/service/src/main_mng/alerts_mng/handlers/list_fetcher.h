#pragma once
// One HTTPS GET of a small document, as the suspicious-hosts list needs it. A seam so
// tests serve the list from a local server.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace zorvane::service::manager::alerts::handlers {

struct fetch_result_t {
    bool ok = false;  // every transfer step succeeded (the code may still be any)
    long code = 0;    // HTTP response code
    std::string body;
    std::string error;  // why the transfer failed
};

class list_fetcher_t {
public:
    virtual ~list_fetcher_t() = default;
    // Blocks for at most the fetcher's time-outs; returns early once `abort` is set.
    virtual fetch_result_t fetch(const std::string& url, const std::atomic<bool>& abort) = 0;
};

struct curl_fetcher_cfg_t {
    std::string ca_file;  // empty: the system's trusted certificates
    long connect_timeout_s = 15;
    long total_timeout_s = 60;
    std::size_t max_bytes = std::size_t{16} * 1024 * 1024;  // a longer body fails the fetch
};

// libcurl: https only, no redirects, peer and host verified.
std::shared_ptr<list_fetcher_t> make_curl_fetcher(curl_fetcher_cfg_t cfg);

// The curl fetcher run in a program of its own (ZvFetch at `program`) for each fetch:
// libcurl and the libraries it brings (some 3 MiB resident while they load, and
// p11-kit's for good) are never mapped into the service. An abort or the time-outs
// passed end the program.
std::shared_ptr<list_fetcher_t> make_helper_fetcher(std::string program, curl_fetcher_cfg_t cfg);
// The program's name, beside the service's own.
constexpr const char* fetch_program_name = "ZvFetch";

// The program's side: one fetch as its arguments say (URL, CA file, connect and total
// time-outs in seconds, size cap in bytes), the result written to `answer_fd`; its exit
// code.
int run_fetch_helper(int argc, const char* const* argv, int answer_fd);

}  // namespace zorvane::service::manager::alerts::handlers
