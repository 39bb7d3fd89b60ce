/*
 * Wraps an asio acceptor as a server transport. create makes the acceptor, then open, the socket
 * options and bind from the shared base prepare it, and listen and async_accept put it to work. An
 * accepted connection lands in the socket of a client transport the caller made beforehand.
 */
#pragma once
// A listening TCP acceptor; `Peer` is the stream transport accepted connections get.
#include <libinet/server/transport/details/i_trnsp.h>

#include <boost/make_shared.hpp>

namespace zorvane::libinet::server::transport::details {

template <typename Acceptor, typename Peer>
class acceptor_trnsp_t : public i_trnsp_t<Acceptor, server_trnsp_t> {
public:
    using typename i_trnsp_t<Acceptor, server_trnsp_t>::endpoint_t;
    using typename i_trnsp_t<Acceptor, server_trnsp_t>::error_code_t;
    using accept_cb_t = server_trnsp_t::accept_cb_t;

    ~acceptor_trnsp_t() override
    {
        if (acceptor) {
            error_code_t ec;
            acceptor->close(ec);
        }
    }

    void create(trnsp_t::io_service_t& io) override { acceptor = boost::make_shared<Acceptor>(io); }

    endpoint_t remote_endpoint() override { return endpoint_t(boost::asio::ip::address_v4::any(), 0); }

    void close() override
    {
        this->set_open(false);
        if (acceptor) {
            error_code_t ec;
            acceptor->close(ec);
        }
    }

    error_code_t listen(std::int32_t backlog) override
    {
        error_code_t ec;
        if (!acceptor)
            return boost::asio::error::bad_descriptor;
        acceptor->listen(backlog, ec);
        return ec;
    }

    void async_accept(const boost::shared_ptr<client_trnsp_t>& peer, accept_cb_t cb) override
    {
        auto self = this->shared_from_this();
        // The handler holds self and peer, so both transports outlive the pending accept. create
        // must have run on both before this call.
        acceptor->async_accept(peer->tcp_socket(),
                               [self, peer, cb = std::move(cb)](const error_code_t& ec) { cb(ec); });
    }

    Acceptor& socket() override { return *acceptor; }

protected:
    bool has_socket() const override { return static_cast<bool>(acceptor); }

    boost::shared_ptr<Acceptor> acceptor;
};

}  // namespace zorvane::libinet::server::transport::details
