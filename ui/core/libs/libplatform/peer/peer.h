#pragma once
// Who is at the other end of a connection that came in over loopback: the
// local user owning the peer's socket, and whether that user is in a group.
#include <cstdint>
#include <memory>
#include <string>

namespace zorvane::libplatform::peer {

// One end of a TCP connection: the address as text ("127.0.0.1", "::1") and the port.
struct tcp_end_t {
    std::string addr;
    std::uint16_t port = 0;
};

class peer_lookup_t {
public:
    virtual ~peer_lookup_t() = default;
    // Owner (uid) of the socket whose own end is `peer_end` and whose far end is
    // `our_end`, both matched exactly. False when no such socket is found, when it
    // is not established or no longer held by a process (closed, time-wait), or
    // the lookup fails: such an owner says nothing of who is talking to us.
    virtual bool socket_owner(const tcp_end_t& peer_end, const tcp_end_t& our_end, std::uint32_t& uid) = 0;
    // True when the user has `group` as primary or supplementary group; false
    // for an unknown user or group.
    virtual bool user_in_group(std::uint32_t uid, const std::string& group) = 0;
};

std::unique_ptr<peer_lookup_t> make_peer_lookup();

}  // namespace zorvane::libplatform::peer
