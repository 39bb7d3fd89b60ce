// Which clients come in, and which of them must give the password.
#include "network_mng.h"

namespace zorvane::service::manager {

network_mng_t::settings_t::admission_t network_mng_t::settings_t::admit(const libsess::session::endpoint_t& remote,
                                                                        bool local_dist,
                                                                        std::optional<std::uint32_t> owner,
                                                                        libplatform::peer::peer_lookup_t& peers,
                                                                        std::uint64_t now) const
{
    // The owner was taken at accept from the peer's established socket; an
    // owner that could not be told leaves the peer a stranger.
    if (local_dist && remote.address().is_loopback() && owner && is_trusted(*owner, peers))
        return {1, false};
    const auto& s = config.settings();
    const auto addr = remote.address();
    if (s.remote_access() != libpkt::data::ctrl_service_settings_t::enabled_k)
        return {150, false};
    if (s.white_list_state() == libpkt::data::ctrl_service_settings_t::enabled_k && !is_addr_allowed(addr))
        return {150, false};
    return {is_addr_blocked(addr, now) ? 151 : 1, true};
}

bool network_mng_t::settings_t::is_trusted(std::uint32_t uid, libplatform::peer::peer_lookup_t& peers) const
{
    return uid == 0 || peers.user_in_group(uid, trusted_group);
}

bool network_mng_t::settings_t::main_listener_wanted(const libpkt::data::ctrl_service_config_t& config)
{
    const auto& s = config.settings();
    return s.remote_access() == libpkt::data::ctrl_service_settings_t::enabled_k &&
           s.main_listener().status() == libpkt::data::ctrl_listener_info_t_status_e_enabled_k;
}

}  // namespace zorvane::service::manager
