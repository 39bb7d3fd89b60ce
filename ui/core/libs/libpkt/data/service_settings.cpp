/*
 * Supplies the built-in settings, decides whether a session is admitted and merges a client's
 * change request into the configuration record. check_admission settles loopback clients itself
 * and hands the others to check_remote_admission, which tests remote access, then the white list,
 * then the block. apply_settings_change edits the record in place and reports separately what was
 * taken, what was refused and whether the record must be stored. The functions share no mutable
 * state, so each result depends on the arguments alone.
 */
#include <libpkt/data/service_settings.h>

namespace zorvane::libpkt::data {

ctrl_service_settings_t builtin_service_settings()
{
    ctrl_service_settings_t s;
    s.set_idle_state(ctrl_service_settings_t_states_e_enabled_k);
    s.set_idle_timeout(300);
    // While this holds, check_remote_admission refuses every client before it looks at a list or a
    // block; loopback clients still enter through check_admission.
    s.set_remote_access(ctrl_service_settings_t_states_e_disabled_k);
    s.set_ask_admin_password(ctrl_service_settings_t_states_e_enabled_k);

    auto* main = s.mutable_main_listener();
    main->set_type(ctrl_listener_info_t_types_e_main_k);
    main->set_port(7007);
    main->set_high_port(8000);
    main->set_low_port(7000);
    main->set_status(ctrl_listener_info_t_status_e_enabled_k);

    auto* local = s.mutable_local_listener();
    local->set_type(ctrl_listener_info_t_types_e_local_k);
    local->set_port(26887);
    local->set_high_port(30000);
    local->set_low_port(20000);
    local->set_address("127.0.0.1");
    local->set_status(ctrl_listener_info_t_status_e_enabled_k);
    return s;
}

bool is_loopback(const ip_addr_t& addr)
{
    if (addr.family() == ip_addr_t_family_e_ipv4_k)
        return (addr.ipv4() & 0xFFu) == 127u;  // first octet in the low byte
    // The explicit length keeps the leading zero bytes; without it the string would end at the
    // first one and be empty.
    static const std::string v6_loopback("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
    return addr.ipv6() == v6_loopback;
}

namespace {

// The family is compared first, so an IPv4 entry does not match an IPv6 client, even one that
// holds the same address in mapped form.
bool same_address(const ip_addr_t& a, const ip_addr_t& b)
{
    if (a.family() != b.family())
        return false;
    return a.family() == ip_addr_t_family_e_ipv4_k ? a.ipv4() == b.ipv4() : a.ipv6() == b.ipv6();
}

}  // namespace

admission_t check_remote_admission(const ctrl_service_settings_t& settings, const ip_addr_t& client,
                                   bool address_blocked)
{
    admission_t out;
    if (settings.remote_access() != ctrl_service_settings_t_states_e_enabled_k) {
        out.result = error_type_t_error_e_remote_not_accepted_k;
        return out;
    }
    // An enabled list without entries turns away every client that is not loopback.
    if (settings.white_list_state() == ctrl_service_settings_t_states_e_enabled_k && !is_loopback(client)) {
        bool listed = false;
        for (const ip_addr_t& a : settings.white_list().addrs())
            listed = listed || same_address(a, client);
        if (!listed) {
            out.result = error_type_t_error_e_remote_not_accepted_k;
            return out;
        }
    }
    // Set before the block is weighed, so a blocked address also reports a required password; the
    // two refusals above leave it false.
    out.password_required = true;
    out.result = address_blocked ? error_type_t_error_e_address_blocked_k : error_type_t_error_e_success_k;
    return out;
}

admission_t check_admission(const ctrl_service_settings_t& settings, const ip_addr_t& client, bool address_blocked)
{
    // Returns before the settings and `address_blocked` are looked at, so neither switched-off
    // remote access nor a block stops a loopback client.
    if (is_loopback(client))
        return {error_type_t_error_e_success_k, false};
    return check_remote_admission(settings, client, address_blocked);
}

bool is_usable_credential(const scram_credential_t& c)
{
    // Both limits of each range are allowed. Only sizes and rounds are checked; whether the keys
    // belong to a password cannot be told here.
    return c.salt().size() >= 16 && c.salt().size() <= 64 && c.iterations() >= min_scram_iterations &&
           c.iterations() <= max_scram_iterations && c.stored_key().size() == 32 && c.server_key().size() == 32;
}

settings_change_t apply_settings_change(ctrl_service_config_t& config, const ctrl_service_settings_t& request,
                                        const make_credential_t& make_credential, const random_bytes_t& random_bytes)
{
    settings_change_t out;
    // Creates the settings when the record has none; writes through this reference go straight
    // into `config`.
    ctrl_service_settings_t& stored = *config.mutable_settings();
    ctrl_service_settings_t& applied = out.applied;

    // A present field goes into applied; it changes the record only when it differs.
    auto take = [&](bool present, auto value, auto get, auto set_stored, auto set_applied) {
        if (!present)
            return;
        // Done even when the value equals the stored one, so the client sees its field confirmed
        // although `changed` stays false.
        set_applied(value);
        // A field missing from the record reads as its default, so a request for that default
        // leaves it missing.
        if (get() != value) {
            set_stored(value);
            out.changed = true;
        }
    };
#define ZV_TAKE(field)                                                                                                 \
    take(                                                                                                              \
        request.has_##field(), request.field(), [&] { return stored.field(); },                                        \
        [&](auto v) { stored.set_##field(v); }, [&](auto v) { applied.set_##field(v); })
    ZV_TAKE(idle_state);
    ZV_TAKE(idle_timeout);
    ZV_TAKE(remote_access);
    ZV_TAKE(white_list_state);
    ZV_TAKE(ask_admin_password);
#undef ZV_TAKE

    // Only the three ports are read from the request's listener. The stored listener is created by
    // the setter, so equal ports do not add one to the record.
    if (request.has_main_listener()) {
        const auto& req = request.main_listener();
#define ZV_TAKE_PORT(field)                                                                                            \
    take(                                                                                                              \
        req.has_##field(), req.field(), [&] { return stored.main_listener().field(); },                                \
        [&](auto v) { stored.mutable_main_listener()->set_##field(v); },                                               \
        [&](auto v) { applied.mutable_main_listener()->set_##field(v); })
        ZV_TAKE_PORT(port);
        ZV_TAKE_PORT(high_port);
        ZV_TAKE_PORT(low_port);
#undef ZV_TAKE_PORT
    }

    // The list is replaced without a comparison: sending the same list again still marks the
    // record changed, and a present but empty list removes all entries.
    if (request.has_white_list()) {
        stored.mutable_white_list()->CopyFrom(request.white_list());
        applied.mutable_white_list()->CopyFrom(request.white_list());
        out.changed = true;
    }

    // Tested before `password`, so a request that carries both is decided by the credential alone,
    // even when that credential is refused.
    if (request.has_password_scram()) {
        if (is_usable_credential(request.password_scram())) {
            // Emptied so that the earlier form does not remain beside the new credential.
            config.mutable_password_hmac()->Clear();
            config.mutable_password_scram()->CopyFrom(request.password_scram());
            applied.set_password(random_bytes());
            out.changed = true;
        } else {
            // A refused credential leaves the record's password as it was; the outcome shows in
            // `password` being set in failed instead of applied.
            out.failed.set_password(random_bytes());
        }
    } else if (request.has_password()) {
        if (request.password().empty()) {
            config.mutable_password_hmac()->Clear();
            config.clear_password_scram();
            // Present but empty, which tells a cleared password from a newly set one.
            applied.set_password(std::string());
            out.changed = true;
        } else {
            // A client of the earlier kind sends a secret the service could keep only in
            // the earlier form, which signs in by itself: refused, the password stays.
            (void)make_credential;
            out.failed.set_password(random_bytes());
        }
    }
    return out;
}

// Takes a full record or a partial one, since absent fields are left out of the update.
proto::idlmntr_settings_upd_t idle_settings_update(const ctrl_service_settings_t& settings)
{
    proto::idlmntr_settings_upd_t upd;
    // A present state other than enabled turns the reports off.
    if (settings.has_idle_state())
        upd.set_state(settings.idle_state() == ctrl_service_settings_t_states_e_enabled_k
                          ? proto::idlmntr_settings_upd_t_states_e_idle_reports_on_k
                          : proto::idlmntr_settings_upd_t_states_e_idle_reports_off_k);
    if (settings.has_idle_timeout())
        upd.set_idle_timeout(settings.idle_timeout());
    return upd;
}

}  // namespace zorvane::libpkt::data
