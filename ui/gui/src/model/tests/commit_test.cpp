// Commits put the exact messages on the sink.
#include "alert_settings_data.h"
#include "firewall_data.h"
#include "service_settings_data.h"
#include "wire.h"

#include <libcore/time/clock.h>
#include <libpkt/proto/alerts/settings/settings.pb.h>

#include <gtest/gtest.h>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

namespace {

// Each test gets a fresh wire::Signed, since GoogleTest builds a new fixture per test. The tests
// share one cycle: feed() plays a packet of the service, a store is edited, commit() collects what
// reached the sink, and the bytes are compared.
class Commit : public ::testing::Test {
protected:
    wire::Signed s;

    // Plays a 191 with both state and mode, which gives later edits a known mode to be compared
    // with. An ASSERT in a void helper ends the helper alone, so a failed feed is recorded and the
    // calling test still runs on.
    void firewallReported(pd::filter_info_t_states_e state, pd::filter_info_t_modes_e mode)
    {
        pp::filter_info_reply_t r;
        r.mutable_info()->set_state(state);
        r.mutable_info()->set_mode(mode);
        ASSERT_TRUE(s.feed(191, r));
    }
    // Tests call this several times and count from zero each time, so it relies on sent() handing
    // over the recorded packets and starting afresh.
    std::vector<CRecordingSink::Sent> commit()
    {
        s.proxy->commitChanges();
        return s.sent();
    }
};

TEST_F(Commit, NothingPendingSendsOnlyTheRuleList)
{
    const auto sent = commit();
    // In a session the rule list goes out on a commit even without actions, as a message of no
    // bytes. The counts below therefore read as the expected changes plus one.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 203u);
    EXPECT_EQ(sent[0].bytes, "");
}

TEST_F(Commit, SwitchingTheFirewallOffSendsModeOneAndNoState)
{
    firewallReported(pd::filter_info_t::fw_enabled_k, pd::filter_info_t::mode_click_to_block_k);
    // Off is a mode of its own here: the edit becomes mode_off_k, so the request names a mode and
    // leaves the state unset.
    s.proxy->firewall()->setEnabled(false, 0);
    const auto sent = commit();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, 193u);
    const auto req = wire::parse<pp::filter_info_modify_request_t>(sent[0].bytes);
    // The proxy is new in this test, so its first request carries the number 1.
    EXPECT_EQ(req.request_id(), 1u);
    EXPECT_EQ(req.action().action(), pd::filter_action_t::update_k);
    EXPECT_FALSE(req.action().info().has_state());
    ASSERT_TRUE(req.action().info().has_mode());
    EXPECT_EQ(req.action().info().mode(), pd::filter_info_t::mode_off_k);
    // The firewall change goes before the rule list; tests that read sent[0] as the change depend
    // on this order.
    EXPECT_EQ(sent[1].type, 203u);
}

TEST_F(Commit, PendingModeIsTheDifferenceFromTheReportedMode)
{
    firewallReported(pd::filter_info_t::fw_enabled_k, pd::filter_info_t::mode_click_to_block_k);
    auto* fw = s.proxy->firewall();
    // Two edits before one commit: 2 is reported, 3 and then 4 are picked, and one 193 with 4 goes
    // out. The 3 leaves no trace.
    fw->setMode(3, true);
    fw->setMode(4, true);
    auto sent = commit();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(wire::parse<pp::filter_info_modify_request_t>(sent[0].bytes).action().info().mode(), 4);

    // Reporting mode 2 again sets the baseline for the second half. Picking 3 and then 2 ends
    // where the service already is, so the difference is gone and the commit holds just the rule
    // list.
    firewallReported(pd::filter_info_t::fw_enabled_k, pd::filter_info_t::mode_click_to_block_k);
    fw->setMode(3, true);
    fw->setMode(2, true);
    sent = commit();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 203u);
}

// The service answers a 193 as it does: a modify reply with only the mode and an
// update with only the state.
TEST_F(Commit, PartialReportsSendNoChangeAgain)
{
    // Time passes by step() in milliseconds, so ten commits a second apart need no real waiting.
    zorvane::libcore::clock::manual_clock_t clock;
    firewallReported(pd::filter_info_t::fw_enabled_k, pd::filter_info_t::mode_click_to_block_k);
    auto* fw = s.proxy->firewall();
    // Every change below is sent as a mode, which the reply carries alone.
    const auto answer = [&](const pp::filter_info_modify_request_t& req) {
        pp::filter_info_modify_reply_t reply;
        reply.mutable_applied()->mutable_info()->set_mode(req.action().info().mode());
        ASSERT_TRUE(s.feed(194, reply));
        // Neither packet is a full report. A store that took the absent mode or state for its
        // default value would see a difference from the user's choice and send a second 193 at the
        // next commit.
        pp::filter_info_update_t update;
        update.mutable_action()->mutable_info()->set_state(pd::filter_info_t::fw_enabled_k);
        ASSERT_TRUE(s.feed(192, update));
    };
    std::vector<int> modesSent;
    // One commit a second for 10 s; the user picks mode 3 at 2 s and mode 4 at 6 s.
    for (int second = 0; second < 10; ++second) {
        clock.step(1000);
        if (second == 2)
            fw->setMode(3, true);
        if (second == 6)
            fw->setMode(4, true);
        for (const auto& m : commit()) {
            // The rule list comes with each of these commits and says nothing about the mode.
            if (m.type != 193u)
                continue;
            const auto req = wire::parse<pp::filter_info_modify_request_t>(m.bytes);
            // The -1 stands for a request without a mode, so a stray one shows up in the compared
            // list instead of passing unseen.
            modesSent.push_back(req.action().info().has_mode() ? req.action().info().mode() : -1);
            answer(req);
        }
    }
    // Ten commits give two requests, at seconds 2 and 6. A repeat at second 3, after the partial
    // answers to the first, would make the list 3, 3, 4.
    EXPECT_EQ(modesSent, (std::vector<int>{3, 4}));
    EXPECT_EQ(fw->mode(), 4);
    EXPECT_TRUE(fw->isEnabled());

    // Switching off and on again, with the same answers: one 193 each.
    modesSent.clear();
    // The store enters this loop with mode 4 from the one above. Off at second 1 is sent as mode
    // 1; at second 5 picking mode 2 switches the firewall on again, with no separate enabling
    // call.
    for (int second = 0; second < 10; ++second) {
        clock.step(1000);
        if (second == 1)
            fw->setEnabled(false, 0);
        if (second == 5)
            fw->setMode(2, true);
        for (const auto& m : commit()) {
            if (m.type != 193u)
                continue;
            const auto req = wire::parse<pp::filter_info_modify_request_t>(m.bytes);
            modesSent.push_back(req.action().info().has_mode() ? req.action().info().mode() : -1);
            answer(req);
        }
    }
    EXPECT_EQ(modesSent, (std::vector<int>{1, 2}));
}

// A refused mode leaves the service's mode in the store even when the last report held
// only the state (as the service's update after an accepted change does); it is told
// once and not sent again.
TEST_F(Commit, ARefusedModeFallsBackToTheReportedOne)
{
    firewallReported(pd::filter_info_t::fw_enabled_k, pd::filter_info_t::mode_click_to_block_k);
    // After this update the latest packet has no mode, so the 2 to fall back on has to be
    // remembered from the 191.
    pp::filter_info_update_t update;
    update.mutable_action()->mutable_info()->set_state(pd::filter_info_t::fw_enabled_k);
    ASSERT_TRUE(s.feed(192, update));
    auto* fw = s.proxy->firewall();
    fw->setMode(4, true);
    auto sent = commit();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].type, 193u);
    pp::filter_info_modify_reply_t reply;
    // The refusal repeats the asked mode in failed() and adds the error; applied() stays unset,
    // which is how this 194 differs from an accepted one.
    reply.mutable_failed()->mutable_info()->set_mode(pd::filter_info_t::mode_ask_to_connect_k);
    reply.mutable_failed()->set_error(pd::filter_action_t::event_log_off_k);
    ASSERT_TRUE(s.feed(194, reply));
    // The pending 4 is dropped and the reported 2 shows again. The refusal names no state, so the
    // firewall still counts as enabled.
    EXPECT_EQ(fw->mode(), 2);
    EXPECT_TRUE(fw->isEnabled());
    EXPECT_TRUE(fw->hasEventLogError());
    std::int32_t mode = 0, error = 0;
    // Taking the refusal empties it: the first call fills in mode 4 and error 1 and returns true,
    // the second returns false. A caller that polls thus gets one message per refusal.
    ASSERT_TRUE(fw->takeRefusedMode(&mode, &error));
    EXPECT_EQ(mode, 4);
    EXPECT_EQ(error, 1);
    EXPECT_FALSE(fw->takeRefusedMode(&mode, &error));
    // The refused 4 must not stay pending, or each further commit would ask for it again and be
    // refused again.
    sent = commit();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 203u);
}

TEST_F(Commit, BlockThenUnblockSendsAnEmptyRuleList)
{
    auto* fw = s.proxy->firewall();
    // No rule for application 42 was reported, so the block exists as a pending addition alone.
    // Taking it back before the commit cancels that addition; there is no stored rule whose
    // removal would have to be sent.
    fw->setAppBlocked(42, true);
    EXPECT_TRUE(fw->isAppBlocked(42));
    fw->setAppBlocked(42, false);
    EXPECT_FALSE(fw->isAppBlocked(42));
    const auto sent = commit();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 203u);
    EXPECT_EQ(sent[0].bytes, "");
}

TEST_F(Commit, UnblockingAStoredRuleSendsItsRemovalOnce)
{
    pp::filter_rules_list_reply_t r;
    auto* rule = r.add_rules();
    // The id comes with the service's own rule. It is what the removal request names later, as the
    // application id alone does not say which stored rule is meant.
    rule->set_id(77);
    rule->set_type(pd::filter_rule_t::app_k);
    rule->mutable_app_rule()->set_app_id(42);
    ASSERT_TRUE(s.feed(201, r));
    auto* fw = s.proxy->firewall();
    // A stored rule of type app_k for application 42 counts as a block, without a local edit.
    EXPECT_TRUE(fw->isAppBlocked(42));
    fw->setAppBlocked(42, false);
    // The local view follows the edit before the removal is sent or answered.
    EXPECT_FALSE(fw->isAppBlocked(42));
    auto sent = commit();
    ASSERT_EQ(sent.size(), 1u);
    const auto req = wire::parse<pp::filter_rules_list_modify_request_t>(sent[0].bytes);
    ASSERT_EQ(req.actions_size(), 1);
    EXPECT_EQ(req.actions(0).action(), pd::filter_rule_action_t::remove_k);
    EXPECT_EQ(req.actions(0).rule().id(), 77u);
    // No reply was fed in between: sending the removal is enough to take it off the pending list,
    // so the next rule list is empty.
    sent = commit();
    EXPECT_EQ(sent.at(0).bytes, "");
}

TEST_F(Commit, AnAddressListEditSendsOnlyThatField)
{
    // Three fields are reported so that an edit of one can show the other two staying out of the
    // request.
    pp::service_settings_reply_t r;
    r.mutable_settings()->set_idle_state(pd::ctrl_service_settings_t::enabled_k);
    r.mutable_settings()->set_idle_timeout(300);
    *r.mutable_settings()->mutable_white_list()->add_addrs() = wire::v4("10.0.0.1");
    ASSERT_TRUE(s.feed(181, r));
    auto* ss = s.proxy->serviceSettings();
    ss->setIdleState(true);  // unchanged
    ss->setMainPort(0);      // ignored
    pd::ctrl_service_settings_t_addrs_list_t list;
    *list.add_addrs() = wire::v4("10.0.0.2");
    ss->setAllowedAddresses(list);
    const auto sent = commit();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, 183u);
    pp::service_settings_modify_request_t want;
    *want.mutable_settings()->mutable_white_list() = list;
    // Comparing the whole serialized message shows that no other field went along: an idle state
    // or timeout sent again would add bytes.
    EXPECT_EQ(sent[0].bytes, want.SerializeAsString());
    // The local view shows the new list at once, replaced, not appended.
    EXPECT_EQ(ss->current().white_list().addrs_size(), 1);
    EXPECT_EQ(ss->current().white_list().addrs(0).ipv4(), list.addrs(0).ipv4());
}

TEST_F(Commit, EditsBeforeTheFirstReplyAreKeptAndTheDigestDoesNotStay)
{
    auto* ss = s.proxy->serviceSettings();
    // No 181 has come yet, so there are no reported settings to compare the edits with. They have
    // to wait in the store, and the commit below leaves them out.
    ss->setRemoteAccess(true);
    ss->setPasswordDigest(hashRemoteAccessPassword(QStringLiteral("secret")));
    EXPECT_EQ(commit().size(), 1u);  // the rule list only
    pp::service_settings_reply_t r;
    // The reply says disabled while the waiting edit says enabled. The edit has to survive the
    // reply and then count as a difference from it.
    r.mutable_settings()->set_remote_access(pd::ctrl_service_settings_t::disabled_k);
    ASSERT_TRUE(s.feed(181, r));
    const auto sent = commit();
    ASSERT_EQ(sent.size(), 2u);
    const auto req = wire::parse<pp::service_settings_modify_request_t>(sent[0].bytes);
    EXPECT_EQ(req.settings().remote_access(), pd::ctrl_service_settings_t::enabled_k);
    EXPECT_EQ(req.settings().password().size(), 20u);
    // The two edits end differently once sent: remote access stays in the local view as enabled,
    // while the digest is dropped from it. Nothing is left pending, so the digest is not sent a
    // second time.
    EXPECT_FALSE(ss->current().has_password());
    EXPECT_FALSE(ss->hasChanges());
    EXPECT_EQ(ss->current().remote_access(), pd::ctrl_service_settings_t::enabled_k);
}

TEST_F(Commit, ANewPasswordGoesAsScramKeysToAServiceThatKeepsThemAndNeverStays)
{
    auto* ss = s.proxy->serviceSettings();
    pp::service_settings_reply_t r;
    r.mutable_settings()->set_remote_access(pd::ctrl_service_settings_t::enabled_k);
    ASSERT_TRUE(s.feed(181, r));
    struct case_t {
        const char* what;
        bool scram;
    } cases[] = {{"a service of an earlier build: the digest", false}, {"a service of this build: the keys", true}};
    // Both cases run on the same store, so the second also shows that the first left no password
    // pending: a left-over digest would appear beside the keys.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ss->setKeepsScramCredentials(c.scram);
        // The store gets the plain text and picks the form by setKeepsScramCredentials(), which
        // therefore has to be set before the password here.
        ss->setPassword(QStringLiteral("right horse"));
        const auto sent = commit();
        ASSERT_EQ(sent.size(), 2u);
        const auto req = wire::parse<pp::service_settings_modify_request_t>(sent[0].bytes);
        // The search runs over the raw bytes, so the plain text would be found in whichever field
        // it stood.
        EXPECT_EQ(sent[0].bytes.find("right horse"), std::string::npos);
        if (c.scram) {
            // Exactly one of the two forms may be present in a request; each branch checks that
            // the other is absent.
            EXPECT_FALSE(req.settings().has_password());
            const auto& k = req.settings().password_scram();
            EXPECT_GE(k.iterations(), 100000u);
            // SCRAM keys depend on their salt, so the test checks sizes and a lower bound for the
            // iterations, not fixed bytes.
            EXPECT_EQ(k.salt().size(), 32u);
            EXPECT_EQ(k.stored_key().size(), 32u);
            EXPECT_EQ(k.server_key().size(), 32u);
        } else {
            EXPECT_FALSE(req.settings().has_password_scram());
            // The digest is the same for the same password, so it can be computed again and
            // compared whole.
            EXPECT_EQ(req.settings().password(), hashRemoteAccessPassword(QStringLiteral("right horse")));
        }
        EXPECT_FALSE(ss->current().has_password());
        EXPECT_FALSE(ss->current().has_password_scram());
    }
    // Empty clears the password, whatever the service keeps.
    ss->setPassword(QString());
    // The last case left the store set to SCRAM keys, yet clearing goes through the password
    // field. Its presence is what tells clearing from no change at all, hence the check on
    // has_password().
    const auto cleared = wire::parse<pp::service_settings_modify_request_t>(commit().at(0).bytes);
    EXPECT_TRUE(cleared.settings().has_password());
}

TEST_F(Commit, AnAlertToggleSends153)
{
    pp::alert_handlers_reply_t r;
    // Handlers 4 and 8 are reported as on, with their tray state on. Handler 5 is left out on
    // purpose, for the edit of an unknown entry below.
    for (int id : {4, 8}) {
        auto* h = r.add_handlers();
        h->set_id(static_cast<pd::alert_handler_t_handlers_e>(id));
        h->set_state(pd::alert_handler_t::state_on_k);
        h->set_tray_state(pd::alert_handler_t::state_on_k);
    }
    ASSERT_TRUE(s.feed(151, r));
    auto* as = s.proxy->alertSettings();
    EXPECT_FALSE(as->allHandlersDisabled());
    as->setEnabled(4, false);
    as->setEnabled(5, true);  // a new entry already counts as enabled: nothing
    // A reply does not overwrite a pending change of another handler.
    ASSERT_TRUE(s.feed(151, r));
    // The second reply says again that handler 4 is on; the pending off must win until it has been
    // sent.
    EXPECT_FALSE(as->isEnabled(4));
    const auto sent = commit();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, 153u);
    // One action is expected, for handler 4. Handler 8 was not edited and handler 5 did not
    // change. The tray state goes along with its reported value although only the state was
    // switched.
    pp::alert_handlers_modify_request_t want;
    auto* a = want.add_actions();
    a->set_action(pd::alert_handler_action_t::action_update_handler_k);
    a->mutable_handler()->set_id(pd::alert_handler_t::hid_device_list_mntr_k);
    a->mutable_handler()->set_state(pd::alert_handler_t::state_off_k);
    a->mutable_handler()->set_tray_state(pd::alert_handler_t::state_on_k);
    EXPECT_EQ(sent[0].bytes, want.SerializeAsString());

    // Settings equal to the stored ones mark nothing.
    as->setOverallTrafficSettings(as->overallTrafficSettings());
    // The change of handler 4 went out with the commit before, so the rule list alone is left.
    EXPECT_EQ(commit().size(), 1u);
}

TEST_F(Commit, WithoutASessionNothingIsSentAndChangesWait)
{
    // With the session closed a commit records nothing, not even the rule list that commits in a
    // session send. The edit is made now and has to wait.
    s.proxy->onSessionClosed();
    s.proxy->alertSettings()->setEnabled(4, false);
    s.proxy->commitChanges();
    EXPECT_TRUE(s.sent().empty());
    s.proxy->onSessionStarted(s.sink);
    // Called to empty the record: whatever the session start put on the sink would otherwise be
    // counted with the commit below.
    s.sent();
    const auto sent = commit();
    // Handler 4 was not reported in this test. A new entry counts as enabled, so switching it off
    // is a change, and it outlives the time without a session.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, 153u);
}

}  // namespace
