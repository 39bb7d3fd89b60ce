// Which clients come in, and which of them must give the password.
#include "network_mng.h"

namespace zorvane::service::manager {

namespace {

libplatform::peer::tcp_end_t to_end(const libsess::session::endpoint_t& ep)
{
    return {ep.address().to_string(), ep.port()};
}

}  // namespace

network_mng_t::settings_t::admission_t network_mng_t::settings_t::admit(const libsess::session::endpoint_t& remote,
                                                                      const libsess::session::endpoint_t& local,
                                                                      bool local_dist,
                                                                      libplatform::peer::peer_lookup_t& peers,
                                                                      std::uint64_t now) const
{
    if (local_dist && remote.address().is_loopback()) {
        std::uint32_t uid = 0;
        if (peers.socket_owner(to_end(remote), to_end(local), uid) &&
            (uid == 0 || peers.user_in_group(uid, trusted_group)))
            return {1, false};
    }
    const auto& s = config.settings();
    const auto addr = remote.address();
    if (s.remote_access() != libpkt::data::ctrl_service_settings_t::enabled_k)
        return {150, false};
    if (s.white_list_state() == libpkt::data::ctrl_service_settings_t::enabled_k && !is_addr_allowed(addr))
        return {150, false};
    return {is_addr_blocked(addr, now) ? 151 : 1, true};
}

}  // namespace zorvane::service::manager
