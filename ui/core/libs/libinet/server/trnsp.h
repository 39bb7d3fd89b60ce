#pragma once
// One asio object of a connection (acceptor, socket or TLS stream) with its
// buffers and times. No policy: the connection manager drives it, on its one thread.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace zorvane::libinet::server {

// What the idle, ping and handshake limits count in: seconds of the monotonic clock,
// so a wall clock set back or on neither stalls nor fires them.
std::int64_t link_clock_s();

class trnsp_t : public boost::enable_shared_from_this<trnsp_t> {
public:
    using endpoint_t = boost::asio::ip::tcp::endpoint;
    using error_code_t = boost::system::error_code;
    using io_service_t = boost::asio::io_context;
    using buffer_ptr_t = boost::shared_ptr<std::string>;
    using send_queue_t = std::deque<buffer_ptr_t>;

    enum : std::int32_t { server_k = 1, client_k = 2 };
    enum : std::uint32_t { tls_flag_k = 1 };
    static constexpr std::size_t read_buf_size = 65535;

    trnsp_t();
    virtual ~trnsp_t() = default;

    virtual void create(io_service_t& io) = 0;
    virtual void open(const endpoint_t& ep, error_code_t& ec) {}
    virtual bool is_open() const { return opened; }
    virtual void set_open(bool open);
    virtual std::string local_addr_str();
    virtual std::string remote_addr_str();
    virtual endpoint_t local_endpoint() = 0;
    virtual endpoint_t remote_endpoint() = 0;
    virtual void set_closed() { set_open(false); }
    virtual void close() { set_open(false); }
    virtual bool set_non_blocking(bool on) = 0;
    virtual bool set_reuse_address(bool on) = 0;
    virtual bool set_recv_buffer_size(std::int32_t size) = 0;
    virtual bool set_send_buffer_size(std::int32_t size) = 0;
    virtual bool bind(const endpoint_t& ep, error_code_t& ec) = 0;

    std::int32_t get_type() const { return type; }
    std::uint32_t get_flags() const { return flags; }

    // Times on link_clock_s().
    std::int64_t last_recv_time() const { return last_recv_time_; }
    void last_recv_time(std::int64_t t) { last_recv_time_ = t; }
    std::int64_t last_send_time() const { return last_send_time_; }
    void last_send_time(std::int64_t t) { last_send_time_ = t; }
    std::int64_t open_time() const { return open_time_; }
    void open_time(std::int64_t t) { open_time_ = t; }

    // Where reads land, made on the first read and never filled: only the bytes a
    // read returns are looked at, and touching all of it costs every connection
    // its pages.
    char* read_buf()
    {
        if (!read_buf_)
            read_buf_ = std::make_unique_for_overwrite<char[]>(read_buf_size);
        return read_buf_.get();
    }
    std::string& recv_data() { return recv_data_; }
    send_queue_t& send_queue() { return send_queue_; }

protected:
    bool opened = false;
    std::int32_t type = 0;
    std::uint32_t flags = 0;
    std::string local_addr;
    std::string remote_addr;
    std::unique_ptr<char[]> read_buf_;
    std::string recv_data_;
    send_queue_t send_queue_;
    std::int64_t last_recv_time_;
    std::int64_t last_send_time_;
    std::int64_t open_time_ = 0;
};

class client_trnsp_t;

class server_trnsp_t : public trnsp_t {
public:
    using accept_cb_t = std::function<void(const error_code_t&)>;

    virtual error_code_t listen(std::int32_t backlog) = 0;
    virtual void async_accept(const boost::shared_ptr<client_trnsp_t>& peer, accept_cb_t cb) = 0;
};

class client_trnsp_t : public trnsp_t {
public:
    using connect_cb_t = std::function<void(const error_code_t&)>;
    using io_cb_t = std::function<void(const error_code_t&, std::size_t)>;

    virtual void async_connect(const endpoint_t& ep, connect_cb_t cb) = 0;
    virtual void async_read(io_cb_t cb) = 0;
    virtual void async_write(io_cb_t cb) = 0;
    // The TCP socket under the stream, for the acceptor to accept into.
    virtual boost::asio::ip::tcp::socket& tcp_socket() = 0;
};

}  // namespace zorvane::libinet::server
