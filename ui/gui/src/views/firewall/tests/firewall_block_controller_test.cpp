// The block controller on a firewall page over a store that the service's messages fill:
// blocked connections become ask cards, block-all icons or stay pending by the mode, and the
// answers reach the wire as rule changes on the next commit.
#include "tray_steps.h"

#include <firewall/ask_connect_widget.h>
#include <firewall/block_all_widget.h>
#include <firewall/firewall_drop_down_button.h>
#include <firewall/firewall_model.h>
#include <firewall/firewall_page.h>
#include "model_wait.h"
#include <firewall/firewall_tray_window.h>

#include "../../../model/tests/wire.h"
#include <controls/elided_label.h>
#include <shell/testing/gui_test.h>

#include <libcore/time/clock.h>
#include <libpkt/proto/network/network.pb.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>

#include <string>
#include <vector>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;
namespace clk = zorvane::libcore::clock;

namespace {

pd::application_t app(std::uint32_t id, const std::u16string& name)
{
    pd::application_t a;
    a.set_id(id);
    a.set_description(wire::utf16(name));
    // Taken from the clock, so the application was last seen a minute ago whenever the test runs.
    a.set_last_seen_timestamp(clk::wall_seconds() - 60);
    return a;
}

struct Blocked {
    std::uint32_t app;
    const char* remote;
    const char* country;  // "" for none in the report
};

// A service with curl (5, blocked by a rule), wget (10) and ssh (12), in the given mode.
struct Service {
    wire::Signed s;
    // The three messages fill the store as a service would at the start: the mode and state, the
    // applications, then the one rule. Only curl has a rule, so allowing it has something to
    // remove, while denying wget has to add one.
    explicit Service(pd::filter_info_t_modes_e mode, pd::filter_info_t_states_e state = pd::filter_info_t::fw_enabled_k)
    {
        pp::filter_info_reply_t fi;
        fi.mutable_info()->set_state(state);
        fi.mutable_info()->set_mode(mode);
        EXPECT_TRUE(s.feed(191, fi));
        pp::app_list_reply_t apps;
        *apps.add_apps() = app(5, u"curl");
        *apps.add_apps() = app(10, u"wget");
        *apps.add_apps() = app(12, u"ssh");
        EXPECT_TRUE(s.feed(101, apps));
        pp::filter_rules_list_reply_t rules;
        auto* rule = rules.add_rules();
        rule->set_id(77);
        rule->set_type(pd::filter_rule_t::app_k);
        rule->mutable_app_rule()->set_app_id(5);
        EXPECT_TRUE(s.feed(201, rules));
        // Reading the recorded messages also empties the record, so a test sees only what it
        // causes itself.
        s.sent();
    }
    // Sends all the connections in one message, in the order given, so that they reach the
    // controller in the same pass.
    void block(const std::vector<Blocked>& flows)
    {
        pp::blocked_flow_list_update_t m;
        for (const Blocked& b : flows) {
            auto* a = m.add_actions();
            a->set_action(pd::blocked_flow_action_t::blocked_k);
            a->mutable_info()->set_app_id(b.app);
            auto* remote = a->mutable_info()->mutable_flow()->mutable_remote();
            *remote->mutable_host()->mutable_addr() = wire::v4(b.remote);
            // Tests the first character: for "" the region stays unset in the message, as opposed
            // to being set to an empty code.
            if (*b.country)
                remote->mutable_region()->set_country_code(b.country);
        }
        EXPECT_TRUE(s.feed(222, m));
    }
    // Mode and state travel together, so a call that names only the mode also switches the
    // firewall state back to enabled.
    void mode(pd::filter_info_t_modes_e mode, pd::filter_info_t_states_e state = pd::filter_info_t::fw_enabled_k)
    {
        pp::filter_info_update_t u;
        u.mutable_action()->mutable_info()->set_state(state);
        u.mutable_action()->mutable_info()->set_mode(mode);
        EXPECT_TRUE(s.feed(192, u));
    }
    // Ties an address to a name and a country in the host store, apart from any blocked connection
    // that mentions the address.
    void hostname(const char* addr, const char* name, const char* country)
    {
        pp::hostname_data_reply_t r;
        auto* data = r.add_data();
        data->set_timestamp(std::uint32_t(clk::wall_seconds()));
        auto* info = data->add_names();
        info->mutable_hostname()->set_name(name);
        auto* host = info->add_hosts();
        *host->mutable_host()->mutable_addr() = wire::v4(addr);
        host->mutable_region()->set_country_code(country);
        EXPECT_TRUE(s.feed(121, r));
    }
};

// What a commit put on the wire, less the rule requests without a change (the store sends
// one on every commit).
std::vector<CRecordingSink::Sent> changes(Service& svc)
{
    std::vector<CRecordingSink::Sent> out;
    for (auto& m : svc.s.sent())
        if (m.type != 203 || wire::parse<pp::filter_rules_list_modify_request_t>(m.bytes).actions_size() > 0)
            out.push_back(m);
    return out;
}

// The label must exist on the card: findChild() gives null for an unknown name, and the result is
// used unchecked.
QString text(QWidget* card, const char* name)
{
    return card->findChild<CElidedLabel*>(QString::fromLatin1(name))->text();
}

class BlockController : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The window is held in a global and would carry over into the next test. Deleting null is
        // harmless when none is open, and the destructor clears the global.
        delete FirewallTrayWindow::current();
        deleteLaterNow();
    }

    // One tick of the main window: the page's state, its blocked applications, the commit.
    void tick(Service& svc)
    {
        page.updateFirewallState();
        settle(*page.model());
        page.updateBlockedApps();
        svc.s.proxy->commitChanges();
    }

    // Names in queue order, the hidden cards included; empty when there is no window.
    std::vector<QString> queuedNames() const
    {
        std::vector<QString> names;
        if (FirewallTrayWindow* w = FirewallTrayWindow::current())
            for (CAskConnectWidget* c : w->queue())
                names.push_back(text(c, "askAppNameLabel"));
        return names;
    }

    // Also false when no row has this id, so a true result proves both that the row exists and
    // that it is marked.
    bool rowBlocked(int id) const
    {
        const CFirewallModel* m = page.model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (int(m->index(r, 0).data(CFirewallModel::AppIdRole2).toUInt()) == id)
                return m->index(r, 0).data(CFirewallModel::BlockedRole).toBool();
        return false;
    }

    CFirewallPage page;
};

// In one pass wget is blocked twice and ssh once, which gives two cards and not three. The address
// of ssh has a known name, that of wget has none, so both forms of the host label are covered.
TEST_F(BlockController, OneCardPerProgramAndPassWithItsHostAndCountry)
{
    page.updateBlockedApps();  // without a proxy: nothing
    EXPECT_EQ(FirewallTrayWindow::current(), nullptr);

    Service svc(pd::filter_info_t::mode_ask_to_connect_k);
    page.setDataProxy(svc.s.proxy.get());
    settle(*page.model());
    // The host store says fr and the report below says de for the same address, so the flag on the
    // card shows which of them wins.
    svc.hostname("10.0.0.9", "mirror.example", "fr");
    svc.block({{10, "10.0.0.5", "de"}, {10, "10.0.0.6", "us"}, {12, "10.0.0.9", "de"}});
    EXPECT_FALSE(rowBlocked(10));
    tick(svc);
    EXPECT_EQ(queuedNames(), (std::vector<QString>{"wget", "ssh"}));
    FirewallTrayWindow* w = FirewallTrayWindow::current();
    CAskConnectWidget* wget = w->queue()[0];
    CAskConnectWidget* ssh = w->queue()[1];
    // The first blocked connection of the pass, its address as text and the report's country.
    EXPECT_EQ(text(wget, "askIpAddrLabel"), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(wget->findChild<QLabel*>(QStringLiteral("askIpIconLabel"))->pixmap(Qt::ReturnByValue).toImage(),
              flagPixmapForCountry(QStringLiteral("de")).toImage());
    // A known host name, with the host store's country.
    EXPECT_EQ(text(ssh, "askIpAddrLabel"), QStringLiteral("mirror.example"));
    EXPECT_EQ(ssh->findChild<QLabel*>(QStringLiteral("askIpIconLabel"))->pixmap(Qt::ReturnByValue).toImage(),
              flagPixmapForCountry(QStringLiteral("fr")).toImage());
    EXPECT_TRUE(rowBlocked(10)) << "marked blocked while asked about";
    EXPECT_EQ(changes(svc).size(), 0u) << "asking sends nothing";

    // A pass without new reports must not ask again about the cards still open.
    tick(svc);
    EXPECT_EQ(queuedNames().size(), 2u) << "nothing new, no new card";
    // The limit of one card holds within a pass: wget is queued a second time although its first
    // card is unanswered.
    svc.block({{10, "10.0.0.7", ""}});
    tick(svc);
    EXPECT_EQ(queuedNames(), (std::vector<QString>{"wget", "ssh", "wget"}));
}

// Connections reported in a mode that does not ask are kept, and are asked about once the mode
// changes.
TEST_F(BlockController, ClickToBlockKeepsThemPendingUntilAskToConnect)
{
    Service svc(pd::filter_info_t::mode_click_to_block_k);
    page.setDataProxy(svc.s.proxy.get());
    settle(*page.model());
    svc.block({{12, "10.0.0.2", ""}, {10, "10.0.0.1", ""}});
    tick(svc);
    // The second tick shows that a pass without questions does not use up what is pending.
    tick(svc);
    EXPECT_EQ(FirewallTrayWindow::current(), nullptr);
    EXPECT_FALSE(rowBlocked(10)) << "only asking marks the row";
    svc.mode(pd::filter_info_t::mode_ask_to_connect_k);
    tick(svc);
    // Reported as 12 then 10 but queued as 10 then 12, so the cards do not follow the order of
    // arrival.
    EXPECT_EQ(queuedNames(), (std::vector<QString>{"wget", "ssh"}));
}

// The mode is ask to connect from the start, so only the firewall state can hold the card back.
TEST_F(BlockController, SystemFirewallOffKeepsAsksPending)
{
    Service svc(pd::filter_info_t::mode_ask_to_connect_k, pd::filter_info_t::fw_disabled_k);
    page.setDataProxy(svc.s.proxy.get());
    settle(*page.model());
    svc.block({{10, "10.0.0.1", ""}});
    // Called without a full tick: the pass sees the new state although updateFirewallState() has
    // not run.
    page.updateBlockedApps();
    EXPECT_EQ(FirewallTrayWindow::current(), nullptr);
    svc.mode(pd::filter_info_t::mode_ask_to_connect_k, pd::filter_info_t::fw_other_product_k);
    page.updateBlockedApps();
    // The card comes from the report made while the firewall was off; nothing was blocked again in
    // between.
    EXPECT_EQ(queuedNames(), (std::vector<QString>{"wget"})) << "another firewall product leaves the rules usable";
}

// The block-all card follows the mode and not the reports: it is up before anything is blocked,
// and later reports only add icons to it.
TEST_F(BlockController, BlockAllShowsItsCardWithNothingBlockedAndClosesWhenTheModeIsLeft)
{
    Service svc(pd::filter_info_t::mode_block_all_k);
    page.setDataProxy(svc.s.proxy.get());
    settle(*page.model());
    tick(svc);
    ASSERT_TRUE(isBlockAllShown()) << "shown at the first pass, nothing blocked";
    CBlockAllWidget* card = FirewallTrayWindow::current()->blockAllCard();
    EXPECT_TRUE(card->iconLabels().empty());
    svc.block({{10, "10.0.0.1", ""}, {12, "10.0.0.2", ""}});
    tick(svc);
    ASSERT_EQ(card->iconLabels().size(), 2u);
    std::vector<QString> tips;
    for (QLabel* l : card->iconLabels())
        tips.push_back(l->toolTip());
    // Sorted because the test checks which icons are there, not their order.
    std::sort(tips.begin(), tips.end());
    EXPECT_EQ(tips, (std::vector<QString>{"ssh", "wget"}));

    // Leaving for ask to connect: the pass that sees it asks nobody (the card is still up
    // during its ask step) and closes the card; later passes ask.
    svc.mode(pd::filter_info_t::mode_ask_to_connect_k);
    svc.block({{10, "10.0.0.1", ""}});
    tick(svc);
    EXPECT_FALSE(isBlockAllShown());
    EXPECT_EQ(FirewallTrayWindow::current(), nullptr);
    // Lets the closed window be destroyed now, so that the next card is seen to come from a new
    // one.
    deleteLaterNow();
    svc.block({{12, "10.0.0.2", ""}});
    tick(svc);
    // Only ssh is asked about: wget was reported in the pass that closed the card, and that report
    // is not brought up again later.
    EXPECT_EQ(queuedNames(), (std::vector<QString>{"ssh"}));
}

// The card has a mode button of its own beside the one on the page. Choosing a mode there must
// reach the wire as exactly one request, not one for each button.
TEST_F(BlockController, TheBlockAllCardsButtonChangesTheModeOnce)
{
    Service svc(pd::filter_info_t::mode_block_all_k);
    page.setDataProxy(svc.s.proxy.get());
    settle(*page.model());
    tick(svc);
    ASSERT_TRUE(isBlockAllShown());
    // Drops what the first tick sent, so that the count below covers the button alone.
    svc.s.sent();
    auto* own = FirewallTrayWindow::current()->blockAllCard()->findChild<CFirewallDropDownButton*>(
        QStringLiteral("ballMenuButton"));
    own->clickToBlockAction->trigger();
    EXPECT_EQ(own->text(), own->clickToBlockAction->text()) << "the card shows the mode chosen";
    svc.s.proxy->commitChanges();
    const auto sent = changes(svc);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].type, 193u);
    EXPECT_EQ(wire::parse<pp::filter_info_modify_request_t>(sent[0].bytes).action().info().mode(),
              pd::filter_info_t::mode_click_to_block_k);
    // The service's answer ends block all; the next pass closes the card.
    svc.mode(pd::filter_info_t::mode_click_to_block_k);
    // The card is still open after the click; it closes in the pass that follows the service's
    // confirmation.
    tick(svc);
    EXPECT_FALSE(isBlockAllShown());
}

// Covers both answers and both ways a card goes: curl leaves a queue of two by sliding out, wget
// is the last card and takes the window with it.
TEST_F(BlockController, AllowAndDenyGoToTheRowsAndTheWireAndTheCardsGo)
{
    Service svc(pd::filter_info_t::mode_ask_to_connect_k);
    page.setDataProxy(svc.s.proxy.get());
    settle(*page.model());
    svc.block({{5, "10.0.0.1", ""}, {10, "10.0.0.2", ""}});
    tick(svc);
    ASSERT_EQ(queuedNames(), (std::vector<QString>{"curl", "wget"}));
    FirewallTrayWindow* w = FirewallTrayWindow::current();
    CAskConnectWidget* curl = w->queue()[0];
    CAskConnectWidget* wget = w->queue()[1];
    // Marked while it is asked about, so the false result after Allow is a real change.
    EXPECT_TRUE(rowBlocked(5));

    QTest::mouseClick(curl->findChild<QPushButton*>(QStringLiteral("askAllowButton")), Qt::LeftButton);
    EXPECT_FALSE(rowBlocked(5));
    // The slide has to end first: until finishedHiding is emitted the queue still holds both
    // cards.
    finishAnimations();
    EXPECT_EQ(queuedNames(), (std::vector<QString>{"wget"}));
    // The next card has slid in without any paging by the user.
    EXPECT_FALSE(wget->isHidden());
    svc.s.proxy->commitChanges();
    auto sent = changes(svc);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].type, 203u);
    auto req = wire::parse<pp::filter_rules_list_modify_request_t>(sent[0].bytes);
    ASSERT_EQ(req.actions_size(), 1);
    // curl was blocked by the rule from the start, so allowing it removes that rule and adds none.
    EXPECT_EQ(req.actions(0).action(), pd::filter_rule_action_t::remove_k);
    EXPECT_EQ(req.actions(0).rule().app_rule().app_id(), 5u);

    QTest::mouseClick(wget->findChild<QPushButton*>(QStringLiteral("askDenyButton")), Qt::LeftButton);
    EXPECT_TRUE(rowBlocked(10));
    // No animation to wait for here: with one card left, dismissAsk() closes the window directly.
    EXPECT_EQ(FirewallTrayWindow::current(), nullptr) << "the last card closes the window";
    svc.s.proxy->commitChanges();
    sent = changes(svc);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].type, 203u);
    req = wire::parse<pp::filter_rules_list_modify_request_t>(sent[0].bytes);
    ASSERT_EQ(req.actions_size(), 1);
    // wget had no rule, so denying it creates one.
    EXPECT_EQ(req.actions(0).action(), pd::filter_rule_action_t::add_k);
    EXPECT_EQ(req.actions(0).rule().app_rule().app_id(), 10u);
}

// The second service is in ask mode and reports nothing, so a card could come only from what the
// first one left pending.
TEST_F(BlockController, ANewProxyDropsWhatWasPending)
{
    Service svc(pd::filter_info_t::mode_click_to_block_k);
    page.setDataProxy(svc.s.proxy.get());
    settle(*page.model());
    svc.block({{10, "10.0.0.1", ""}});
    tick(svc);
    Service other(pd::filter_info_t::mode_ask_to_connect_k);
    page.setDataProxy(other.s.proxy.get());
    settle(*page.model());
    tick(other);
    EXPECT_EQ(FirewallTrayWindow::current(), nullptr);
}

}  // namespace
