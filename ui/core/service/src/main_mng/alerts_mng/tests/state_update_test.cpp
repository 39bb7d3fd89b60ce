// Clients' handler changes: applied and refused lists, the engine's alerts
// about them, the stored rows, and the reply and update to the clients.
#include <main_mng/alerts_mng/clients/handler_requests.h>
#include <main_mng/alerts_mng/tests/support/probe_handler.h>
#include <main_mng/alerts_mng/tests/support/recording_storage.h>

#include <libpkt/parse_peer.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/types/pkt_type.h>

#include <gtest/gtest.h>

namespace zorvane::service::manager::alerts::testing {
namespace {

namespace pd = libpkt::data;

// A state or tray state of 0 and null settings leave the field unset, so `action(1, 9)` carries no
// settings at all while `action(1, 9, 0, 0, "")` carries settings that are present but empty. Kind
// 1 addresses the one handler named by `id`; kind 2 sets the common state of all handlers.
pd::alert_handler_action_t action(int kind, int id, int state = 0, int tray = 0, const char* settings = nullptr)
{
    pd::alert_handler_action_t a;
    a.set_action(static_cast<pd::alert_handler_action_t_action_e>(kind));
    auto* h = a.mutable_handler();
    h->set_id(static_cast<pd::alert_handler_t_handlers_e>(id));
    if (state)
        h->set_state(static_cast<pd::alert_handler_t_state_e>(state));
    if (tray)
        h->set_tray_state(static_cast<pd::alert_handler_t_state_e>(tray));
    if (settings)
        h->set_settings(settings);
    return a;
}

// Prints only the fields that are present, so a comparison also catches a field that is set or
// missing by mistake: "a1 id7 s1" means no tray state and no settings, and "a2 s0" means a state
// that is present with the value 0.
std::string text(const pd::alert_handler_action_t& a)
{
    const auto& h = a.handler();
    std::string s = "a" + std::to_string(a.action());
    if (h.has_id())
        s += " id" + std::to_string(h.id());
    if (h.has_state())
        s += " s" + std::to_string(h.state());
    if (h.has_tray_state())
        s += " t" + std::to_string(h.tray_state());
    if (h.has_settings())
        s += " [" + h.settings() + "]";
    return s;
}

std::vector<std::string> texts(const events::handler_actions_t& list)
{
    std::vector<std::string> out;
    for (const auto& a : list)
        out.push_back(text(a));
    return out;
}

// An engine with probe handlers 1, 7 and 9, which come up in state 2 with the settings "mode=1".
// The expected values in the tests build on this start: asking for state 2 changes nothing, asking
// for state 1 does.
struct updater_t {
    updater_t()
        : e(std::make_shared<recording_storage_t>(),
            {make_probe(1, 0, log), make_probe(7, 0, log), make_probe(9, 0, log)})
    {
        e.run_up();
        // Drops whatever bringing the engine up stored, so that the calls counted later belong to
        // the change under test alone.
        e.storage->settings_calls.clear();
    }
    // Posts the actions and runs the engine; returns whether the completion ran.
    bool apply(std::vector<pd::alert_handler_action_t> list)
    {
        bool called = false;
        // The call empties `list`. The two result lists arrive as references, so they are turned
        // into text inside the callback and the tests compare these copies afterwards.
        e.mng.post_state_update(42, list, [&](std::uint32_t value, auto& a, auto& r) {
            EXPECT_EQ(value, 42u);
            applied = texts(a);
            refused = texts(r);
            called = true;
        });
        e.pass();
        return called;
    }
    // Has to stay declared before `e`: members are initialised in the order of declaration, and
    // the constructor passes this pointer to the probes while it builds the engine.
    std::shared_ptr<probe_log_t> log = std::make_shared<probe_log_t>();
    engine_t e;
    std::vector<std::string> applied;
    std::vector<std::string> refused;
};

struct update_fixture : ::testing::Test, updater_t {};

using strings = std::vector<std::string>;

TEST_F(update_fixture, single_changes)
{
    struct case_t {
        const char* name;
        pd::alert_handler_action_t request;
        strings applied;
        strings refused;
        // In the changes value, 1 marks the state and 2 the tray state or the settings. "7 1 1" is
        // handler 7 now in state 1; "7 2 0" is a tray change, where the 0 is just the default of a
        // state field that is not set.
        std::string alert;   // "id changes state" of alert 100, empty for none
        // Unchanged parts are handed to the storage as 0 or as empty settings, so "7 0 1 []"
        // stores tray state 1 and leaves the state and settings of the row as they are.
        std::string stored;  // "id state tray [settings]", empty for none
    };
    // A refused entry is not a copy of the request. An id without a handler comes back alone,
    // without the state asked for, and a common state of 0 comes back with its state field set
    // although the request left it unset.
    const case_t cases[] = {
        {"state changed", action(1, 7, 1), {"a1 id7 s1"}, {}, "7 1 1", "7 1 0 []"},
        {"state equal to the current one", action(1, 7, 2), {}, {}, "", ""},
        {"tray state changed", action(1, 7, 0, 1), {"a1 id7 t1"}, {}, "7 2 0", "7 0 1 []"},
        {"state and tray of 0 leave both", action(1, 7, 0, 0), {}, {}, "", ""},
        {"settings applied", action(1, 9, 0, 0, "mode=2"), {"a1 id9 [mode=2]"}, {}, "9 2 0", "9 0 0 [mode=2]"},
        {"settings refused", action(1, 9, 0, 0, "!x"), {}, {"a1 id9 [!x]"}, "", ""},
        {"empty settings", action(1, 9, 0, 0, ""), {}, {}, "", ""},
        {"unknown id 0", action(1, 0, 1), {}, {"a1 id0"}, "", ""},
        {"no handler behind 100", action(1, 100, 1), {}, {"a1 id100"}, "", ""},
        {"no handler behind 101", action(1, 101, 1), {}, {"a1 id101"}, "", ""},
        {"common state 0", action(2, 0, 0), {}, {"a2 s0"}, "", ""},
        {"common state equal to every handler's", action(2, 0, 2), {}, {}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh engine, because an applied change stays in it: after the first
        // case handler 7 would be in state 1, and the second case, which asks for state 2, would
        // become a real change.
        updater_t f;
        ASSERT_TRUE(f.apply({c.request}));
        EXPECT_EQ(f.applied, c.applied);
        EXPECT_EQ(f.refused, c.refused);
        const auto alerts = payloads_of<libpkt::alerts::alert_handler_update_mntr_t>(*f.e.storage, 100);
        if (c.alert.empty()) {
            // Checks the whole recording and not just id 100, so a stray alert of another id fails
            // the case too.
            EXPECT_TRUE(f.e.storage->alerts.empty());
        } else {
            ASSERT_EQ(alerts.size(), 1u);
            const auto& p = alerts[0];
            EXPECT_EQ(std::to_string(p.id()) + " " + std::to_string(p.changes()) + " " + std::to_string(p.state()),
                      c.alert);
            EXPECT_EQ(p.has_state(), (p.changes() & 1) != 0);
            EXPECT_EQ(f.e.storage->alerts[0].alert.importance().value(), 5u);
        }
        if (c.stored.empty()) {
            EXPECT_TRUE(f.e.storage->settings_calls.empty());
        } else {
            ASSERT_EQ(f.e.storage->settings_calls.size(), 1u);
            const auto& s = f.e.storage->settings_calls[0];
            EXPECT_EQ(std::to_string(s.id) + " " + std::to_string(s.state) + " " + std::to_string(s.tray_state) + " [" +
                          s.settings + "]",
                      c.stored);
        }
    }
}

TEST_F(update_fixture, a_state_change_turns_the_handlers_alerts_off)
{
    ASSERT_TRUE(apply({action(1, 1, 1)}));
    // The new state has to reach the row, as that is what an engine started later on the same
    // storage reads.
    EXPECT_EQ(e.storage->rows.at(1).handler().state(), 1);
    // Alert 100 itself was raised although its row says nothing of it.
    EXPECT_EQ(payloads_of<libpkt::alerts::alert_handler_update_mntr_t>(*e.storage, 100).size(), 1u);
}

TEST_F(update_fixture, common_state_disables_all_and_survives_a_restart)
{
    ASSERT_TRUE(apply({action(2, 0, 1)}));
    // One entry without an id stands for the whole change; the handlers it switches are not listed
    // one by one.
    EXPECT_EQ(applied, strings{"a2 s1"});
    const auto common = payloads_of<libpkt::alerts::alert_handlers_common_state_mntr_t>(*e.storage, 101);
    ASSERT_EQ(common.size(), 1u);
    EXPECT_EQ(common[0].state(), 1);

    e.mng.stop();
    // Shares only the storage and the log with the first engine. Its handlers are new objects, so
    // a state of 1 in them comes from the rows stored before.
    engine_t again(e.storage, {make_probe(1, 0, log), make_probe(7, 0, log), make_probe(9, 0, log)});
    again.run_up();
    bool called = false;
    auto probe = [&](int id) {
        // Asks for the state the handler should already have. A handler that came back in state 2
        // would report the change as applied, and the empty list expected below would not be
        // empty.
        std::vector<pd::alert_handler_action_t> list{action(1, id, 1)};
        again.mng.post_state_update(1, list, [&](std::uint32_t, auto& a, auto&) {
            EXPECT_TRUE(a.empty()) << id;  // already off after the restart
            called = true;
        });
        again.pass();
    };
    for (int id : {1, 7, 9})
        probe(id);
    EXPECT_TRUE(called);
}

TEST_F(update_fixture, several_actions_keep_their_order_and_the_completion_comes_last)
{
    // The third action splits: its tray state is applied and its settings are refused. The common
    // state 2 at the end counts as a change only because the first action has put handler 7 in
    // state 1; on a fresh engine it would appear in neither list.
    ASSERT_TRUE(apply({action(1, 7, 1), action(1, 0, 2), action(1, 9, 0, 1, "!bad"), action(2, 0, 2)}));
    EXPECT_EQ(applied, (strings{"a1 id7 s1", "a1 id9 t1", "a2 s2"}));
    EXPECT_EQ(refused, (strings{"a1 id0", "a1 id9 [!bad]"}));
    EXPECT_EQ(e.storage->alerts.size(), 3u);  // two of 100, one of 101
}

TEST_F(update_fixture, an_empty_list_still_completes)
{
    EXPECT_TRUE(apply({}));
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(refused.empty());
}

TEST_F(update_fixture, after_stop_changes_are_refused_and_the_common_state_gives_nothing)
{
    e.mng.stop();
    // A stopped engine still runs the completion. The change to handler 7 is refused like one to
    // an id without a handler, while the common state shows up in neither list.
    ASSERT_TRUE(apply({action(1, 7, 1), action(2, 0, 1)}));
    EXPECT_EQ(refused, strings{"a1 id7"});
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(e.storage->alerts.empty());
}

TEST(alerts_state_update, a_request_made_while_loading_is_answered_after_creation)
{
    auto log = std::make_shared<probe_log_t>();
    engine_t e(std::make_shared<recording_storage_t>(), {make_probe(7, 0, log)});
    // Starts the engine without delivering the rows, so the request below arrives before there is
    // a handler to change.
    e.mng.start();
    bool called = false;
    std::vector<pd::alert_handler_action_t> list{action(1, 7, 1)};
    e.mng.post_state_update(5, list, [&](std::uint32_t, auto& a, auto&) {
        EXPECT_EQ(a.size(), 1u);
        called = true;
    });
    EXPECT_TRUE(list.empty());  // moved out
    e.pass();
    EXPECT_FALSE(called);
    e.storage->deliver_rows();
    // Delivering the rows is not enough: this pass still leaves the request waiting, and the next
    // one answers it. The applied list of one entry shows that the request was kept and then
    // carried out, not refused.
    e.pass();
    EXPECT_FALSE(called);
    e.pass();
    EXPECT_TRUE(called);
}

// Sends client requests through `handler_requests_t` to an engine with handlers 7 and 12. The
// order of the members matters: `e` is built with `log`, and `requests` with `e.mng` and `sink`.
struct request_fixture : ::testing::Test {
    request_fixture() : e(std::make_shared<recording_storage_t>(), {make_probe(7, 0, log), make_probe(12, 0, log)})
    {
        e.run_up();
    }
    void request(std::uint64_t session, const libpkt::proto::alert_handlers_modify_request_t& req)
    {
        // The answer is sent during the engine's pass, so `sink` is only worth checking after it.
        requests.on_modify_request(session, req);
        e.pass();
    }
    std::shared_ptr<probe_log_t> log = std::make_shared<probe_log_t>();
    engine_t e;
    std::shared_ptr<recording_sink_t> sink = std::make_shared<recording_sink_t>();
    handler_requests_t requests{e.mng, sink};
};

TEST_F(request_fixture, the_requester_gets_the_reply_and_every_console_the_update)
{
    libpkt::proto::alert_handlers_modify_request_t req;
    req.set_request_id(77);
    *req.add_actions() = action(1, 7, 1);
    *req.add_actions() = action(1, 100, 1);
    request(2, req);

    ASSERT_EQ(sink->sent.size(), 2u);
    EXPECT_EQ(sink->sent[0].session, 2u);
    EXPECT_EQ(sink->sent[0].type, libpkt::types::alert_handlers_modify_reply_k);
    libpkt::proto::alert_handlers_modify_reply_t reply;
    ASSERT_TRUE(reply.ParseFromString(sink->sent[0].bytes));
    EXPECT_EQ(reply.request_id(), 77u);
    ASSERT_EQ(reply.applied_size(), 1);
    EXPECT_EQ(text(reply.applied(0)), "a1 id7 s1");
    ASSERT_EQ(reply.rejected_size(), 1);
    EXPECT_EQ(text(reply.rejected(0)), "a1 id100");

    // Session 0 is how the sink records a message to every console. It comes after the reply and
    // holds the applied action only; the refused id 100 is known to the requester alone.
    EXPECT_EQ(sink->sent[1].session, 0u);
    EXPECT_EQ(sink->sent[1].type, libpkt::types::alert_handlers_update_k);
    libpkt::proto::alert_handlers_update_t update;
    ASSERT_TRUE(update.ParseFromString(sink->sent[1].bytes));
    ASSERT_EQ(update.actions_size(), 1);
    EXPECT_EQ(text(update.actions(0)), "a1 id7 s1");

    EXPECT_EQ(e.storage->rows.at(7).handler().state(), 1);
    EXPECT_EQ(payloads_of<libpkt::alerts::alert_handler_update_mntr_t>(*e.storage, 100).size(), 1u);
}

TEST_F(request_fixture, empty_and_unchanging_requests_get_a_reply_and_no_update)
{
    libpkt::proto::alert_handlers_modify_request_t empty;
    empty.set_request_id(1);
    request(1, empty);
    libpkt::proto::alert_handlers_modify_request_t same;
    same.set_request_id(2);
    *same.add_actions() = action(1, 7, 2);
    request(1, same);

    // Two messages for two requests leave no room for an update, and the loop checks that both are
    // replies, in the order of the requests.
    ASSERT_EQ(sink->sent.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        libpkt::proto::alert_handlers_modify_reply_t reply;
        ASSERT_TRUE(reply.ParseFromString(sink->sent[i].bytes));
        EXPECT_EQ(sink->sent[i].type, libpkt::types::alert_handlers_modify_reply_k);
        EXPECT_EQ(reply.request_id(), static_cast<std::uint32_t>(i + 1));
        EXPECT_EQ(reply.applied_size() + reply.rejected_size(), 0);
    }
}

TEST_F(request_fixture, a_requester_gone_meanwhile_gets_nothing_but_the_others_are_told)
{
    libpkt::proto::alert_handlers_modify_request_t req;
    *req.add_actions() = action(1, 12, 1);
    requests.on_modify_request(3, req);
    // Session 3 goes away between the request and the pass that answers it, so `send_to_session`
    // returns false and records nothing.
    sink->registered = {1, 2};
    e.pass();
    ASSERT_EQ(sink->sent.size(), 1u);
    EXPECT_EQ(sink->sent[0].type, libpkt::types::alert_handlers_update_k);
}

TEST_F(request_fixture, undeclared_ids_from_the_wire_are_refused_as_id_zero)
{
    // A request action naming handler 3 (and one naming 250): field 1 = 1, field 2 = { field 1 = id, field 2 = 1 }.
    libpkt::proto::alert_handlers_modify_request_t req;
    std::string wire = "\x08\x09";  // request id 9
    // Ids 3 and 127 each fit in one varint byte, which keeps the written lengths right: 4 bytes
    // for the handler and 8 for the action. An id of 128 or more takes two bytes and needs other
    // lengths.
    for (const char id : {'\x03', '\x7f'})
        wire += std::string("\x12\x08\x08\x01\x12\x04\x08", 7) + id + std::string("\x10\x01", 2);
    // Parsing must succeed and keep both actions, so that each undeclared id gets its own refusal
    // in the reply.
    ASSERT_TRUE(libpkt::parse_peer(req, wire));
    ASSERT_EQ(req.actions_size(), 2);
    request(1, req);
    // Just the reply: with nothing applied there is no update to the consoles.
    ASSERT_EQ(sink->sent.size(), 1u);
    libpkt::proto::alert_handlers_modify_reply_t reply;
    ASSERT_TRUE(reply.ParseFromString(sink->sent[0].bytes));
    ASSERT_EQ(reply.rejected_size(), 2);
    EXPECT_EQ(text(reply.rejected(0)), "a1 id0");
    EXPECT_EQ(text(reply.rejected(1)), "a1 id0");
    EXPECT_TRUE(e.storage->alerts.empty());
}

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
