#pragma once
// A proxy source read on threads of its own, so that the caller never waits on logind or
// on a user's home folder: a network home that stops answering holds the reader's thread,
// not the caller's. The machine's settings and the users' are read on two threads, so a
// hung home does not hold the machine-wide check back. The caller asks for reads and
// takes the newest finished ones.
#include <libplatform/proxy/proxy.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::libplatform::proxy {

struct machine_read_t {
    bool ok = false;
    proxy_values_t values;
    error_t error;
};

struct users_read_t {
    bool ok = false;
    std::vector<user_proxy_t> users;
    std::vector<user_error_t> errors;
    error_t error;
};

class proxy_reader_t {
public:
    explicit proxy_reader_t(std::shared_ptr<proxy_source_t> source);
    // Waits at most a second for a read still running; one that hangs is left to end on
    // its own, holding the source and its own state, never the reader's.
    ~proxy_reader_t();
    proxy_reader_t(const proxy_reader_t&) = delete;
    proxy_reader_t& operator=(const proxy_reader_t&) = delete;

    // Starts a read of each kind whose previous one has finished. Never waits.
    void request();
    // The newest finished read of that kind not taken yet; false when there is none.
    bool take(machine_read_t& out);
    bool take(users_read_t& out);
    // True while a users' read runs, with the milliseconds of the monotonic clock it has taken.
    bool users_running(std::uint64_t& for_ms) const;
    // For tests: waits (at most `timeout_ms` of real time) until reads of both kinds have
    // finished `n` times each since the start.
    bool wait_finished(std::uint64_t n, int timeout_ms) const;

private:
    struct state_t;
    std::shared_ptr<state_t> st;
    std::thread machine_thread;
    std::thread users_thread;
};

}  // namespace zorvane::libplatform::proxy
