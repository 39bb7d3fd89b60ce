#pragma once
// Scripted owners and group members for tests of the code that admits local users.
#include <libplatform/peer/peer.h>

#include <map>
#include <set>
#include <string>
#include <utility>

namespace zorvane::libplatform::peer {

class fake_peer_t : public peer_lookup_t {
public:
    // Owner of the peer socket with this address and port.
    std::map<std::pair<std::string, std::uint16_t>, std::uint32_t> owners;
    std::set<std::pair<std::uint32_t, std::string>> members;
    int owner_queries = 0;

    bool socket_owner(const tcp_end_t& peer_end, const tcp_end_t& our_end, std::uint32_t& uid) override;
    bool user_in_group(std::uint32_t uid, const std::string& group) override;
};

}  // namespace zorvane::libplatform::peer
