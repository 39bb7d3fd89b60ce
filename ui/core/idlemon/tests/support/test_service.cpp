/*
 * Runs a TLS listener on the loopback address through libsess, checks the cookie a client sends
 * and records its idle reports. The library calls on_state and on_message, which update the shared
 * fields under lock_ and notify changed_; the wait functions block the test on the same pair until
 * a field has the wanted value. port() is of use only after start() has returned true, and drop()
 * closes the session that on_state last saw established.
 */
#include "test_service.h"

#include <libinet/server/ssl/ssl_conn_cfg.h>
#include <libpkt/proto/network/network.pb.h>
#include <libsess/libsess.h>
#include <libsess/states/states.h>
#include <libsess/zvtp_sess_cfg.h>
#include <libsess/zvtp_sess_info.h>

#include <boost/make_shared.hpp>

#include <chrono>

namespace zorvane::idlemon::testing {

namespace proto = libpkt::proto;

test_service_t::test_service_t(std::string key_path, std::string cert_path, std::uint64_t cookie,
                               std::uint32_t idle_timeout)
    : key_(std::move(key_path)), cert_(std::move(cert_path)), cookie_(cookie), idle_timeout_(idle_timeout)
{}

test_service_t::~test_service_t()
{
    // The handlers hold this object's address, so the library is shut down while the fields still
    // exist; without a startup there is nothing to clean up.
    if (started_)
        libsess::cleanup();
}

// The predicate runs with lock_ held, so it may read the fields directly. It is tested before any
// waiting, so an event that came earlier counts too.
template <typename P>
bool test_service_t::wait(P pred, int timeout_ms)
{
    std::unique_lock g(lock_);
    return changed_.wait_for(g, std::chrono::milliseconds(timeout_ms), pred);
}

bool test_service_t::start()
{
    auto handlers = std::make_shared<libsess::event_handlers_t>();
    handlers->on_state_changed = [this](const libsess::session_ptr_t& s, libsess::session::sess_state_e st,
                                        const libsess::state_info_ptr_t& info) { on_state(s, st, info); };
    handlers->on_message = [this](const libsess::session_ptr_t& s, const libsess::message_ptr_t& m,
                                  libpkt::types::pkt_type_e t) { on_message(s, m, t); };
    libsess::startup(handlers);
    started_ = true;

    auto listener = boost::make_shared<libinet::server::ssl::ssl_srv_conn_cfg_t>();
    listener->conn_name = "Local listener";
    listener->bind_addr_ip = "127.0.0.1";
    // Port 0 lets the system choose; the real number arrives in on_state.
    listener->bind_addr_port = 0;
    listener->secured_conn = true;
    listener->private_key_path = key_;
    listener->cert_fpath = cert_;
    auto cfg = std::make_shared<libsess::zvtp_sess_cfg_t>();
    cfg->kind = 1;
    libsess::open_session(cfg, std::make_shared<libsess::zvtp_sess_info_t>(1, 1, 1, 1, 1, 21, 1050), listener, nullptr);
    // A port other than 0 is the sign that the listener is up; after 10 seconds without one the
    // result is false.
    return wait([&] { return port_ != 0; }, 10'000);
}

void test_service_t::on_state(const libsess::session_ptr_t& s, libsess::session::sess_state_e state,
                              const libsess::state_info_ptr_t& info)
{
    std::lock_guard g(lock_);
    // The cast gives null for a null info or one of another type, and port_ then keeps its value.
    if (auto started = std::dynamic_pointer_cast<libsess::states::sess_srv_started_t>(info))
        port_ = started->endpoint.port();
    // Only a connection accepted from a client is kept, so drop() ends the monitor's session and
    // not the listener.
    if (s && s->get_sess_type() == libsess::session::accepted_sess_k && state == libsess::session::established_k)
        monitor_ = s;
    changed_.notify_all();
}

void test_service_t::on_message(const libsess::session_ptr_t& s, const libsess::message_ptr_t& m,
                                libpkt::types::pkt_type_e t)
{
    if (!s || !m)
        return;
    if (t == libpkt::types::auth_by_cookie_request_k) {
        const auto& request = static_cast<const proto::auth_by_cookie_request_t&>(*m);
        if (request.cookie() != cookie_) {
            libpkt::data::error_type_t error;
            error.set_error(libpkt::data::error_type_t::invalid_cookie_k);
            // Called before lock_ is taken: if the library called on_state from here on the same
            // thread, the mutex, which is not recursive, would block.
            libsess::deny_client(s, error);
            std::lock_guard g(lock_);
            refused_ = true;
            changed_.notify_all();
            return;
        }
        auto reply = std::make_shared<proto::auth_by_cookie_reply_t>();
        reply->set_result(proto::auth_by_cookie_reply_t_results_e_cookie_accepted_k);
        // The client works with this time-out and repeats it in its reports, which is why a test
        // started with 1 expects {1, 1} for idle.
        reply->set_idle_timeout(idle_timeout_);
        reply->set_state(proto::auth_by_cookie_reply_t_states_e_idle_on_k);
        libsess::send_message(s, reply, libpkt::types::auth_by_cookie_reply_k);
        std::lock_guard g(lock_);
        signed_in_ = true;
        changed_.notify_all();
        return;
    }
    if (t == libpkt::types::idlmntr_terminal_idle_k) {
        const auto& report = static_cast<const proto::idlmntr_terminal_idle_t&>(*m);
        std::lock_guard g(lock_);
        reports_.emplace_back(report.state(), report.idle_timeout());
        changed_.notify_all();
    }
}

bool test_service_t::wait_signed_in(int timeout_ms)
{
    return wait([&] { return signed_in_; }, timeout_ms);
}

bool test_service_t::wait_refused(int timeout_ms)
{
    return wait([&] { return refused_; }, timeout_ms);
}

bool test_service_t::wait_reports(std::size_t n, int timeout_ms)
{
    return wait([&] { return reports_.size() >= n; }, timeout_ms);
}

std::vector<test_service_t::report_t> test_service_t::reports()
{
    std::lock_guard g(lock_);
    // The copy is made under the lock, so the caller can index it while further reports arrive.
    return reports_;
}

void test_service_t::drop()
{
    // Copies the pointer under the lock and closes outside it, since closing may bring a state
    // change that needs lock_. Without an established session nothing happens.
    libsess::session_ptr_t s;
    {
        std::lock_guard g(lock_);
        s = monitor_;
    }
    if (s)
        libsess::close_session(s);
}

}  // namespace zorvane::idlemon::testing
