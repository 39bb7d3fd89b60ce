#pragma once
// A TLS stream over a TCP socket.
#include <libinet/server/ssl/ssl_client_trnsp.h>
#include <libinet/server/ssl/fingerprint.h>
#include <libinet/server/transport/details/i_trnsp.h>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

namespace zorvane::libinet::server::ssl::impl {

template <typename Socket>
class ssl_stream_trnsp_t : public transport::details::i_trnsp_t<Socket, ssl_client_trnsp_t> {
    using base_t = transport::details::i_trnsp_t<Socket, ssl_client_trnsp_t>;

public:
    using typename base_t::endpoint_t;
    using typename base_t::error_code_t;
    using stream_t = boost::asio::ssl::stream<Socket>;
    using context_ptr_t = boost::shared_ptr<boost::asio::ssl::context>;
    using connect_cb_t = client_trnsp_t::connect_cb_t;
    using io_cb_t = client_trnsp_t::io_cb_t;
    using handshake_cb_t = ssl_client_trnsp_t::handshake_cb_t;

    ~ssl_stream_trnsp_t() override
    {
        if (stream) {
            error_code_t ec;
            stream->lowest_layer().close(ec);
        }
    }

    // The stream needs its context, so it is built here rather than in create(io).
    void create(trnsp_t::io_service_t& io) override {}
    void create(trnsp_t::io_service_t& io, const context_ptr_t& ctx)
    {
        io_ = &io;
        context = ctx;
        stream = boost::make_shared<stream_t>(io, *context);
        this->flags |= trnsp_t::tls_flag_k;
    }

    bool use_context(const context_ptr_t& ctx) override
    {
        if (!stream || !ctx || ctx == context || handshake_started || this->handshake_done)
            return false;
        // Nothing is pending on a socket just accepted: it moves into a stream of
        // the new context and the old stream, with its TLS state, goes.
        auto fresh = boost::make_shared<stream_t>(std::move(stream->next_layer()), *ctx);
        stream = fresh;
        context = ctx;
        return true;
    }

    endpoint_t remote_endpoint() override
    {
        error_code_t ec;
        if (!stream)
            return {};
        auto ep = stream->lowest_layer().remote_endpoint(ec);
        return ec ? endpoint_t() : ep;
    }

    void close() override
    {
        this->set_open(false);
        if (!stream)
            return;
        error_code_t ec;
        // Sends the close notification; the socket is non-blocking by now, so
        // this does not wait for the peer's answer.
        if (this->handshake_done)
            stream->shutdown(ec);
        stream->lowest_layer().close(ec);
        closed_ = true;
        release_if_idle();
    }

    void async_connect(const endpoint_t& ep, connect_cb_t cb) override
    {
        if (!stream)
            return fail(std::move(cb));
        stream->lowest_layer().async_connect(ep, track([cb = std::move(cb)](const error_code_t& ec) { cb(ec); }));
    }

    void async_read(io_cb_t cb) override
    {
        if (!stream)
            return fail(std::move(cb), std::size_t{0});
        stream->async_read_some(boost::asio::buffer(this->read_buf(), trnsp_t::read_buf_size),
                                track([cb = std::move(cb)](const error_code_t& ec, std::size_t n) { cb(ec, n); }));
    }

    void async_write(io_cb_t cb) override
    {
        if (this->send_queue_.empty())
            return;
        if (!stream)
            return fail(std::move(cb), std::size_t{0});
        auto buf = this->send_queue_.front();
        boost::asio::async_write(
            *stream, boost::asio::buffer(*buf),
            track([buf, cb = std::move(cb)](const error_code_t& ec, std::size_t n) { cb(ec, n); }));
    }

    void async_handshake(std::int32_t side, handshake_cb_t cb) override
    {
        if (!stream)
            return fail(std::move(cb));
        handshake_started = true;
        stream->async_handshake(side == ssl_client_trnsp_t::client_side_k ? stream_t::client : stream_t::server,
                                track([cb = std::move(cb)](const error_code_t& ec) { cb(ec); }));
    }

    std::string peer_cert_sha256() override
    {
        if (!stream)
            return {};
        return fingerprint::of_peer(stream->native_handle());
    }

    boost::asio::ip::tcp::socket& tcp_socket() override { return stream->next_layer(); }
    Socket& socket() override { return stream->next_layer(); }

protected:
    bool has_socket() const override { return static_cast<bool>(stream); }

    // A completion that keeps the transport alive and counts as pending until it ran.
    template <typename F>
    auto track(F f)
    {
        ++pending_ops;
        auto self = boost::static_pointer_cast<ssl_stream_trnsp_t>(this->shared_from_this());
        return [self, f = std::move(f)](const auto&... args) {
            --self->pending_ops;
            f(args...);
            self->release_if_idle();
        };
    }

    // A closed connection waits for its manager's next pass before it goes; its
    // TLS state and buffers (some 100 KiB) go as soon as nothing of it is pending,
    // so that a burst of short connections reuses memory instead of growing.
    void release_if_idle()
    {
        if (!closed_ || pending_ops != 0 || !stream)
            return;
        stream.reset();
        this->read_buf_.reset();
    }

    // An operation asked of a transport that has let its stream go.
    template <typename Cb, typename... A>
    void fail(Cb cb, A... args)
    {
        if (io_)
            boost::asio::post(*io_, [cb = std::move(cb), args...] { cb(boost::asio::error::bad_descriptor, args...); });
    }

    trnsp_t::io_service_t* io_ = nullptr;
    context_ptr_t context;
    boost::shared_ptr<stream_t> stream;
    bool handshake_started = false;
    bool closed_ = false;
    std::size_t pending_ops = 0;
};

}  // namespace zorvane::libinet::server::ssl::impl
