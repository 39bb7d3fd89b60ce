#pragma once
// The connection object of a session, and the link through which the session's
// record and parser reach it.
#include <libinet/server/ssl/ssl_conn.h>
#include <libsess/session.h>
#include <libsess/session/conn_link.h>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <memory>

namespace zorvane::libsess::manager {

class sess_conn_t : public libinet::server::ssl::ssl_conn_t {
public:
    enum : std::uint32_t { closed_on_request_k = 1, error_reported_k = 2 };

    std::uint32_t sess_flags = 0;
    std::weak_ptr<session_t> session;
};

// Does not own the connection: the transport's tables and pending operations
// do, so no session handle a host keeps can outlive the I/O service with it.
class sess_link_t : public session::conn_link_t {
public:
    explicit sess_link_t(const boost::shared_ptr<sess_conn_t>& c) : conn_(c) {}

    boost::shared_ptr<sess_conn_t> conn() const { return conn_.lock(); }

    bool is_accepted() const override
    {
        auto c = conn();
        return c && (c->flags & libinet::server::conn_t::incoming_k) != 0;
    }
    bool is_transport_open() const override
    {
        auto c = conn();
        return c && c->trnsp && c->trnsp->is_open();
    }
    void close_transport() override
    {
        if (auto c = conn(); c && c->trnsp)
            c->trnsp->close();
    }
    std::int64_t last_send_time() const override
    {
        auto c = conn();
        return c && c->trnsp ? c->trnsp->last_send_time() : 0;
    }

private:
    boost::weak_ptr<sess_conn_t> conn_;
};

}  // namespace zorvane::libsess::manager
