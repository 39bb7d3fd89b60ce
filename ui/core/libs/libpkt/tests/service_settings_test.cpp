/*
 * Checks the rules around a service's stored settings: the built-in defaults, who may connect, how
 * a change request is merged into the record, and what is passed on about idle reporting.
 * Admission is a pure decision from settings, client address and block flag, tried as a table of
 * cases. Change requests go through a fixture that holds one config record, starts it from the
 * defaults and supplies predictable callbacks in place of hashing and random draws. Much of the
 * behaviour rests on protobuf field presence: an absent field, a field set to zero and an empty
 * string mean different things.
 */
#include <libpkt/data/service_settings.h>

#include <gtest/gtest.h>

#include <string>

namespace zorvane::libpkt::data {
namespace {

ip_addr_t v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    ip_addr_t r;
    r.set_family(ip_addr_t_family_e_ipv4_k);
    r.set_ipv4(a | b << 8 | c << 16 | static_cast<std::uint32_t>(d) << 24);
    return r;
}

// Expects the 16 raw address bytes in network order, not a printed address; the length is not
// checked here.
ip_addr_t v6(std::string bytes16)
{
    ip_addr_t r;
    r.set_family(ip_addr_t_family_e_ipv6_k);
    r.set_ipv6(std::move(bytes16));
    return r;
}

TEST(service_settings, builtin_settings)
{
    const ctrl_service_settings_t s = builtin_service_settings();
    EXPECT_EQ(s.idle_state(), ctrl_service_settings_t_states_e_enabled_k);
    EXPECT_EQ(s.idle_timeout(), 300u);
    // The remote access switch is present and off, while the white list switch below is absent
    // altogether. Both act as off, but they differ on the wire.
    EXPECT_TRUE(s.has_remote_access());
    EXPECT_EQ(s.remote_access(), ctrl_service_settings_t_states_e_disabled_k);
    EXPECT_FALSE(s.has_white_list_state());
    EXPECT_FALSE(s.has_white_list());
    EXPECT_FALSE(s.has_password());
    EXPECT_EQ(s.ask_admin_password(), ctrl_service_settings_t_states_e_enabled_k);
    EXPECT_EQ(s.main_listener().type(), ctrl_listener_info_t_types_e_main_k);
    EXPECT_EQ(s.main_listener().port(), 7007u);
    EXPECT_EQ(s.main_listener().high_port(), 8000u);
    EXPECT_EQ(s.main_listener().low_port(), 7000u);
    EXPECT_FALSE(s.main_listener().has_address());
    EXPECT_EQ(s.main_listener().status(), ctrl_listener_info_t_status_e_enabled_k);
    EXPECT_EQ(s.local_listener().type(), ctrl_listener_info_t_types_e_local_k);
    EXPECT_EQ(s.local_listener().port(), 26887u);
    EXPECT_EQ(s.local_listener().high_port(), 30000u);
    EXPECT_EQ(s.local_listener().low_port(), 20000u);
    EXPECT_EQ(s.local_listener().address(), "127.0.0.1");
    // remote_access is written as 0 (field 3): bytes 08 01 10 AC 02 18 00 ...
    EXPECT_EQ(s.SerializeAsString().substr(0, 7), std::string("\x08\x01\x10\xAC\x02\x18\x00", 7));
}

// The cases fix an order of checks. Loopback is let in first, without a password and whatever the
// switches, list or block say. Other clients are refused when remote access is off, then when an
// enabled list does not hold them. A client that gets through both can still be turned away by the
// block.
TEST(service_settings, admission)
{
    // The length is passed explicitly because the literal contains zero bytes, at which the plain
    // constructor would stop.
    const std::string loop6("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
    const std::string other6("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
    struct case_t {
        const char* what;
        bool remote_access;
        bool white_list_on;
        std::vector<ip_addr_t> white_list;
        ip_addr_t client;
        bool blocked;
        error_type_t_error_e result;
        // True for a client that passes the remote access and list checks, even if it is then
        // blocked; false for loopback and for refused clients.
        bool password;
    };
    const auto ok = error_type_t_error_e_success_k;
    const auto refused = error_type_t_error_e_remote_not_accepted_k;
    const auto blocked = error_type_t_error_e_address_blocked_k;
    const case_t cases[] = {
        {"loopback with remote access off", false, false, {}, v4(127, 0, 0, 1), false, ok, false},
        {"any address of 127/8", false, true, {}, v4(127, 9, 8, 7), true, ok, false},
        {"ipv6 loopback", false, false, {}, v6(loop6), false, ok, false},
        {"remote access off", false, false, {v4(10, 0, 0, 5)}, v4(10, 0, 0, 5), false, refused, false},
        {"remote access off beats the block", false, false, {}, v4(10, 0, 0, 5), true, refused, false},
        {"remote access on", true, false, {}, v4(10, 0, 0, 5), false, ok, true},
        {"white list on and empty", true, true, {}, v4(10, 0, 0, 5), false, refused, false},
        {"listed address", true, true, {v4(1, 2, 3, 4), v4(10, 0, 0, 5)}, v4(10, 0, 0, 5), false, ok, true},
        {"unlisted address", true, true, {v4(10, 0, 0, 6)}, v4(10, 0, 0, 5), false, refused, false},
        {"listed ipv6 address", true, true, {v6(other6)}, v6(other6), false, ok, true},
        {"same bytes, other family", true, true, {v6(other6)}, v4(0x20, 0x01, 0x0d, 0xb8), false, refused, false},
        {"white list off ignores the list", true, false, {v4(10, 0, 0, 6)}, v4(10, 0, 0, 5), false, ok, true},
        {"blocked address", true, false, {}, v4(10, 0, 0, 5), true, blocked, true},
        {"listed but blocked", true, true, {v4(10, 0, 0, 5)}, v4(10, 0, 0, 5), true, blocked, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        ctrl_service_settings_t s;
        s.set_remote_access(c.remote_access ? ctrl_service_settings_t_states_e_enabled_k
                                            : ctrl_service_settings_t_states_e_disabled_k);
        // When the list is off the state is left unset, not written as disabled, so these cases
        // also show that an absent switch counts as off.
        if (c.white_list_on)
            s.set_white_list_state(ctrl_service_settings_t_states_e_enabled_k);
        for (const ip_addr_t& a : c.white_list)
            *s.mutable_white_list()->add_addrs() = a;
        const admission_t got = check_admission(s, c.client, c.blocked);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.password_required, c.password);
    }

    // Taken as remote, a loopback client still passes an enabled list.
    ctrl_service_settings_t s;
    // The list is enabled and empty, which would refuse another remote client. Calling
    // check_remote_admission directly drops only the loopback exemption from the password, not the
    // one from the list.
    s.set_remote_access(ctrl_service_settings_t_states_e_enabled_k);
    s.set_white_list_state(ctrl_service_settings_t_states_e_enabled_k);
    const admission_t got = check_remote_admission(s, v4(127, 0, 0, 1), false);
    EXPECT_EQ(got.result, ok);
    EXPECT_TRUE(got.password_required);
}

// Each test gets a fresh record, so changes do not carry over between tests, but several apply
// calls within one test build on each other.
class settings_change : public ::testing::Test {
protected:
    void SetUp() override { *config.mutable_settings() = builtin_service_settings(); }

    // The config is changed in place, and the result tells what was applied, what failed and
    // whether the record changed. The second callback returns seven 'r' and a digit, eight
    // characters in all, which is the size the password tests look for.
    settings_change_t apply(const ctrl_service_settings_t& request)
    {
        return apply_settings_change(
            config, request,
            [this](const std::string& pw, hmac_buffer_t& out) {
                if (!credential_ok)
                    return false;
                out.set_digest("digest of " + pw);
                out.set_key(std::string(128, 'k'));
                return true;
            },
            [this] { return std::string(7, 'r') + static_cast<char>('0' + draws++); });
    }

    ctrl_service_config_t config;
    bool credential_ok = true;
    // Raised on each draw so that successive values differ, which lets a test tell a new draw from
    // a repeated one.
    int draws = 0;
};

// Accepted and changed are separate answers: the values are reported back as applied although the
// record already held them, and the record stays the same byte for byte.
TEST_F(settings_change, repeating_stored_values_applies_them_without_a_change)
{
    ctrl_service_settings_t req;
    req.set_idle_state(ctrl_service_settings_t_states_e_enabled_k);
    req.set_idle_timeout(300);
    req.mutable_main_listener()->set_port(7007);
    const std::string before = config.SerializeAsString();
    const settings_change_t got = apply(req);
    EXPECT_FALSE(got.changed);
    EXPECT_EQ(got.applied.SerializeAsString(), req.SerializeAsString());
    EXPECT_EQ(got.failed.ByteSizeLong(), 0u);
    EXPECT_EQ(config.SerializeAsString(), before);
}

// Asking for "off" when nothing is stored is accepted, but the record does not gain an explicit
// "off" field, so no change is reported.
TEST_F(settings_change, absent_stored_switch_counts_as_off)
{
    ctrl_service_settings_t req;
    req.set_white_list_state(ctrl_service_settings_t_states_e_disabled_k);
    const settings_change_t got = apply(req);
    EXPECT_FALSE(got.changed);
    EXPECT_TRUE(got.applied.has_white_list_state());
    EXPECT_FALSE(config.settings().has_white_list_state());
}

// Of a listener request, the local listener and the main listener's type, address and status are
// ignored. An applied size of 0 also shows that no empty main_listener was created, as even an
// empty submessage takes bytes once present.
TEST_F(settings_change, only_considered_fields_are_taken)
{
    ctrl_service_settings_t req;
    req.mutable_local_listener()->set_port(1);
    req.mutable_main_listener()->set_type(ctrl_listener_info_t_types_e_local_k);
    req.mutable_main_listener()->set_address("0.0.0.0");
    req.mutable_main_listener()->set_status(ctrl_listener_info_t_status_e_disabled_k);
    const std::string before = config.SerializeAsString();
    const settings_change_t got = apply(req);
    EXPECT_FALSE(got.changed);
    EXPECT_EQ(got.applied.ByteSizeLong(), 0u);
    EXPECT_EQ(config.SerializeAsString(), before);
}

// The request is merged field by field: the new low port is stored while the port keeps its 7007,
// and the applied part names only what was asked for.
TEST_F(settings_change, ports_and_switches_change_the_record)
{
    ctrl_service_settings_t req;
    req.set_remote_access(ctrl_service_settings_t_states_e_enabled_k);
    req.set_idle_timeout(600);
    req.mutable_main_listener()->set_low_port(7100);
    const settings_change_t got = apply(req);
    EXPECT_TRUE(got.changed);
    EXPECT_EQ(config.settings().remote_access(), ctrl_service_settings_t_states_e_enabled_k);
    EXPECT_EQ(config.settings().idle_timeout(), 600u);
    EXPECT_EQ(config.settings().main_listener().low_port(), 7100u);
    EXPECT_EQ(config.settings().main_listener().port(), 7007u);
    EXPECT_EQ(got.applied.main_listener().low_port(), 7100u);
    EXPECT_FALSE(got.applied.main_listener().has_port());
}

// Unlike the single values, the list is not compared with the stored one, so sending it always
// reports a change. It replaces the stored list instead of being appended, which is why the size
// stays 1 and does not become 2.
TEST_F(settings_change, an_identical_white_list_still_counts_as_a_change)
{
    ip_addr_t a;
    a.set_ipv4(5);
    *config.mutable_settings()->mutable_white_list()->add_addrs() = a;
    ctrl_service_settings_t req;
    *req.mutable_white_list() = config.settings().white_list();
    const settings_change_t got = apply(req);
    EXPECT_TRUE(got.changed);
    EXPECT_EQ(got.applied.white_list().addrs_size(), 1);
    EXPECT_EQ(config.settings().white_list().addrs_size(), 1);
}

TEST_F(settings_change, password_set_cleared_and_failed)
{
    // This credential meets the rules with 32-byte salt and keys and 100000 rounds, and is the
    // base that the refused ones are derived from.
    scram_credential_t good;
    good.set_salt(std::string(32, 's'));
    good.set_iterations(100000);
    good.set_stored_key(std::string(32, 'k'));
    good.set_server_key(std::string(32, 'v'));
    // An earlier verifier, as a record of before SCRAM holds it.
    config.mutable_password_hmac()->set_digest("old digest");
    config.mutable_password_hmac()->set_key(std::string(128, 'o'));

    ctrl_service_settings_t set;
    *set.mutable_password_scram() = good;
    const settings_change_t first = apply(set);
    EXPECT_TRUE(first.changed);
    // The password in the result is a drawn marker, not a secret: it tells the caller that the
    // password was set without giving the credential back.
    EXPECT_EQ(first.applied.password().size(), 8u);
    EXPECT_FALSE(first.applied.has_password_scram());  // never echoed
    EXPECT_EQ(config.password_scram().SerializeAsString(), good.SerializeAsString());
    EXPECT_EQ(config.password_hmac().ByteSizeLong(), 0u);  // the earlier form is gone
    // The credential is kept beside the settings in the config, not inside them, so a copy of the
    // settings does not carry it.
    EXPECT_FALSE(config.settings().has_password());
    EXPECT_FALSE(config.settings().has_password_scram());
    // Sending the same credential again draws a new marker, so two settings of the password can be
    // told apart even if the credential is equal.
    const settings_change_t second = apply(set);
    EXPECT_NE(second.applied.password(), first.applied.password());

    // What the service will not keep: the earlier clients' secret, and credentials
    // too cheap to guess against or of the wrong shape. The password stays as it was.
    auto with = [&](auto change) {
        scram_credential_t c = good;
        change(c);
        ctrl_service_settings_t r;
        *r.mutable_password_scram() = c;
        return r;
    };
    ctrl_service_settings_t legacy;
    legacy.set_password("secret");
    struct case_t {
        const char* what;
        ctrl_service_settings_t request;
    } refused[] = {
        {"the earlier secret", legacy},
        {"4,096 rounds", with([](scram_credential_t& c) { c.set_iterations(4096); })},
        {"99,999 rounds", with([](scram_credential_t& c) { c.set_iterations(99999); })},
        {"no rounds", with([](scram_credential_t& c) { c.clear_iterations(); })},
        {"a short salt", with([](scram_credential_t& c) { c.set_salt("salt"); })},
        {"a short stored key", with([](scram_credential_t& c) { c.set_stored_key("k"); })},
        {"no server key", with([](scram_credential_t& c) { c.clear_server_key(); })},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // The requests run one after another against the same record. This works because a refusal
        // leaves the stored credential as it was, and the last check in the loop confirms that
        // after each one.
        const settings_change_t got = apply(c.request);
        EXPECT_FALSE(got.changed);
        EXPECT_FALSE(got.applied.has_password());
        // A refusal is reported with a drawn marker under failed, so neither the rejected secret
        // nor the credential comes back to the caller.
        EXPECT_EQ(got.failed.password().size(), 8u);
        EXPECT_EQ(config.password_scram().SerializeAsString(), good.SerializeAsString());
    }

    ctrl_service_settings_t clear;
    // A password that is present but empty asks for removal, while an absent one asks for nothing.
    // The result keeps this meaning by echoing the field as present and empty.
    clear.set_password("");
    const settings_change_t cleared = apply(clear);
    EXPECT_TRUE(cleared.changed);
    EXPECT_TRUE(cleared.applied.has_password());
    EXPECT_TRUE(cleared.applied.password().empty());
    // Clearing must leave neither form of verifier behind, so both the SCRAM credential and the
    // earlier digest are checked.
    EXPECT_FALSE(config.has_password_scram());
    EXPECT_EQ(config.password_hmac().ByteSizeLong(), 0u);
}

// The update is built from field presence, so unset settings are left out and not sent as
// defaults. The stored on or off state is translated to the separate enum of the update message.
TEST(service_settings, idle_settings_update_carries_only_present_values)
{
    ctrl_service_settings_t s;
    EXPECT_EQ(idle_settings_update(s).ByteSizeLong(), 0u);
    s.set_idle_state(ctrl_service_settings_t_states_e_enabled_k);
    EXPECT_EQ(idle_settings_update(s).state(), proto::idlmntr_settings_upd_t_states_e_idle_reports_on_k);
    EXPECT_FALSE(idle_settings_update(s).has_idle_timeout());
    s.set_idle_state(ctrl_service_settings_t_states_e_disabled_k);
    s.set_idle_timeout(120);
    const auto upd = idle_settings_update(s);
    // Switching off must be sent explicitly: has_state shows that "off" is really in the message
    // and not just the value read from an unset field.
    EXPECT_TRUE(upd.has_state());
    EXPECT_EQ(upd.state(), proto::idlmntr_settings_upd_t_states_e_idle_reports_off_k);
    EXPECT_EQ(upd.idle_timeout(), 120u);
}

}  // namespace
}  // namespace zorvane::libpkt::data
