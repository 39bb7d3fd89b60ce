/*
 * Runs a client transport directly over one socket. create makes the socket, which is then either
 * connected here or filled by an acceptor through tcp_socket. After that, reads land in the
 * transport's own read buffer and writes take the front of its send queue.
 */
#pragma once
// A plain TCP stream.
#include <libinet/server/transport/details/i_trnsp.h>

#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

namespace zorvane::libinet::server::transport::details {

template <typename Socket>
class stream_trnsp_t : public i_trnsp_t<Socket, client_trnsp_t> {
public:
    using typename i_trnsp_t<Socket, client_trnsp_t>::endpoint_t;
    using typename i_trnsp_t<Socket, client_trnsp_t>::error_code_t;
    using connect_cb_t = client_trnsp_t::connect_cb_t;
    using io_cb_t = client_trnsp_t::io_cb_t;

    ~stream_trnsp_t() override
    {
        if (sock) {
            error_code_t ec;
            sock->close(ec);
        }
    }

    void create(trnsp_t::io_service_t& io) override { sock = boost::make_shared<Socket>(io); }

    endpoint_t remote_endpoint() override
    {
        error_code_t ec;
        if (!sock)
            return {};
        auto ep = sock->remote_endpoint(ec);
        // A socket that is not connected yields an empty endpoint, not an exception.
        return ec ? endpoint_t() : ep;
    }

    void close() override
    {
        this->set_open(false);
        if (sock) {
            error_code_t ec;
            sock->close(ec);
        }
    }

    void async_connect(const endpoint_t& ep, connect_cb_t cb) override
    {
        auto self = this->shared_from_this();
        sock->async_connect(ep, [self, cb = std::move(cb)](const error_code_t& ec) { cb(ec); });
    }

    void async_read(io_cb_t cb) override
    {
        auto self = this->shared_from_this();
        // All reads share one buffer of 65535 bytes, so the next read may start only after the
        // callback has used the data of this one.
        sock->async_read_some(boost::asio::buffer(this->read_buf(), trnsp_t::read_buf_size),
                              [self, cb = std::move(cb)](const error_code_t& ec, std::size_t n) { cb(ec, n); });
    }

    void async_write(io_cb_t cb) override
    {
        // With nothing queued no write starts and cb is never called.
        if (this->send_queue_.empty())
            return;
        auto self = this->shared_from_this();
        // The entry stays in the queue; sharing buf keeps its bytes alive until the write ends,
        // even if the queue is cleared meanwhile.
        auto buf = this->send_queue_.front();
        boost::asio::async_write(*sock, boost::asio::buffer(*buf),
                                 [self, buf, cb = std::move(cb)](const error_code_t& ec, std::size_t n) { cb(ec, n); });
    }

    boost::asio::ip::tcp::socket& tcp_socket() override { return *sock; }
    Socket& socket() override { return *sock; }

protected:
    bool has_socket() const override { return static_cast<bool>(sock); }

    boost::shared_ptr<Socket> sock;
};

}  // namespace zorvane::libinet::server::transport::details
