/*
 * Gives acceptors and sockets one shared implementation of opening, binding, options and the local
 * endpoint. A derived class owns the asio object and exposes it through socket and has_socket, and
 * the methods here ask has_socket before they touch it. Errors are returned as codes, false or an
 * empty endpoint rather than thrown.
 */
#pragma once
// Socket options, bind and endpoints of a transport over one asio object.
#include <libinet/server/trnsp.h>

#include <boost/asio/socket_base.hpp>

namespace zorvane::libinet::server::transport::details {

template <typename Object, typename Base>
class i_trnsp_t : public Base {
public:
    using endpoint_t = trnsp_t::endpoint_t;
    using error_code_t = trnsp_t::error_code_t;

    // Derived from the base class: server_trnsp_t gives server_k, which is 1, and client_trnsp_t
    // gives client_k, which is 2.
    i_trnsp_t() { this->type = std::is_base_of_v<server_trnsp_t, Base> ? trnsp_t::server_k : trnsp_t::client_k; }

    void open(const endpoint_t& ep, error_code_t& ec) override
    {
        if (!has_socket())
            return;
        // Only the address family of ep counts here; its address and port are used by bind.
        socket().open(
            ep.protocol() == boost::asio::ip::tcp::v4() ? boost::asio::ip::tcp::v4() : boost::asio::ip::tcp::v6(), ec);
    }

    endpoint_t local_endpoint() override
    {
        error_code_t ec;
        if (!has_socket())
            return {};
        auto ep = socket().local_endpoint(ec);
        return ec ? endpoint_t() : ep;
    }

    bool set_non_blocking(bool on) override
    {
        error_code_t ec;
        if (!has_socket())
            return false;
        socket().non_blocking(on, ec);
        return !ec;
    }
    bool set_reuse_address(bool on) override { return set_option(boost::asio::socket_base::reuse_address(on)); }
    bool set_recv_buffer_size(std::int32_t size) override
    {
        return set_option(boost::asio::socket_base::receive_buffer_size(size));
    }
    bool set_send_buffer_size(std::int32_t size) override
    {
        return set_option(boost::asio::socket_base::send_buffer_size(size));
    }
    bool bind(const endpoint_t& ep, error_code_t& ec) override
    {
        if (!has_socket())
            return false;
        socket().bind(ep, ec);
        return !ec;
    }

    virtual Object& socket() = 0;

protected:
    // Must be true only while socket() has an object to refer to.
    virtual bool has_socket() const = 0;

    template <typename Option>
    bool set_option(const Option& opt)
    {
        error_code_t ec;
        if (!has_socket())
            return false;
        socket().set_option(opt, ec);
        return !ec;
    }
};

}  // namespace zorvane::libinet::server::transport::details
