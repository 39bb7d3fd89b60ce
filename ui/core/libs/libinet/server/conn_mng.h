#pragma once
// Runs every TCP connection of a program on one thread, "ASIO": listeners,
// accepts, connects, reads and writes, the once-a-second tick with its
// time-outs, recovery of closed connections and reverse name look-ups.
// Derived managers learn of everything through the virtual hooks.
#include <libinet/server/conn.h>
#include <libinet/server/conn_mng_cfg.h>

#include <libcore/threads/thread_mng.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace zorvane::libinet::server {

class conn_mng_t : public libcore::threads::thread_mng_t {
public:
    using cfg_ptr_t = boost::shared_ptr<conn_cfg_t>;
    using conn_ptr_t = boost::shared_ptr<conn_t>;
    using trnsp_ptr_t = boost::shared_ptr<trnsp_t>;
    using error_code_t = boost::system::error_code;
    using io_service_t = boost::asio::io_context;
    using address_t = boost::asio::ip::address;
    using resolver_t = boost::asio::ip::tcp::resolver;

    enum : std::int32_t { kind_listener_k = 1, kind_incoming_k = 2, kind_outgoing_k = 4 };
    enum : std::int32_t { trnsp_acceptor_k = 1, trnsp_stream_k = 2 };

    static constexpr std::int64_t conn_lifetime_s = 180;
    // Bytes a connection may have waiting to be written before it is closed.
    static constexpr std::size_t max_queued_bytes = 64u << 20;
    static constexpr std::uint32_t max_recover_delay_s = 60;
    // A listener whose accept failed (out of descriptors, say) tries again after this.
    static constexpr std::uint32_t accept_retry_ms = 100;

    struct nslookup_t {
        virtual ~nslookup_t() = default;
        boost::shared_ptr<resolver_t> resolver;
        boost::asio::ip::tcp::endpoint endpoint;
    };

    explicit conn_mng_t(boost::shared_ptr<conn_mng_cfg_t> cfg);
    ~conn_mng_t() override;

    // Any thread: posts the opening of a listener (type 1) or a client connection (type 2).
    void create_conn(const cfg_ptr_t& cfg);
    // "ASIO" thread only.
    void nslookup(const address_t& addr);
    io_service_t& get_io_service() { return io; }
    // Before startup: the caps of every listener opened afterwards.
    void set_admission_limits(const admission_limits_t& limits) { admission_limits = limits; }
    // "ASIO" thread: the peer has signed in; its connection leaves the caps and the budget.
    void set_signed_in(const conn_ptr_t& conn);
    // "ASIO" thread: what connections not signed in hold, in bytes.
    std::size_t unsigned_held_bytes() const { return unsigned_held; }

    bool thread_proc(libcore::threads::thread_info_t& info) override;
    void on_startup() override;
    void on_cleanup() override;

    virtual void on_timer(std::int64_t now);
    virtual void create_conn_obj(const cfg_ptr_t& cfg, std::int32_t kind, const trnsp_ptr_t& trnsp, conn_ptr_t& conn);
    virtual void on_client_conn_failed(const cfg_ptr_t& cfg, const error_code_t& ec);
    virtual void on_server_conn_failed(const cfg_ptr_t& cfg, const error_code_t& ec);
    virtual void start_read(const conn_ptr_t& conn);
    virtual void on_conn_opened(const conn_ptr_t& conn);
    virtual void on_conn_closed(const conn_ptr_t& conn);
    virtual void on_data_received(const conn_ptr_t& conn);
    // Moves `data` into the connection's send queue ("ASIO" thread only).
    virtual void send(const conn_ptr_t& conn, std::string& data);
    virtual void check_conn_timeout(const conn_ptr_t& conn, std::int64_t now);
    virtual void open_server_conn(const cfg_ptr_t& cfg);
    virtual bool open_client_conn(const cfg_ptr_t& cfg);
    virtual void create_trnsp_obj(trnsp_ptr_t& trnsp, std::int32_t type, const cfg_ptr_t& cfg);
    virtual void on_nslookup_done(const address_t& addr, const resolver_t::results_type& results);
    virtual void on_nslookup_error(const address_t& addr, const error_code_t& ec);
    virtual void setup_conn(const conn_ptr_t& conn, const cfg_ptr_t& cfg);
    // Whom a just accepted connection counts against, asked before anything is read
    // from it; `owner` gets the local user owning a loopback peer's socket when the
    // manager can tell. Here: the peer's address.
    virtual admission_key_t admission_key_of(const trnsp_ptr_t& peer, const address_t& addr,
                                             std::optional<std::uint32_t>& owner);

protected:
    // The once-a-second step; times come from the clock seam.
    void on_tick();
    void arm_timer();
    bool run();
    void stop_all();

    void start_accept(const conn_ptr_t& listener);
    // A failed accept never ends the listener: it is tried again shortly.
    void retry_accept(const conn_ptr_t& listener, const error_code_t& ec);
    // True when the caps let the new connection stay; `key` is whom it counts against.
    bool admit_incoming(const conn_ptr_t& listener, const trnsp_ptr_t& peer, address_t& addr, admission_key_t& key,
                        std::optional<std::uint32_t>& owner);
    // The connection no longer counts as waiting for sign-in.
    void release_unsigned(const conn_ptr_t& conn);
    // After a read was handled: what it still holds, against the budget.
    void account_held(const conn_ptr_t& conn);
    void on_accept(const conn_ptr_t& listener, const trnsp_ptr_t& peer, const error_code_t& ec);
    bool try_listen(const cfg_ptr_t& cfg, const std::optional<address_t>& host, std::uint16_t port, trnsp_ptr_t& out,
                    error_code_t& ec);
    void start_connect(const cfg_ptr_t& cfg, const trnsp_ptr_t& trnsp, const boost::asio::ip::tcp::endpoint& remote);
    void on_connect(const conn_ptr_t& conn, const cfg_ptr_t& cfg, const error_code_t& ec);
    void read_next(const conn_ptr_t& conn);
    void on_recv(const conn_ptr_t& conn, std::size_t bytes, const error_code_t& ec);
    void write_next(const conn_ptr_t& conn);
    void on_send(const conn_ptr_t& conn, std::size_t bytes, const error_code_t& ec);
    void on_resolved(const boost::shared_ptr<nslookup_t>& lookup, const resolver_t::results_type& results,
                     const error_code_t& ec);

    // Resolves a configured host; empty means the IPv4 any-address. Logs a failure.
    bool resolve_host(const std::string& host, std::uint16_t port, address_t& out);
    bool make_endpoint(const std::string& host, std::uint16_t port, boost::asio::ip::tcp::endpoint& out);

    // Recovery waits, doubling per attempt up to a minute, so a peer that keeps
    // failing is not retried at the speed of its failures.
    void schedule_recovery(const cfg_ptr_t& cfg);
    void run_due_recoveries();
    bool recovery_pending(const cfg_ptr_t& cfg) const;
    // Bytes waiting to be written on a connection.
    virtual std::size_t queued_bytes(const conn_ptr_t& conn);
    void close_overfull(const conn_ptr_t& conn, std::size_t queued);

    // Declared first: destroyed last, after everything that holds its sockets.
    io_service_t io;
    boost::shared_ptr<conn_mng_cfg_t> cfg;
    bool stopping = false;
    std::map<std::int32_t, conn_ptr_t> listeners;
    std::map<std::int32_t, conn_ptr_t> conns;
    std::int32_t next_cid = 0;
    std::deque<boost::shared_ptr<nslookup_t>> lookups;
    std::int64_t next_check;
    std::multimap<std::uint64_t, cfg_ptr_t> recoveries;
    boost::asio::steady_timer timer;
    admission_limits_t admission_limits;
    std::size_t unsigned_held = 0;
    // Failed accepts and refused connections since each was last logged.
    std::uint64_t accept_failures = 0;
    std::uint64_t refused_conns = 0;
    std::int64_t refused_logged_at = 0;
    std::optional<boost::asio::executor_work_guard<io_service_t::executor_type>> work;
};

}  // namespace zorvane::libinet::server
