/*
 * Answers owner and group questions from what a test has filled in, counting each owner query,
 * found or not, and ignoring our end.
 */
#include "fake_peer.h"

namespace zorvane::libplatform::peer {

bool fake_peer_t::socket_owner(const tcp_end_t& peer_end, const tcp_end_t&, std::uint32_t& uid)
{
    ++owner_queries;
    const auto it = owners.find({peer_end.addr, peer_end.port});
    if (it == owners.end())
        return false;
    uid = it->second;
    return true;
}

bool fake_peer_t::user_in_group(std::uint32_t uid, const std::string& group)
{
    return members.count({uid, group}) != 0;
}

}  // namespace zorvane::libplatform::peer
