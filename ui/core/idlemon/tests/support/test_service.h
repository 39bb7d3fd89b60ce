#pragma once
// The service's side of the idle monitor's session, as small as the tests need:
// a TLS listener on 127.0.0.1 with the service's certificate, the cookie check
// (reply 5 on a match, refusal with "invalid cookie" otherwise), and a record of
// the reports 300 that arrive.
#include <libsess/events/event_handlers.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zorvane::idlemon::testing {

class test_service_t {
public:
    using report_t = std::pair<int, std::uint32_t>;  // state, time-out

    test_service_t(std::string key_path, std::string cert_path, std::uint64_t cookie, std::uint32_t idle_timeout);
    ~test_service_t();

    // Starts the session library and the listener; false when it did not listen.
    bool start();
    std::uint16_t port() const { return port_; }

    // Real time, bounded: the monitor is another process.
    bool wait_signed_in(int timeout_ms = 10'000);
    bool wait_refused(int timeout_ms = 10'000);
    // Until at least `n` reports have come.
    bool wait_reports(std::size_t n, int timeout_ms = 10'000);
    std::vector<report_t> reports();
    // Ends the monitor's session from the service's side.
    void drop();

private:
    void on_state(const libsess::session_ptr_t& s, libsess::session::sess_state_e state,
                  const libsess::state_info_ptr_t& info);
    void on_message(const libsess::session_ptr_t& s, const libsess::message_ptr_t& m, libpkt::types::pkt_type_e t);
    template <typename P>
    bool wait(P pred, int timeout_ms);

    std::string key_, cert_;
    std::uint64_t cookie_;
    std::uint32_t idle_timeout_;
    std::uint16_t port_ = 0;
    bool started_ = false;

    std::mutex lock_;
    std::condition_variable changed_;
    libsess::session_ptr_t monitor_;
    bool signed_in_ = false;
    bool refused_ = false;
    std::vector<report_t> reports_;
};

}  // namespace zorvane::idlemon::testing
