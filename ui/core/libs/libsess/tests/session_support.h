/*
 * Lets tests run the library over real sockets and check what it reported. A test creates a
 * cert_dir_t first, builds configurations from its paths, and starts the library with the handlers
 * of a recorder_t. The handlers append events under a mutex as they arrive, while the test waits
 * with eventually() and compares the short strings of recorder_t::of() with an expected list. A
 * raw_tls_peer_t stands in for one end when the bytes themselves matter; its private io_context
 * runs only inside its own calls.
 */
#pragma once
// Real sessions over loopback TLS: the service's certificate in a temporary
// folder, configurations as the programs build them, a recorder of the events
// the host receives, and a raw TLS peer that speaks frames byte by byte.
#include <libcore/testing/log_capture.h>

#include <libinet/server/ssl/service_cert.h>
#include <libinet/server/ssl/ssl_conn_cfg.h>
#include <libsess/events/event_handlers.h>
#include <libsess/states/states.h>
#include <libsess/zvtp_sess_cfg.h>
#include <libsess/zvtp_sess_info.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

namespace zorvane::libsess::test {

using libcore::testing::log_capture_t;

namespace ssl_ns = libinet::server::ssl;

// Owns the folder for as long as it lives, so it must outlast the sessions that read the files.
// Pass it by reference: a copy would delete the shared folder when destroyed.
struct cert_dir_t {
    cert_dir_t()
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/libsess_cert_XXXXXX";
        dir = ::mkdtemp(tmpl);
        key = dir + "/service.key";
        cert = dir + "/service.crt";
        ok = ssl_ns::create_service_cert(key, cert);
    }
    ~cert_dir_t()
    {
        std::error_code ec;
        // The error_code overload reports failure without throwing, which matters inside a
        // destructor.
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir, key, cert;
    // Stays false when the key and certificate could not be created; tests assert it before using
    // the paths.
    bool ok = false;
};

inline boost::shared_ptr<ssl_ns::ssl_srv_conn_cfg_t> listener_cfg(const cert_dir_t& c)
{
    auto cfg = boost::make_shared<ssl_ns::ssl_srv_conn_cfg_t>();
    cfg->conn_name = "Local listener";
    cfg->bind_addr_ip = "127.0.0.1";
    // Port 0 lets the system pick a free port. The real number comes back in the endpoint of the
    // started event.
    cfg->bind_addr_port = 0;
    cfg->secured_conn = true;
    cfg->private_key_path = c.key;
    cfg->cert_fpath = c.cert;
    return cfg;
}

inline boost::shared_ptr<ssl_ns::ssl_cli_conn_cfg_t> client_cfg(const std::string& cert, std::uint16_t port)
{
    auto cfg = boost::make_shared<ssl_ns::ssl_cli_conn_cfg_t>();
    cfg->conn_name = "Service client connection";
    cfg->bind_addr_ip = "127.0.0.1";
    cfg->remote_addr_ip = "127.0.0.1";
    cfg->remote_addr_port = port;
    // With false, a lost connection ends the session. The reconnect test sets it to true to keep
    // the same session.
    cfg->recover_conn = false;
    cfg->secured_conn = true;
    // The certificate the service is checked against: giving the path of a different one makes the
    // handshake fail.
    cfg->peer_cert_fpath = cert;
    return cfg;
}

inline std::shared_ptr<zvtp_sess_cfg_t> sess_cfg(int kind)
{
    auto c = std::make_shared<zvtp_sess_cfg_t>();
    // The tests use 1 for a listener and 2 for a client; 5 serves as an unknown kind.
    c->kind = kind;
    return c;
}

// The three programs' self-descriptions.
inline std::shared_ptr<zvtp_sess_info_t> service_info()
{
    return std::make_shared<zvtp_sess_info_t>(1, 1, 1, 1, 1, 21, 1050);
}
inline std::shared_ptr<zvtp_sess_info_t> console_info()
{
    // The tests read the second argument back as proto (50), the third as service_type (2) and the
    // sixth as the build (21).
    return std::make_shared<zvtp_sess_info_t>(1, 50, 2, 1, 1, 21, 0);
}
inline std::shared_ptr<zvtp_sess_info_t> idlmntr_info()
{
    return std::make_shared<zvtp_sess_info_t>(1, 100, 3, 1, 0, 1, 1);
}

// Polls in real time, for network progress; `pump` (when given) runs between polls.
inline bool eventually(const std::function<bool()>& pred, const std::function<void()>& pump = {},
                       int timeout_ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before the deadline, so one that already holds returns at once, and
    // it gets a last try after the final sleep.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        if (pump)
            pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// One recorded callback. Fields that do not apply to the event keep -1 or stay empty.
struct event_rec_t {
    std::string what;  // "created", "removed", "state", "message"
    int sid = -1;
    int state = -1;
    int code = -1;  // error code of state 100, or the message's packet type
    // Kept with the event, so a test can still get at a session after its removal has been
    // recorded.
    session_ptr_t session;
    message_ptr_t message;
    session::endpoint_t endpoint;  // of a started server session
};

class recorder_t {
public:
    // The lambdas capture this recorder by plain pointer, so it must outlive the library run that
    // calls them. With with_lookup false, on_nslookup_done is left unset.
    std::shared_ptr<event_handlers_t> handlers(bool with_lookup = true)
    {
        auto h = std::make_shared<event_handlers_t>();
        h->on_session_created = [this](const session_ptr_t& s) { add({"created", s->get_sid(), -1, -1, s, {}, {}}); };
        h->on_session_removed = [this](const session_ptr_t& s) { add({"removed", s->get_sid(), -1, -1, s, {}, {}}); };
        h->on_state_changed = [this](const session_ptr_t& s, session::sess_state_e st, const state_info_ptr_t& info) {
            event_rec_t e{"state", s->get_sid(), st, -1, s, {}, {}};
            // The info object is examined by its dynamic type: error info supplies the code,
            // started info the endpoint, and other or null info leaves both at their defaults.
            if (auto err = std::dynamic_pointer_cast<states::error_info_t>(info))
                e.code = err->error.error();
            if (auto started = std::dynamic_pointer_cast<states::sess_srv_started_t>(info))
                e.endpoint = started->endpoint;
            add(e);
        };
        h->on_message = [this](const session_ptr_t& s, const message_ptr_t& m, libpkt::types::pkt_type_e t) {
            // A message may come without a session and is then filed under sid -1. The parameter m
            // hides the mutex of the same name here; add() does the locking.
            event_rec_t e{"message", s ? s->get_sid() : -1, -1, int(t), s, {}, {}};
            e.message = m;
            add(e);
        };
        if (with_lookup)
            h->on_nslookup_done = [this](const addr_hostnames_t& a, const boost::system::error_code& ec) {
                std::lock_guard<std::mutex> g(m);
                lookups.push_back(a);
            };
        return h;
    }

    void add(event_rec_t e)
    {
        std::lock_guard<std::mutex> g(m);
        events.push_back(std::move(e));
    }
    // Returns a copy, so callers can loop over it without holding the lock while new events
    // arrive.
    std::vector<event_rec_t> all()
    {
        std::lock_guard<std::mutex> g(m);
        return events;
    }
    // "created", "state 1", "state 100/12", "removed", "message 110" for one session.
    std::vector<std::string> of(int sid)
    {
        std::vector<std::string> out;
        for (const auto& e : all()) {
            if (e.sid != sid)
                continue;
            std::string s = e.what;
            // The code is appended only when there is one: state 100 with code 12 gives "state
            // 100/12", a plain state 4 gives "state 4".
            if (e.what == "state")
                s += " " + std::to_string(e.state) + (e.code >= 0 ? "/" + std::to_string(e.code) : "");
            if (e.what == "message")
                s += " " + std::to_string(e.code);
            out.push_back(s);
        }
        return out;
    }
    // Compares whole strings, so "state 100" does not match "state 100/12".
    bool has(int sid, const std::string& what)
    {
        for (const auto& s : of(sid))
            if (s == what)
                return true;
        return false;
    }
    // The n-th created session (in creation order).
    session_ptr_t created(std::size_t n)
    {
        // The && order matters: n is counted down only on "created" events, so created(1) skips
        // one of them and returns the next.
        for (const auto& e : all())
            if (e.what == "created" && n-- == 0)
                return e.session;
        return nullptr;
    }
    std::size_t lookup_count()
    {
        std::lock_guard<std::mutex> g(m);
        return lookups.size();
    }
    std::vector<addr_hostnames_t> lookup_results()
    {
        std::lock_guard<std::mutex> g(m);
        return lookups;
    }

private:
    std::mutex m;
    std::vector<event_rec_t> events;
    std::vector<addr_hostnames_t> lookups;
};

// A TLS peer driven from the test thread, every operation bounded in real time.
class raw_tls_peer_t {
    using stream_t = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

public:
    raw_tls_peer_t() : ctx(boost::asio::ssl::context::tls_client)
    {
        ctx.set_verify_mode(boost::asio::ssl::verify_none);
        stream_ = std::make_unique<stream_t>(io, ctx);
    }

    // Client end: TLS to the port without checking the certificate (the test is the judge).
    bool connect(std::uint16_t port)
    {
        boost::system::error_code ec;
        stream_->lowest_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
        if (ec)
            return false;
        return handshake(boost::asio::ssl::stream_base::client);
    }

    // Server end with the service's key: accepts one connection on `acceptor`.
    static std::unique_ptr<raw_tls_peer_t> accept_one(boost::asio::ip::tcp::acceptor& acceptor, const cert_dir_t& c)
    {
        // The new peer has its own io_context; only the listening socket belongs to the caller.
        auto p = std::make_unique<raw_tls_peer_t>(server_tag_t{}, c);
        boost::system::error_code ec;
        acceptor.accept(p->stream_->lowest_layer(), ec);
        if (ec || !p->handshake(boost::asio::ssl::stream_base::server))
            return nullptr;
        return p;
    }

    bool write(const std::string& bytes)
    {
        boost::system::error_code ec;
        boost::asio::write(*stream_, boost::asio::buffer(bytes), ec);
        return !ec;
    }

    // Exactly n bytes, or fewer when the peer closed or the time ran out.
    std::string read(std::size_t n, int timeout_ms = 6000)
    {
        // Full size up front, because the buffer needs fixed storage while the read runs; it is
        // cut to the received length at the end.
        std::string out(n, '\0');
        std::size_t got = 0;
        bool done = false;
        boost::asio::async_read(*stream_, boost::asio::buffer(out),
                                [&](const boost::system::error_code& ec, std::size_t k) {
                                    got = k;
                                    done = true;
                                    last_error = ec;
                                });
        // A context that has run out of work stays stopped, and without restart() the next run
        // would return at once.
        io.restart();
        io.run_for(std::chrono::milliseconds(timeout_ms));
        if (!done) {
            // After a time-out the read is cancelled and the context run again, so the handler can
            // store its count and error while the locals it refers to still exist.
            stream_->lowest_layer().cancel();
            io.restart();
            io.run_for(std::chrono::milliseconds(500));
        }
        out.resize(got);
        return out;
    }

    // One whole frame: header, then its envelope.
    std::string read_frame(int timeout_ms = 6000)
    {
        // Header and envelope each get the full timeout, so a frame may take about twice
        // timeout_ms.
        std::string h = read(5, timeout_ms);
        if (h.size() < 5)
            return h;
        const auto* p = reinterpret_cast<const unsigned char*>(h.data());
        // The length is little-endian after the start byte: 0A 06 00 00 00 gives 6, a frame of 11
        // bytes in all. The top byte is widened before its shift so that it cannot reach the sign
        // bit of an int.
        const std::size_t n = p[1] | p[2] << 8 | p[3] << 16 | std::size_t(p[4]) << 24;
        return h + read(n, timeout_ms);
    }

    // True when the peer closed the connection (read ends in an error, not a time-out).
    bool closed_by_peer(int timeout_ms = 6000)
    {
        std::string b = read(1, timeout_ms);
        // A read that timed out was cancelled and ends in operation_aborted, which is how silence
        // is told from a close. A byte that does arrive is consumed and gives false.
        return b.empty() && last_error && last_error != boost::asio::error::operation_aborted;
    }

    boost::system::error_code last_error;

private:
    struct server_tag_t {};

public:
    // Public because make_unique constructs the object from outside the class; the private tag
    // marks it as meant for accept_one.
    raw_tls_peer_t(server_tag_t, const cert_dir_t& c) : ctx(boost::asio::ssl::context::tls_server)
    {
        ctx.use_private_key_file(c.key, boost::asio::ssl::context::pem);
        ctx.use_certificate_file(c.cert, boost::asio::ssl::context::pem);
        stream_ = std::make_unique<stream_t>(io, ctx);
    }

private:
    bool handshake(boost::asio::ssl::stream_base::handshake_type side)
    {
        bool done = false;
        // Holds a failure until the handler replaces it, so running out of time never looks like
        // success.
        boost::system::error_code result = boost::asio::error::timed_out;
        stream_->async_handshake(side, [&](const boost::system::error_code& ec) {
            result = ec;
            done = true;
        });
        io.restart();
        io.run_for(std::chrono::seconds(5));
        return done && !result;
    }

    boost::asio::io_context io;
    boost::asio::ssl::context ctx;
    // Made after the context is set up: a stream copies its settings when created.
    std::unique_ptr<stream_t> stream_;
};

}  // namespace zorvane::libsess::test
