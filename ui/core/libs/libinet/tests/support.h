/*
 * Lets tests steer a connection manager from their own thread and see what it did. Hooks of
 * test_mng_t write into records guarded by a mutex, and tests poll copies of these with
 * eventually() until a network event has arrived. The manager's own containers are read by a task
 * posted through on_asio() instead. The usual order is startup(), create_conn() with a
 * configuration from the helpers below, a wait for the opened connection, then traffic on it.
 */
#pragma once
// Shared pieces of the transport tests: a recording manager, the log file,
// temporary folders and configurations.
#include <libinet/server/ssl/ssl_conn_cfg.h>
#include <libinet/server/ssl/ssl_client_trnsp.h>
#include <libinet/server/ssl/ssl_conn_mng.h>

#include <libcore/log/log_mng.h>
#include <libcore/log/log_mng_cfg.h>
#include <libcore/testing/log_capture.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace zorvane::libinet::test {

using namespace libinet::server;
using namespace libinet::server::ssl;
using conn_ptr_t = boost::shared_ptr<conn_t>;

// Owns the folder and removes it with its contents at the end. Pass it by reference: a copy would
// delete the folder while the original still uses it.
struct temp_dir_t {
    temp_dir_t()
    {
        char tmpl[] = "/tmp/libinet_test_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~temp_dir_t() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

using libcore::testing::log_capture_t;

// A peer outside the manager, driven synchronously from the test. Reads give
// up after 5 s of real time so that a fault fails the test instead of hanging it.
struct raw_peer_t {
    explicit raw_peer_t(std::uint16_t port) : sock(io)
    {
        sock.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        timeval tv{5, 0};
        ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    std::uint16_t local_port() { return sock.local_endpoint().port(); }
    // True when the other end closed: reads until end of stream or error.
    bool sees_close()
    {
        char buf[4096];
        boost::system::error_code ec;
        while (!ec)
            sock.read_some(boost::asio::buffer(buf), ec);
        // A reset counts as closed too, since a socket closed with unread input may answer with
        // one instead of an orderly end.
        return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
    }
    // Returns fewer characters if the stream ends early: asked for 10 with 4 sent before the
    // close, it gives those 4.
    std::string read_exactly(std::size_t n)
    {
        std::string s(n, '\0');
        boost::system::error_code ec;
        const std::size_t got = boost::asio::read(sock, boost::asio::buffer(s), ec);
        s.resize(got);
        return s;
    }
    // Must stay before sock, which is built from it and has to be destroyed first. It is never
    // run, as all calls are synchronous.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket sock;
};

// Polls `pred` in real time: for network events only, never for clock time.
inline bool eventually(const std::function<bool()>& pred, int timeout_ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The predicate runs at least once, even with a time-out of 0, and may run many times, so it
    // must bear repeating.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A TLS manager that records what its hooks saw and echoes nothing by itself.
class test_mng_t : public ssl_conn_mng_t {
public:
    test_mng_t() : ssl_conn_mng_t(boost::make_shared<ssl_conn_mng_cfg_t>()) {}
    // cleanup() has to run here, while the records and their mutex still exist for hooks it may
    // call; in the base destructor they would be gone.
    ~test_mng_t() override { cleanup(); }

    // Runs `fn` on the "ASIO" thread and waits for it.
    template <typename F>
    auto on_asio(F fn) -> decltype(fn())
    {
        // Carries the result, or an exception, back to the caller. Don't call on_asio() from the
        // ASIO thread: it would wait for a task that this thread cannot reach.
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto fut = task.get_future();
        boost::asio::post(get_io_service(), [&task] { task(); });
        return fut.get();
    }
    // One pass of the once-a-second step, with the clock as it stands.
    void tick()
    {
        on_asio([this] { on_tick(); });
    }

    void on_conn_opened(const conn_ptr_t& c) override
    {
        // The base class goes first, so a connection that a test finds in the record has been
        // through its hook. The stored pointer keeps the object usable after the close.
        ssl_conn_mng_t::on_conn_opened(c);
        std::lock_guard lk(m);
        opened.push_back(c);
    }
    void on_conn_closed(const conn_ptr_t& c) override
    {
        ssl_conn_mng_t::on_conn_closed(c);
        std::lock_guard lk(m);
        closed.push_back(c->cid);
    }
    void on_data_received(const conn_ptr_t& c) override
    {
        std::lock_guard lk(m);
        received[c->cid] += c->trnsp->recv_data();
        // Emptied so that the next call appends only new bytes: "po" and then "ng" make "pong".
        c->trnsp->recv_data().clear();
    }
    void on_handshake_done(const conn_ptr_t& c) override
    {
        {
            // Cid and fingerprint are stored under one lock, so whoever sees the first finds the
            // second. The block releases the lock before the base hook, since std::mutex cannot be
            // locked again by an override reached from there.
            std::lock_guard lk(m);
            handshakes_done.push_back(c->cid);
            if (auto t = boost::dynamic_pointer_cast<ssl_client_trnsp_t>(c->trnsp))
                peer_fingerprints[c->cid] = t->peer_cert_sha256();
        }
        ssl_conn_mng_t::on_handshake_done(c);
    }
    void on_handshake_failed(const conn_ptr_t& c, const error_code_t& ec) override
    {
        ssl_conn_mng_t::on_handshake_failed(c, ec);
        std::lock_guard lk(m);
        handshakes_failed.push_back(c->cid);
    }
    void on_client_conn_failed(const cfg_ptr_t& c, const error_code_t& ec) override
    {
        std::lock_guard lk(m);
        ++client_failures;
    }
    void on_server_conn_failed(const cfg_ptr_t& c, const error_code_t& ec) override
    {
        std::lock_guard lk(m);
        ++server_failures;
    }

    // Snapshots, taken under the lock.
    std::vector<conn_ptr_t> opened_conns()
    {
        std::lock_guard lk(m);
        return opened;
    }
    // Counts matches from 0 in the order of opening, closed connections included, because nth
    // falls only when the flag matches. Null when there are too few.
    conn_ptr_t opened_with(std::uint32_t flag, std::size_t nth = 0)
    {
        std::lock_guard lk(m);
        for (auto& c : opened)
            if ((c->flags & flag) && nth-- == 0)
                return c;
        return nullptr;
    }
    std::string received_on(std::int32_t cid)
    {
        std::lock_guard lk(m);
        return received[cid];
    }
    // `v` must be a member guarded by m. It comes by reference so that the copy is made under the
    // lock.
    template <typename T>
    T locked(const T& v)
    {
        std::lock_guard lk(m);
        return v;
    }
    // conns is not guarded by m, so it is read on the ASIO thread.
    std::size_t conn_count()
    {
        return on_asio([this] { return conns.size(); });
    }
    std::size_t listener_count()
    {
        return on_asio([this] { return listeners.size(); });
    }
    std::size_t pending_recoveries()
    {
        return on_asio([this] { return recoveries.size(); });
    }
    // Returns once send() has been called, not when the data has arrived.
    void send_on(const conn_ptr_t& c, std::string data)
    {
        on_asio([&] { send(c, data); });
    }

    std::mutex m;
    std::vector<conn_ptr_t> opened;
    std::vector<std::int32_t> closed;
    std::map<std::int32_t, std::string> received;
    std::vector<std::int32_t> handshakes_done;
    std::vector<std::int32_t> handshakes_failed;
    std::map<std::int32_t, std::string> peer_fingerprints;
    int client_failures = 0;
    int server_failures = 0;
};

inline boost::shared_ptr<ssl_srv_conn_cfg_t> listener_cfg(const std::string& name, bool tls = false)
{
    auto c = boost::make_shared<ssl_srv_conn_cfg_t>();
    c->conn_name = name;
    c->bind_addr_ip = "127.0.0.1";
    // Port 0 lets the system choose a free one; port_of() tells which.
    c->bind_addr_port = 0;
    c->secured_conn = tls;
    return c;
}

inline boost::shared_ptr<ssl_cli_conn_cfg_t> client_cfg(std::uint16_t port, bool tls = false)
{
    auto c = boost::make_shared<ssl_cli_conn_cfg_t>();
    c->conn_name = "client";
    c->bind_addr_ip = "127.0.0.1";
    c->remote_addr_ip = "127.0.0.1";
    c->remote_addr_port = port;
    // Tests count connections and failures, which further attempts would upset.
    c->recover_conn = false;
    c->secured_conn = tls;
    return c;
}

inline std::uint16_t port_of(const boost::shared_ptr<conn_t>& c) { return c->trnsp->local_endpoint().port(); }

}  // namespace zorvane::libinet::test
