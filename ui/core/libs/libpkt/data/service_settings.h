#pragma once
// Rules on the service settings records: the built-in settings, admission of
// incoming sessions, and applying a client's change request.

#include <libpkt/proto/common/common.pb.h>
#include <libpkt/proto/network/network.pb.h>

#include <cstdint>
#include <functional>
#include <string>

namespace zorvane::libpkt::data {

// The settings of configuration record 1 while nothing is stored.
ctrl_service_settings_t builtin_service_settings();

// 127.0.0.0/8 or ::1.
bool is_loopback(const ip_addr_t& addr);

struct admission_t {
    error_type_t_error_e result = error_type_t_error_e_no_error_k;  // success_k when admitted
    bool password_required = false;
};

// Admission of a session from a non-loopback client by the remote-access
// settings: 150 when remote access is off or the client is not in an enabled
// white list (a loopback address always passes the list), 151 when the
// address is blocked, else admitted with a password required.
admission_t check_remote_admission(const ctrl_service_settings_t& settings, const ip_addr_t& client,
                                   bool address_blocked);

// As above, but a loopback client is admitted at once without a password.
admission_t check_admission(const ctrl_service_settings_t& settings, const ip_addr_t& client, bool address_blocked);

struct settings_change_t {
    ctrl_service_settings_t applied;
    ctrl_service_settings_t failed;
    bool changed = false;  // the record must be stored and handed on
};

// The rounds a stored SCRAM credential must have (those of libtools/ssl/scram.h).
inline constexpr std::uint32_t min_scram_iterations = 100000;
inline constexpr std::uint32_t max_scram_iterations = 10000000;
// Salt, rounds and key sizes of a SCRAM credential the service keeps.
bool is_usable_credential(const scram_credential_t& c);

// Makes the credential of a non-empty password (digest and key); false on failure.
using make_credential_t = std::function<bool(const std::string& password, hmac_buffer_t& credential)>;
// Eight fresh random bytes, sent back in place of a password.
using random_bytes_t = std::function<std::string()>;

// Applies a modify request to configuration record `config`: the idle,
// remote-access, white-list and admin-password switches, the main listener's
// port, high and low port, the white list as a whole and the password. Every
// other field of the request is ignored. A new password is taken only as a SCRAM
// credential (`password_scram`); `password` empty clears the password, and a
// non-empty `password` (the earlier clients' secret) is refused.
settings_change_t apply_settings_change(ctrl_service_config_t& config, const ctrl_service_settings_t& request,
                                        const make_credential_t& make_credential, const random_bytes_t& random_bytes);

// The idle-report settings for the idle monitors: `state` only when the
// enable setting is present, `idle_timeout` only when the timeout is.
proto::idlmntr_settings_upd_t idle_settings_update(const ctrl_service_settings_t& settings);

}  // namespace zorvane::libpkt::data
