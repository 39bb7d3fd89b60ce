// Replies, updates and the delivery primitives, over a recording session layer.
#include "fake_links.h"

#include <libpkt/testing/fill.h>
#include <libpkt/types/pkt_type.h>

#include <gtest/gtest.h>

namespace zorvane::service::manager::test {
namespace {

namespace pd = libpkt::data;
namespace pp = libpkt::proto;
using strings = std::vector<std::string>;

// Sessions are put straight into the registries here, without the sign-in exchange, so these tests
// depend on the signed_in flag and the kind alone. What the manager sends ends up in rec, which
// renders a send as "session:type", so "3:102" is packet type 102 sent to session 3.
class replies_fixture_t : public ::testing::Test {
protected:
    recorder_t rec;
    network_mng_t mng;
    std::map<int, session_ptr_t> s;

    // The recording links go in first, so that whatever the manager sends in a test is caught by
    // rec.
    void SetUp() override
    {
        mng.set_links(rec.links());
        // Consoles 3, 5 and 9 signed in, console 7 not yet, idle monitor 4.
        for (int sid : {3, 5, 7, 9})
            add(sid, network_mng_t::console_kind, sid != 7);
        // The monitor goes into idl_sessions. Console updates must miss it, and idle settings must
        // reach it and none of the consoles.
        add(4, network_mng_t::idlmntr_kind, true);
    }

    // Leaves behind the state that an admitted session has: a handle, a context pointing at it and
    // a registry entry. Adding an id a second time replaces both the registry entry and the entry
    // in s with a new session.
    void add(int sid, int kind, bool signed_in)
    {
        auto session = make_session(sid, kind);
        auto h = std::make_shared<network_mng_t::sess_handle_t>();
        h->session = session;
        h->signed_in = signed_in;
        h->kind = kind;
        auto ctx = std::make_shared<network_mng_t::cli_sess_ctx_t>();
        ctx->handle = h;
        // Session and registry share one handle object, so a test that flips signed_in through the
        // registry changes what the session's context shows as well.
        session->_ctx.value = ctx;
        (kind == network_mng_t::console_kind ? mng.registry.cli_sessions : mng.registry.idl_sessions)[sid] = h;
        s[sid] = session;
    }
};

// Rows are cut at 1000 per reply: 2500 rows give 1000, 1000 and 500. An exact multiple such as
// 2000 must stop after the second reply, and an empty result gives no reply at all.
TEST_F(replies_fixture_t, traffic_rows_are_cut_into_replies_of_at_most_a_thousand_for_every_resolution)
{
    struct case_t {
        const char* what;
        std::uint32_t resolution;
        int rows;
        // Expected row count of the replies in sending order; an empty list means that nothing is
        // sent.
        std::vector<int> sizes;
    };
    const case_t cases[] = {
        {"2500 rows of 30 s", 2, 2500, {1000, 1000, 500}},
        {"2000 rows of 30 s give no empty tail", 2, 2000, {1000, 1000}},
        {"one row of 600 s", 4, 1, {1}},
        {"5000 rows of 1 s are cut like the others", 1, 5000, {1000, 1000, 1000, 1000, 1000}},
        {"no rows send nothing", 4, 0, {}},
    };
    for (const auto& c : cases) {
        rec.clear();
        std::vector<traffic_row_t> rows;
        // Timestamps start at 2^32 so that they do not fit the 32-bit field of the reply. Row 1500
        // has timestamp 0x1000005DC and must arrive as 0x5DC, which is 1500 again.
        for (int i = 0; i < c.rows; ++i)
            rows.push_back({0x100000000LL + i, {std::uint8_t(i & 0xff)}});
        mng.send_traffic_data_reply(s[3], c.resolution, rows);
        const auto replies = rec.of_type<pp::traffic_data_reply_t>(111);
        std::vector<int> sizes;
        // Runs on across the replies, so the timestamp check also proves that no row is lost,
        // doubled or reordered at a cut: the second reply has to begin with row 1000.
        int seen = 0;
        for (const auto& r : replies) {
            sizes.push_back(r.data_size());
            EXPECT_EQ(c.resolution, r.type()) << c.what;
            for (const auto& d : r.data()) {
                EXPECT_EQ(c.resolution, static_cast<std::uint32_t>(d.type())) << c.what;
                EXPECT_EQ(static_cast<std::uint32_t>(seen), d.timestamp()) << c.what;  // low 32 bits
                ++seen;
            }
        }
        EXPECT_EQ(c.sizes, sizes) << c.what;
        for (const auto& x : rec.sent)
            EXPECT_EQ(3, x.sid) << c.what;
    }
}

// Console 5 is the requester, so the update goes to 3 and 9 and the reply to 5 comes last. Console
// 7 is left out because it has not signed in.
TEST_F(replies_fixture_t, a_change_goes_to_the_other_signed_in_consoles_in_id_order_before_the_reply)
{
    // Distinct ids, 11 and 12 against 13, show in which list of the reply an action ended up.
    std::vector<pd::application_action_t> applied(2), failed(1);
    applied[0].mutable_info()->mutable_app()->set_id(11);
    applied[1].mutable_info()->mutable_app()->set_id(12);
    failed[0].mutable_info()->mutable_app()->set_id(13);
    mng.send_app_list_modify_reply(s[5], 77, applied, failed);
    EXPECT_EQ((strings{"3:102", "9:102", "5:104"}), rec.sends());
    // at(0) throws when no packet of that type was recorded, which fails the test instead of
    // reading past the end.
    const auto reply = rec.of_type<pp::app_list_modify_reply_t>(104).at(0);
    EXPECT_EQ(77u, reply.request_id());
    ASSERT_EQ(2, reply.applied_size());
    EXPECT_EQ(12u, reply.applied(1).info().app().id());
    EXPECT_EQ(13u, reply.failed(0).info().app().id());
    // The update carries the two applied actions; the failed one is told to the requester alone.
    EXPECT_EQ(2, rec.of_type<pp::app_list_update_t>(102).at(0).actions_size());

    // Nothing applied: no update, the reply still carries the failures.
    rec.clear();
    std::vector<pd::application_action_t> none, refused(1);
    mng.send_app_list_modify_reply(s[5], 78, none, refused);
    EXPECT_EQ((strings{"5:104"}), rec.sends());
}

// Application changes are announced only if something was applied. Settings go out even when the
// applied message is empty, and filter actions are folded into a single one for the update.
TEST_F(replies_fixture_t, settings_changes_are_always_announced_and_filter_changes_merge_into_one_action)
{
    pd::ctrl_service_settings_t applied, failed;
    mng.send_service_settings_modify_reply(s[3], 5, applied, failed);
    EXPECT_EQ((strings{"5:182", "9:182", "3:184"}), rec.sends());

    rec.clear();
    // The two applied actions set different fields, info in the first and error in the second, so
    // a merge can be told from a plain copy of either.
    std::vector<pd::filter_action_t> a(2), f(1);
    a[0].mutable_info()->set_state(pd::filter_info_t::fw_enabled_k);
    a[1].set_error(pd::filter_action_t::event_log_off_k);
    f[0].set_error(pd::filter_action_t::failed_k);
    mng.send_filter_info_modify_reply(s[9], 6, a, f);
    EXPECT_EQ((strings{"3:192", "5:192", "9:194"}), rec.sends());
    // The one action of the update has the state from a[0] and the error from a[1].
    const auto upd = rec.of_type<pp::filter_info_update_t>(192).at(0);
    EXPECT_EQ(pd::filter_info_t::fw_enabled_k, upd.action().info().state());
    EXPECT_EQ(pd::filter_action_t::event_log_off_k, upd.action().error());
    const auto reply = rec.of_type<pp::filter_info_modify_reply_t>(194).at(0);
    EXPECT_FALSE(reply.applied().has_info());  // the last applied action only
    EXPECT_EQ(pd::filter_action_t::failed_k, reply.failed().error());
}

// Covers both directions of the split by kind: list updates go to consoles, idle settings to the
// monitor. It also covers the rule that an update without content is not sent.
TEST_F(replies_fixture_t, updates_reach_signed_in_sessions_of_their_kind_only)
{
    std::vector<pd::flow_action_t> flows(1);
    mng.send_flow_list_update(flows);
    EXPECT_EQ((strings{"3:132", "5:132", "9:132"}), rec.sends());

    rec.clear();
    // Empty lists must not wake the consoles. The network update takes two lists and is dropped
    // only when both are empty, as the single entry in the second list shows below.
    mng.send_flow_list_update({});
    mng.send_app_list_update({});
    mng.send_network_info_update({}, {});
    EXPECT_TRUE(rec.sends().empty());
    mng.send_network_info_update({}, std::vector<pd::network_node_action_t>(1));
    EXPECT_EQ(3u, rec.sends().size());

    struct case_t {
        const char* what;
        // Here 0 stands for setting the state to disabled_k, while -1 leaves the field out; the
        // two must not be confused, since a disabled state has to be sent.
        int state;  // -1 unset
        int timeout;
        bool sent;
    } cases[] = {
        {"a timeout alone carries only the timeout", -1, 30, true},
        {"state 0 alone", 0, -1, true},
        {"neither sends nothing", -1, -1, false},
    };
    for (const auto& c : cases) {
        rec.clear();
        pd::ctrl_service_config_t config;
        // Creates the settings message in each case, so the last case tests missing fields and not
        // a missing message.
        auto* st = config.mutable_settings();
        if (c.state == 0)
            st->set_idle_state(pd::ctrl_service_settings_t::disabled_k);
        if (c.timeout >= 0)
            st->set_idle_timeout(static_cast<std::uint32_t>(c.timeout));
        mng.send_idlmntr_settings_update(config);
        const auto got = rec.of_type<pp::idlmntr_settings_upd_t>(301);
        EXPECT_EQ(c.sent ? 1u : 0u, got.size()) << c.what;
        for (const auto& x : rec.sent)
            EXPECT_EQ(4, x.sid) << c.what;
        // An update with the state alone must not carry a timeout, or the monitor would take over
        // a value that nobody set.
        if (!got.empty() && c.state == 0) {
            EXPECT_TRUE(got[0].has_state() && !got[0].has_idle_timeout()) << c.what;
        }
        if (!got.empty() && c.timeout >= 0) {
            EXPECT_EQ(static_cast<std::uint32_t>(c.timeout), got[0].idle_timeout()) << c.what;
        }
    }
}

TEST_F(replies_fixture_t, flow_updates_wait_for_a_signed_in_console)
{
    // Console 7 is not signed in from SetUp, so after this loop no console can receive the update.
    for (int sid : {3, 5, 9})
        mng.registry.cli_sessions[static_cast<std::uint32_t>(sid)]->signed_in = false;
    std::vector<pd::flow_action_t> flows(2);
    flows[1].mutable_info()->set_app_id(7);
    mng.send_flow_list_update(flows);
    EXPECT_TRUE(rec.sends().empty());

    mng.registry.cli_sessions[7]->signed_in = true;
    mng.send_flow_list_update(flows);
    EXPECT_EQ((strings{"7:132"}), rec.sends());
    const auto got = rec.of_type<pp::flow_list_update_t>(132);
    // One update, not two: what was offered while nobody was signed in has not been kept and
    // delivered on sign-in.
    ASSERT_EQ(1u, got.size());
    ASSERT_EQ(2, got[0].actions_size());
    EXPECT_EQ(7u, got[0].actions(1).info().app_id());
}

// Providers may finish after the requester is gone. The shared pointer keeps the old session
// object usable here, although the registry no longer knows it.
TEST_F(replies_fixture_t, a_completion_for_a_console_that_left_sends_nothing)
{
    auto gone = s[5];
    mng.registry.cli_sessions.erase(5);
    std::vector<pd::hostname_data_t> hosts(2);
    mng.send_hostname_data_reply(gone, 1, hosts);
    std::vector<pd::protocol_t> protocols(1);
    mng.send_proto_info_update(gone, protocols);
    EXPECT_TRUE(rec.sends().empty());
    // The same id on a new session is not the requester.
    add(5, network_mng_t::console_kind, true);
    // Session id 5 is registered again, but with another session object. The requester has to be
    // matched by the object, because a match by id would hand the answer to a stranger.
    mng.send_hostname_data_reply(gone, 1, hosts);
    EXPECT_TRUE(rec.sends().empty());
}

// Every type a client sends has its handler; replies, updates and the types
// both ends handle in the session layer have none.
TEST(handler_table, every_packet_type_a_client_sends_has_a_handler)
{
    int handled = 0;
    for (const auto& e : libpkt::types::all_pkt_types()) {
        SCOPED_TRACE(std::string(e.name));
        // The comparison works both ways: it catches a client packet without a handler and also a
        // handler for a type that clients do not send.
        const bool from_client = e.direction == libpkt::types::direction_e::client_to_service_k;
        EXPECT_EQ(from_client, network_mng_t::has_handler(e.type));
        handled += network_mng_t::has_handler(e.type);
    }
    // Agrees with the table in the next test: its 20 types and the two sign-in messages skipped
    // there. A new client packet changes this number and that table.
    EXPECT_EQ(22, handled);
}

// Every packet type from a signed-in console, as a filled message of its class:
// each request reaches the provider that owns its data, every other type
// reaches none and is not answered here.
TEST_F(replies_fixture_t, every_packet_type_reaches_its_provider_or_none)
{
    namespace pt = libpkt::types;
    // Packet type to the provider slots it must call, in calling order; clearing data is the one
    // request here that calls three.
    const std::map<int, strings> owners = {
        {100, {"request_app_list"}},
        {103, {"post_app_modify"}},
        {110, {"select_traffic"}},
        {120, {"select_hosts"}},
        {130, {"post_flows_info_request"}},
        {140, {"select_alerts"}},
        {143, {"apply_alert_actions"}},
        {150, {"select_handlers"}},
        {153, {"post_handler_update"}},
        {160, {"select_modifiers"}},
        {163, {"process_modifier"}},
        {180, {"get_service_settings"}},
        {183, {"modify_service_settings"}},
        {190, {"post_filter_info_request"}},
        {193, {"post_filter_update_request"}},
        {200, {"post_rules_list_request"}},
        {203, {"post_rules_update_request"}},
        {210, {"delete_traffic", "delete_alerts_before", "delete_modifiers"}},
        {230, {"post_network_info_request"}},
        {300, {"set_terminal_idle"}},
    };
    strings called;
    mng.set_providers(quiet_providers([&](const char* slot) { called.push_back(slot); }));
    int walked = 0;
    for (const auto& e : pt::all_pkt_types()) {
        // The sign-in messages have tests of their own.
        if (e.type == pt::auth_by_cookie_request_k || e.type == pt::session_auth_invite_reply_k)
            continue;
        SCOPED_TRACE(std::string(e.name));
        std::shared_ptr<google::protobuf::MessageLite> msg = pt::new_message(e.type);
        // Filled messages matter because a modify request with nothing in it is answered on the
        // spot and would not reach its provider.
        ASSERT_TRUE(libpkt::testing::fill_sample(*msg));
        // The provider is asked for incognito modifiers; the other type tried in this file is
        // answered without it, so the filled-in type is overridden.
        if (auto* m = dynamic_cast<pp::traffic_modifiers_update_request_t*>(msg.get()))
            m->mutable_modifier()->set_type(pd::traffic_modifier_t::incognito_k);
        called.clear();
        rec.clear();
        mng.on_packet(s[3], msg, e.type);
        const auto it = owners.find(static_cast<int>(e.type));
        EXPECT_EQ(it == owners.end() ? strings{} : it->second, called);
        // Only the requests answered at once send something from here.
        if (e.type != pt::traffic_modifiers_update_request_k && e.type != pt::clear_data_request_k) {
            EXPECT_TRUE(rec.sends().empty());
        }
        ++walked;
    }
    // Guards against a shortened walk. With the two types skipped above, the list of packet types
    // has 66 entries.
    EXPECT_EQ(64, walked);
}

TEST_F(replies_fixture_t, requests_that_change_nothing_are_still_answered)
{
    providers_t p = test::quiet_providers();
    int posted = 0;
    p.post_app_modify = [&](auto, auto&, const auto&) { ++posted; };
    p.post_rules_update_request = [&](auto, auto&, const auto&) { ++posted; };
    p.post_filter_update_request = [&](auto, auto&, const auto&) { ++posted; };
    p.delete_traffic = [&](auto) { ++posted; };
    mng.set_providers(p);
    // Takes the message by value so that it can set the request id. The id comes from the type:
    // 103 gives 40 + 3 = 43, and 210 gives 40.
    auto send = [&](int type, auto msg) {
        msg.set_request_id(40 + type % 10);
        mng.on_packet(s[3], std::make_shared<decltype(msg)>(msg), static_cast<libpkt::types::pkt_type_e>(type));
    };
    send(103, pp::app_list_modify_request_t());
    send(193, pp::filter_info_modify_request_t());
    send(203, pp::filter_rules_list_modify_request_t());
    send(210, pp::clear_data_request_t());
    EXPECT_EQ(0, posted);
    // One reply per request, to the requester alone: consoles 5 and 9 hear nothing, since there is
    // no change to announce.
    EXPECT_EQ((strings{"3:104", "3:194", "3:204", "3:211"}), rec.sends());
    EXPECT_EQ(43u, rec.of_type<pp::app_list_modify_reply_t>(104).at(0).request_id());
}

// The order is the reverse of a modify request: the requester is answered first, then the other
// consoles are told, and the providers come last.
TEST_F(replies_fixture_t, clear_data_answers_and_announces_before_the_deletions)
{
    providers_t p = test::quiet_providers();
    strings order;
    p.delete_traffic = [&](std::int64_t t) {
        // Notes how many packets were out when the first deletion began. The expected 3 is the
        // reply and the two announcements.
        order.push_back("traffic " + std::to_string(t) + " " + std::to_string(rec.sends().size()));
    };
    p.delete_alerts_before = [&](std::int64_t t) { order.push_back("alerts " + std::to_string(t)); };
    p.delete_modifiers = [&](std::int64_t t) { order.push_back("modifiers " + std::to_string(t)); };
    mng.set_providers(p);
    pp::clear_data_request_t m;
    m.set_request_id(1);
    // Larger than 2147483647, so the time would turn negative if it passed through a signed 32-bit
    // value on its way to the providers.
    m.set_clear_before(4000000000u);
    mng.on_packet(s[5], std::make_shared<pp::clear_data_request_t>(m), libpkt::types::clear_data_request_k);
    EXPECT_EQ((strings{"5:211", "3:212", "9:212"}), rec.sends());
    EXPECT_EQ((strings{"traffic 4000000000 3", "alerts 4000000000", "modifiers 4000000000"}), order);
}

TEST_F(replies_fixture_t, modifier_updates_of_other_types_answer_with_two_empty_modifiers)
{
    providers_t p = test::quiet_providers();
    int asked = 0;
    // Fills in a start time, so that a provider called by mistake would show up in the reply as
    // well as in the counter.
    p.process_modifier = [&](const auto&, pd::traffic_modifier_t& r1, pd::traffic_modifier_t&) {
        ++asked;
        r1.set_start(10);
        r1.set_type(pd::traffic_modifier_t::idle_k);
    };
    mng.set_providers(p);
    pp::traffic_modifiers_update_request_t m;
    m.set_request_id(8);
    m.mutable_modifier()->set_type(pd::traffic_modifier_t::idle_k);
    mng.on_packet(s[3], std::make_shared<pp::traffic_modifiers_update_request_t>(m),
                  libpkt::types::traffic_modifiers_update_request_k);
    EXPECT_EQ(0, asked);
    EXPECT_EQ((strings{"3:164"}), rec.sends());
    const auto r = rec.of_type<pp::traffic_modifiers_update_reply_t>(164).at(0);
    EXPECT_EQ(8u, r.request_id());
    EXPECT_FALSE(r.applied().has_start());

    rec.clear();
    m.mutable_modifier()->set_type(pd::traffic_modifier_t::incognito_k);
    mng.on_packet(s[3], std::make_shared<pp::traffic_modifiers_update_request_t>(m),
                  libpkt::types::traffic_modifiers_update_request_k);
    // The incognito type is handed to the provider once, and its result is announced to consoles 5
    // and 9 before the requester gets its reply.
    EXPECT_EQ(1, asked);
    EXPECT_EQ((strings{"5:162", "9:162", "3:164"}), rec.sends());
}

}  // namespace
}  // namespace zorvane::service::manager::test
