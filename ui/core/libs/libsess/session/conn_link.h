#pragma once
// What a session and its parser need of the connection that carries it.
// The session manager's connection object implements it; parser tests use a
// recording one, so the framing code runs without sockets.
#include <cstdint>

namespace zorvane::libsess::session {

class conn_link_t {
public:
    virtual ~conn_link_t() = default;
    // The connection was accepted by a listener (not opened by this side).
    virtual bool is_accepted() const = 0;
    virtual bool is_transport_open() const = 0;
    // Closes the transport at once; the manager reaps the connection later.
    virtual void close_transport() = 0;
    // When the last write on the transport started: seconds of the monotonic clock
    // (clock::mono_ms() / 1000).
    virtual std::int64_t last_send_time() const = 0;
};

}  // namespace zorvane::libsess::session
