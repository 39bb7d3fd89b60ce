#pragma once
// The connection object of a session, and the link through which the session's
// record and parser reach it.
#include <libinet/server/ssl/ssl_conn.h>
#include <libsess/session.h>
#include <libsess/session/conn_link.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>

namespace zorvane::libsess::manager {

class sess_conn_t : public libinet::server::ssl::ssl_conn_t {
public:
    enum : std::uint32_t { closed_on_request_k = 1, error_reported_k = 2 };

    std::uint32_t sess_flags = 0;
    std::weak_ptr<session_t> session;
};

class sess_link_t : public session::conn_link_t {
public:
    explicit sess_link_t(boost::shared_ptr<sess_conn_t> c) : conn(std::move(c)) {}

    bool is_accepted() const override { return (conn->flags & libinet::server::conn_t::incoming_k) != 0; }
    bool is_transport_open() const override { return conn->trnsp && conn->trnsp->is_open(); }
    void close_transport() override
    {
        if (conn->trnsp)
            conn->trnsp->close();
    }
    std::int64_t last_send_time() const override { return conn->trnsp ? conn->trnsp->last_send_time() : 0; }

    boost::shared_ptr<sess_conn_t> conn;
};

}  // namespace zorvane::libsess::manager
