#pragma once
#include <libplatform/peer/peer.h>

namespace zorvane::libplatform::peer {

// Socket owners through NETLINK_SOCK_DIAG (an exact 4-tuple query, trusted
// only for an established socket a process holds), groups through the
// system's user database.
class sock_diag_peer_t : public peer_lookup_t {
public:
    bool socket_owner(const tcp_end_t& peer_end, const tcp_end_t& our_end, std::uint32_t& uid) override;
    bool user_in_group(std::uint32_t uid, const std::string& group) override;
};

}  // namespace zorvane::libplatform::peer
