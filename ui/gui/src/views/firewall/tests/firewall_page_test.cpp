// The firewall page over a store filled by the service's messages: the model's rows,
// order and writes, what a click and a mode change put on the wire, and the picture.
#include <firewall/firewall_delegates.h>
#include <firewall/firewall_drop_down_button.h>
#include <firewall/firewall_model.h>
#include <firewall/firewall_page.h>
#include "model_wait.h"

#include "../../../model/tests/wire.h"
#include <firewall_data.h>
#include <shell/testing/gui_test.h>

#include <libcore/time/clock.h>
#include <libpkt/proto/network/network.pb.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QTableView>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;
namespace clk = zorvane::libcore::clock;

namespace {

// The test's own executable, as the service names the program that runs it.
std::u16string ownPath()
{
    // canonicalFilePath resolves symbolic links and gives an empty string for a file that doesn't
    // exist. The cases on the program's own row need this resolved form, since the model matches
    // on it.
    return QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath().toStdU16String();
}

// Optional fields are left unset rather than sent as zero or empty. In app(1, u"System") both
// defaults apply, so that record carries only an id and a name.
pd::application_t app(std::uint32_t id, const std::u16string& name, std::int64_t lastSeen = 0,
                      const std::u16string& path = {})
{
    pd::application_t a;
    a.set_id(id);
    a.set_description(wire::utf16(name));
    // An empty path means no path field at all, which is what the case "the name without a path"
    // feeds to the model.
    if (!path.empty())
        a.set_path(wire::utf16(path));
    if (lastSeen)
        a.set_last_seen_timestamp(lastSeen);
    return a;
}

pd::flow_info_t flow(std::uint64_t id, std::uint32_t appId, const char* remote, std::uint64_t a, std::uint64_t b)
{
    pd::flow_info_t f;
    f.mutable_flow()->set_id(id);
    *f.mutable_flow()->mutable_remote()->mutable_host()->mutable_addr() = wire::v4(remote);
    f.set_app_id(appId);
    f.set_bytes_a(a);
    f.set_bytes_b(b);
    return f;
}

// A service in Click To Block mode with six applications: 1 the system, 5 blocked by a
// stored rule, 7 the program itself with two current hosts, 9 last seen over a week
// ago, 10 with one host, 12 quiet but recent.
struct Service {
    // Holds the proxy that the models and pages read from, so a Service has to be declared before
    // them and outlive them.
    wire::Signed s;
    explicit Service(pd::filter_info_t_modes_e mode = pd::filter_info_t::mode_click_to_block_k)
    {
        // Each feed pairs a message number with its payload: 191 the firewall's state and mode,
        // 101 the applications, 201 the rules, 131 the flows. The EXPECTs make a rejected message
        // show up here and not as an odd row later.
        pp::filter_info_reply_t fi;
        fi.mutable_info()->set_state(pd::filter_info_t::fw_enabled_k);
        fi.mutable_info()->set_mode(mode);
        EXPECT_TRUE(s.feed(191, fi));
        // Ages are counted back from the real clock because inactivity is judged against the
        // present. A week is 7 * 86400 = 604800 seconds, so now - 604801 puts application 9 one
        // second past it, while now - 60 is well inside.
        const std::int64_t now = clk::wall_seconds();
        pp::app_list_reply_t apps;
        *apps.add_apps() = app(1, u"System");
        *apps.add_apps() = app(5, u"curl", now - 60);
        *apps.add_apps() = app(7, u"Zorvane", now - 60, ownPath());
        *apps.add_apps() = app(9, u"oldtool", now - 604801);
        *apps.add_apps() = app(10, u"wget", now - 60);
        *apps.add_apps() = app(12, u"quiet", now - 60);
        EXPECT_TRUE(s.feed(101, apps));
        pp::filter_rules_list_reply_t rules;
        // The rule's app id, 5, is what blocks that row. The rule id 77 matters later, when a test
        // removes the same rule again.
        auto* rule = rules.add_rules();
        rule->set_id(77);
        rule->set_type(pd::filter_rule_t::app_k);
        rule->mutable_app_rule()->set_app_id(5);
        EXPECT_TRUE(s.feed(201, rules));
        // Two flows share application 7 and one belongs to 10, which gives host counts of 2, 1 and
        // 0 for the ordering tests. The byte counts are a first reading with nothing earlier to
        // compare against, so the rates start at 0.
        pp::flow_list_reply_t flows;
        *flows.add_flows() = flow(1, 7, "10.0.0.1", 10, 1);
        *flows.add_flows() = flow(2, 7, "10.0.0.2", 20, 2);
        *flows.add_flows() = flow(3, 10, "10.0.0.3", 30, 3);
        EXPECT_TRUE(s.feed(131, flows));
        // Taking the sent messages also empties the list, so whatever the filling put on the wire
        // is dropped and a test counts only what it caused itself.
        s.sent();
    }
};

// Lists the ids in the model's own row order; nothing is sorted here. Given the page's table model
// or a CFirewallSortedModel it shows the sorted order, given a CFirewallModel the unsorted one.
// The cast back to int turns the header row's id into -2 again.
std::vector<int> sortedIds(const QAbstractItemModel& m)
{
    std::vector<int> ids;
    for (int r = 0; r < m.rowCount(); ++r)
        ids.push_back(int(m.index(r, 0).data(CFirewallModel::AppIdRole2).toUInt()));
    return ids;
}

// Scans for the row that carries the id and gives -1 if there is none. Rows differ between the
// source and the sorted model and can move after a sort, so callers look the row up in the model
// they are about to use.
int rowOf(const QAbstractItemModel& m, int id)
{
    for (int r = 0; r < m.rowCount(); ++r)
        if (int(m.index(r, 0).data(CFirewallModel::AppIdRole2).toUInt()) == id)
            return r;
    return -1;
}

// Follows the store's data through the first read, the inactivity check, the next refresh and the
// sort, then reads single cells. The check alone adds no row: the header with id -2 comes only
// with the refresh after it.
TEST(FirewallModel, RowsHeaderAndOrderFromTheStore)
{
    Service svc;
    CFirewallModel model;
    // Both spies are attached before the proxy is set, or the signal of the first read could be
    // missed.
    QSignalSpy changed(&model, &CFirewallModel::inactiveAppsChanged);
    QSignalSpy appeared(&model, &CFirewallModel::inactiveAppsAppeared);
    model.setDataProxy(svc.s.proxy.get());
    settle(model);
    EXPECT_EQ(sortedIds(model), (std::vector<int>{5, 7, 9, 10, 12}));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(appeared.count(), 0);

    // The week-old application becomes inactive; the next refresh adds the header.
    model.checkAppsInactivity();
    refreshNow(model);
    ASSERT_EQ(appeared.count(), 1);
    EXPECT_EQ(sortedIds(model), (std::vector<int>{5, 7, 9, 10, 12, -2}));

    // With the descending sort on BlockedRole, 5 leads although it has no hosts. Then 7 with two
    // hosts, 10 with one and 12 with none follow, and 9 comes last, under the header.
    CFirewallSortedModel sorted;
    sorted.setSortRole(CFirewallModel::BlockedRole);
    sorted.setSourceModel(&model);
    sorted.sort(0, Qt::DescendingOrder);
    // Blocked first, then active by host count, the header, the inactive. (The store
    // keeps the system's application apart: it never lists id 1 among the others.)
    EXPECT_EQ(sortedIds(sorted), (std::vector<int>{5, 7, 10, 12, -2, 9}));

    // Finds the row by id on every use, in the unsorted model, so the checks below don't depend on
    // row numbers.
    const auto& idx = [&](int id, int col) { return model.index(rowOf(model, id), col); };
    EXPECT_EQ(idx(-2, 1).data().toString(), QStringLiteral("Inactive Apps"));
    // The header's check state carries the fold: 2 is folded and 3 unfolded. Qt::CheckState has no
    // value 3, so it is compared as a plain int.
    EXPECT_EQ(idx(-2, 3).data(Qt::CheckStateRole).toInt(), 2);
    EXPECT_EQ(idx(7, 1).data().toString(), QStringLiteral("Zorvane"));
    EXPECT_EQ(idx(5, 1).data(Qt::ForegroundRole).value<QColor>(), QColor(181, 181, 181));
    // The role hands out a raw pointer, so it is checked for null and for the number of hosts
    // before an element is read.
    const auto* hosts = idx(7, 2).data(CFirewallModel::TrafficRole).value<const HostListRecord*>();
    ASSERT_NE(hosts, nullptr);
    ASSERT_EQ(hosts->hosts.size(), 2);
    EXPECT_EQ(hosts->hosts[0].name, QStringLiteral("10.0.0.1"));
    EXPECT_FALSE(idx(10, 3).data().isValid());  // both rates 0: no text
    EXPECT_EQ(model.selfAppId(), 7);
}

// One write to application 10's row and what must follow from it. The row starts allowed and the
// inactive group folded, so a rejected write has to leave both flags false.
struct WriteCase {
    const char* name;
    int column;
    int role;
    QVariant value;
    bool accepted;
    bool expanded;    // the group's flag after the write
    bool blocked;     // app 10's flag after the write
    int changes;      // dataChanged signals
    // Zero can stand for "no rule" because no application in the test data has the id 0.
    int pendingRule;  // app id whose rule the next commit sends, or 0
    bool add = true;  // that rule is added, else removed
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name in a
// failure, instead of the raw bytes of the struct.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class FirewallModelWrite : public ::testing::TestWithParam<WriteCase> {};

// Makes one write, then checks it at three levels: the model's flags, the dataChanged signal and
// the message of the next commit. Fold writes change only the model, while block writes must reach
// the wire too.
TEST_P(FirewallModelWrite, OnlyColumnZeroEditsAndTheValueDecides)
{
    const WriteCase& c = GetParam();
    Service svc;
    CFirewallModel model;
    model.setDataProxy(svc.s.proxy.get());
    settle(model);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const QModelIndex at = model.index(rowOf(model, 10), c.column);
    EXPECT_EQ(model.setData(at, c.value, c.role), c.accepted);
    EXPECT_EQ(model.isExpanded(), c.expanded);
    // The blocked flag is read from column 0 whichever column the case wrote to.
    EXPECT_EQ(model.index(at.row(), 0).data(CFirewallModel::BlockedRole).toBool(), c.blocked);
    EXPECT_EQ(changed.count(), c.changes);
    // The guard keeps the spy from being indexed when it is empty. A block write is announced for
    // columns 0 to 5, because the whole row looks different afterwards and not only its check box.
    if (c.changes) {
        EXPECT_EQ(changed[0][0].value<QModelIndex>().column(), 0);
        EXPECT_EQ(changed[0][1].value<QModelIndex>().column(), 5);
    }
    // A commit sends the rules message, 203, even with nothing pending. Cases without a rule
    // therefore expect one message with no actions, not an empty list of messages.
    svc.s.proxy->commitChanges();
    const auto sent = svc.s.sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].type, 203u);
    const auto req = wire::parse<pp::filter_rules_list_modify_request_t>(sent[0].bytes);
    if (!c.pendingRule) {
        EXPECT_EQ(req.actions_size(), 0);
    } else {
        ASSERT_EQ(req.actions_size(), 1);
        EXPECT_EQ(req.actions(0).action(),
                  c.add ? pd::filter_rule_action_t::add_k : pd::filter_rule_action_t::remove_k);
        EXPECT_EQ(int(req.actions(0).rule().app_rule().app_id()), c.pendingRule);
    }
}

// The lambda makes the case name part of the test name, as in
// Cases/FirewallModelWrite.OnlyColumnZeroEditsAndTheValueDecides/two_folds. The names must
// therefore be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirewallModelWrite,
    ::testing::Values(WriteCase{"three_unfolds", 0, Qt::EditRole, 3, true, true, false, 0, 0},
                      WriteCase{"two_folds", 0, Qt::EditRole, 2, true, false, false, 0, 0},
                      WriteCase{"one_blocks", 0, Qt::EditRole, 1u, true, false, true, 1, 10},
                      // The store passes an allow decision on even without a rule (an answer to an ask).
                      WriteCase{"zero_allows", 0, Qt::EditRole, 0u, true, false, false, 1, 10, false},
                      WriteCase{"other_column", 1, Qt::EditRole, 1u, false, false, false, 0, 0},
                      WriteCase{"other_role", 0, Qt::CheckStateRole, 1u, false, false, false, 0, 0}),
    [](const auto& i) { return std::string(i.param.name); });

// Outside Click To Block a rule that goes away does not unblock the row; in it, it does.
TEST(FirewallModel, RemovedRuleUnblocksOnlyInClickToBlock)
{
    // Both modes start from the same blocked row and remove the same rule, so the mode is the only
    // difference between the two rounds.
    for (auto mode : {pd::filter_info_t::mode_click_to_block_k, pd::filter_info_t::mode_ask_to_connect_k}) {
        Service svc(mode);
        CFirewallModel model;
        model.setDataProxy(svc.s.proxy.get());
        settle(model);
        // This plain index is used again after the refresh. That works only while a refresh of the
        // same applications leaves the rows in place.
        const QModelIndex at = model.index(rowOf(model, 5), 0);
        ASSERT_TRUE(at.data(CFirewallModel::BlockedRole).toBool());
        // Message 202 changes the rule list, where 201 gave it whole. The action repeats the id,
        // type and application of the rule that Service stored.
        pp::filter_rules_list_update_t removed;
        auto* a = removed.add_actions();
        a->set_action(pd::filter_rule_action_t::remove_k);
        a->mutable_rule()->set_id(77);
        a->mutable_rule()->set_type(pd::filter_rule_t::app_k);
        a->mutable_rule()->mutable_app_rule()->set_app_id(5);
        ASSERT_TRUE(svc.s.feed(202, removed));
        // Checks that the store itself has dropped the block, so that a row still blocked in the
        // ask mode is the model's doing and not a leftover rule.
        ASSERT_FALSE(svc.s.proxy->firewall()->isAppBlocked(5));
        refreshNow(model);
        EXPECT_EQ(at.data(CFirewallModel::BlockedRole).toBool(), mode != pd::filter_info_t::mode_click_to_block_k)
            << mode;
    }
}

// The store is read in a task: a refresh while a read runs starts no second one, a read of
// a store left for another is not shown, and an ask's block mark made before the row came
// in with a read stays on it.
TEST(FirewallModel, ReadsInATaskAndShowsOnlyTheStoreItWasGiven)
{
    // The ask mode is needed for the last part: in Click To Block a refresh takes over the store's
    // unblocked state and would wipe the mark.
    Service svc(pd::filter_info_t::mode_ask_to_connect_k);
    wire::Signed other;
    pp::app_list_reply_t apps;
    *apps.add_apps() = app(20, u"other", clk::wall_seconds() - 60);
    ASSERT_TRUE(other.feed(101, apps));

    CFirewallModel model;
    QSignalSpy reads(&model, &CFirewallModel::refreshed);
    model.setDataProxy(svc.s.proxy.get());
    // Setting the proxy starts a read at once. The refresh that follows finds it running, and the
    // count of 1 after settling shows that no second read came of it.
    EXPECT_TRUE(model.isPulling());
    model.refresh();
    settle(model);
    EXPECT_EQ(reads.count(), 1);
    EXPECT_EQ(sortedIds(model), (std::vector<int>{5, 7, 9, 10, 12}));

    // The first switch is settled and leaves the model on the other store. The next two follow
    // each other with no wait, so the read begun for svc is out of date when it ends and must not
    // bring its rows in.
    model.setDataProxy(other.proxy.get());
    settle(model);
    model.setDataProxy(svc.s.proxy.get());
    model.setDataProxy(other.proxy.get());
    settle(model);
    EXPECT_EQ(sortedIds(model), (std::vector<int>{20}));

    model.setDataProxy(svc.s.proxy.get());
    // The read has only just been started, so there is no row 10 yet to carry the mark. The model
    // has to remember it until the row arrives; row 12, never marked, shows that the mark stays
    // with its own id.
    model.markAppBlocked(10);
    settle(model);
    EXPECT_TRUE(model.index(rowOf(model, 10), 0).data(CFirewallModel::BlockedRole).toBool());
    EXPECT_FALSE(model.index(rowOf(model, 12), 0).data(CFirewallModel::BlockedRole).toBool());
    refreshNow(model);
    EXPECT_TRUE(model.index(rowOf(model, 10), 0).data(CFirewallModel::BlockedRole).toBool())
        << "outside Click To Block the store's unblocked state leaves the mark";
}

// The program knows its own row by the resolved path of its executable, not by the
// name: another program may carry the name, and a renamed build is still itself.
TEST(FirewallModel, ItsOwnRowIsTheOneWithItsExecutablesPath)
{
    // Each case feeds application 20 with its own name and path. The self flag says whether the
    // model must take that row for the program's own.
    struct Case {
        const char* name;
        std::u16string display;
        std::u16string path;
        bool self;
    };
    const Case cases[] = {
        {"own path and name", u"Zorvane", ownPath(), true},
        {"own path under another name", u"zorvane-nightly", ownPath(), true},
        {"the name on another program", u"Zorvane", u"/usr/local/bin/Zorvane", false},
        {"the name without a path", u"Zorvane", u"", false},
    };
    for (const Case& c : cases) {
        // Every case gets a new store and a new model, so an own row found in one case can't carry
        // over to the next.
        wire::Signed s;
        pp::filter_info_reply_t fi;
        fi.mutable_info()->set_state(pd::filter_info_t::fw_enabled_k);
        fi.mutable_info()->set_mode(pd::filter_info_t::mode_click_to_block_k);
        ASSERT_TRUE(s.feed(191, fi));
        const std::int64_t now = clk::wall_seconds();
        pp::app_list_reply_t apps;
        *apps.add_apps() = app(20, c.display, now - 60, c.path);
        *apps.add_apps() = app(21, u"other", now - 60, u"/usr/bin/other");
        ASSERT_TRUE(s.feed(101, apps));
        CFirewallModel model;
        model.setDataProxy(s.proxy.get());
        settle(model);
        // Attached after the first read has settled, so it counts only signals caused by the write
        // below.
        QSignalSpy selfChanged(&model, &CFirewallModel::selfBlockChanged);
        // The model reports -1 when no row has the program's path.
        EXPECT_EQ(model.selfAppId(), c.self ? 20 : -1) << c.name;
        const QModelIndex at = model.index(rowOf(model, 20), 0);
        // The role yields a valid value on the program's own row alone; its validity, not its
        // value, marks the row.
        EXPECT_EQ(at.data(CFirewallModel::SelfBlockedRole).isValid(), c.self) << c.name;
        EXPECT_FALSE(model.index(rowOf(model, 21), 0).data(CFirewallModel::SelfBlockedRole).isValid()) << c.name;
        // The block is accepted on either kind of row. Only for the program's own does it emit
        // selfBlockChanged, and only then does unblockSelf return true and lift the block. On
        // another program's row the block stays, hence !c.self at the end.
        ASSERT_TRUE(model.setData(at, 1u, Qt::EditRole));
        EXPECT_EQ(selfChanged.count(), c.self ? 1 : 0) << c.name;
        EXPECT_EQ(model.unblockSelf(), c.self) << c.name;
        EXPECT_EQ(at.data(CFirewallModel::BlockedRole).toBool(), !c.self) << c.name;
    }
}

class FirewallPageTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the page goes before the store it reads from.
    // Swapping these two lines would leave the page with a dead proxy.
    Service svc;
    CFirewallPage page;
    QTableView* table = nullptr;

    void SetUp() override
    {
        // The picture test compares its image with this size, 730 by 300, so the two must change
        // together.
        page.resize(730, 300);
        page.setDataProxy(svc.s.proxy.get());
        settle(*page.model());
        // The first settle waits for the read that setDataProxy started, the second for what this
        // update starts. Without them a test could begin in the middle of a read.
        page.updateFirewallState();
        settle(*page.model());
        page.show();
        // Clicks, row geometry and isVisible need a window that is really on screen, so the set-up
        // stops here if it doesn't appear.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        table = page.findChild<QTableView*>(QStringLiteral("tableView"));
        ASSERT_NE(table, nullptr);
    }
    // Looks in the model the table shows, which is sorted. Its rows are not those of page.model(),
    // so they must not be mixed.
    int tableRowOf(int id) { return rowOf(*table->model(), id); }
};

// Follows a real mouse click through the view and its delegate into the model, and from there
// through the commit to the wire.
TEST_F(FirewallPageTest, ACheckBoxClickSendsOneRuleOnTheNextCommit)
{
    const int r = tableRowOf(10);
    ASSERT_GE(r, 0);
    // visualRect is in the viewport's coordinates, so the click has to go to the viewport and not
    // to the table.
    const QRect cell = table->visualRect(table->model()->index(r, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_TRUE(page.resortTimer().isActive());  // no re-sort for a second after the click
    // The same row number still finds application 10, because the running timer holds back the
    // sort that would move it up among the blocked rows.
    EXPECT_TRUE(table->model()->index(r, 0).data(CFirewallModel::BlockedRole).toBool());
    svc.s.proxy->commitChanges();
    const auto sent = svc.s.sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].type, 203u);
    const auto req = wire::parse<pp::filter_rules_list_modify_request_t>(sent[0].bytes);
    ASSERT_EQ(req.actions_size(), 1);
    EXPECT_EQ(req.actions(0).action(), pd::filter_rule_action_t::add_k);
    EXPECT_EQ(req.actions(0).rule().type(), pd::filter_rule_t::app_k);
    EXPECT_EQ(req.actions(0).rule().app_rule().app_id(), 10u);
}

// A commit puts the mode change, 193, ahead of the rules message, 203. No rule was touched, and a
// message without actions serialises to no bytes at all, so the second one is empty.
TEST_F(FirewallPageTest, AModeChoiceSendsOneModeChange)
{
    auto* button = page.findChild<CFirewallDropDownButton*>(QStringLiteral("menuButton"));
    ASSERT_NE(button, nullptr);
    button->blockAllAction->trigger();
    EXPECT_EQ(button->text(), QStringLiteral("Block All"));
    svc.s.proxy->commitChanges();
    const auto sent = svc.s.sent();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].type, 193u);
    const auto req = wire::parse<pp::filter_info_modify_request_t>(sent[0].bytes);
    EXPECT_EQ(req.action().info().mode(), pd::filter_info_t::mode_block_all_k);
    EXPECT_EQ(sent[1].type, 203u);
    EXPECT_EQ(sent[1].bytes, "");
}

// Runs the step and answers the modal dialog it opens, if any: its object name and text.
std::pair<QString, QString> answerDialog(const std::function<void()>& step)
{
    // The timer is queued before the step runs. If the step opens a modal dialog, its nested event
    // loop fires the timer, which notes the dialog and accepts it so that the step can return. If
    // no dialog opens, both strings stay empty. Only one dialog is answered per call.
    std::pair<QString, QString> shown;
    QTimer::singleShot(0, [&] {
        if (auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            shown.first = dlg->objectName();
            if (auto* text = dlg->findChild<QLabel*>(QStringLiteral("descLabel")))
                shown.second = text->text();
            dlg->accept();
        }
    });
    step();
    // Fires the timer if the step never entered an event loop. The lambda refers to the local
    // variable shown, so it has to run before this function returns.
    QCoreApplication::processEvents();
    return shown;
}

// The service refuses a mode: the page says so once and goes back to the mode the service
// keeps, and nothing is sent again. Refused for want of NFLOG, the log warning says why.
TEST_F(FirewallPageTest, ARefusedModeIsShownAndTheOldModeKept)
{
    struct Case {
        const char* name;
        pd::filter_action_t_errors_e error;
        const char* dialog;
        const char* says;
    };
    const Case cases[] = {
        {"refused", pd::filter_action_t::failed_k, "modeRefusedDialog", "refused \"Block All\""},
        {"no NFLOG", pd::filter_action_t::event_log_off_k, "eventLogDialog", "NFLOG"},
    };
    auto* button = page.findChild<CFirewallDropDownButton*>(QStringLiteral("menuButton"));
    ASSERT_NE(button, nullptr);
    // The cases share one page. The second can choose Block All again only because the first ended
    // with the old mode back on the button.
    for (const Case& c : cases) {
        button->blockAllAction->trigger();
        ASSERT_EQ(button->text(), QStringLiteral("Block All")) << c.name;
        svc.s.proxy->commitChanges();
        auto sent = svc.s.sent();
        ASSERT_EQ(sent.size(), 2u) << c.name;
        ASSERT_EQ(sent[0].type, 193u) << c.name;
        // As the service answers: the refused mode with its error.
        pp::filter_info_modify_reply_t reply;
        reply.mutable_failed()->mutable_info()->set_mode(pd::filter_info_t::mode_block_all_k);
        reply.mutable_failed()->set_error(c.error);
        ASSERT_TRUE(svc.s.feed(194, reply));

        // The refusal has already reached the store with message 194, but the dialog comes up only
        // when the page next updates its state, so the update is the step handed to answerDialog.
        const auto shown = answerDialog([&] { page.updateFirewallState(); });
        EXPECT_EQ(shown.first, QString::fromLatin1(c.dialog)) << c.name;
        EXPECT_TRUE(shown.second.contains(QString::fromLatin1(c.says))) << c.name << ": " << shown.second.toStdString();
        EXPECT_EQ(button->text(), QStringLiteral("Click To Block")) << c.name;
        EXPECT_EQ(button->checkedAction(), button->clickToBlockAction) << c.name;
        EXPECT_EQ(svc.s.proxy->firewall()->mode(), 2) << c.name;

        // A second update must open nothing, which shows that a refusal is reported once. The
        // commit after it carries only the rules message, so the refused mode isn't tried again.
        EXPECT_EQ(answerDialog([&] { page.updateFirewallState(); }).first, QString()) << c.name;
        svc.s.proxy->commitChanges();
        sent = svc.s.sent();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].type, 203u) << c.name;
    }
}

// A tick's refresh changes every row with current hosts: the table is sorted once for all
// of them, not once a row (with 500 programs that was a quarter of a second a tick).
TEST_F(FirewallPageTest, ATickSortsTheTableOnce)
{
    // The spies sit on different models: layoutChanged of the sorted model the table shows counts
    // the sorts, and dataChanged of the source model counts the changed rows.
    QSignalSpy sorts(table->model(), &QAbstractItemModel::layoutChanged);
    QSignalSpy changes(page.model(), &QAbstractItemModel::dataChanged);
    page.updateFirewallState();
    settle(*page.model());
    EXPECT_EQ(changes.count(), 2);  // the two applications with hosts
    EXPECT_EQ(sorts.count(), 1);
    // No inactivity check has run here, so there is no header row and 9 counts as active. It
    // stands beside 12, which has no hosts either.
    EXPECT_EQ(sortedIds(*table->model()), (std::vector<int>{5, 7, 10, 9, 12}));
}

// Blocking its own row makes the page hide that row and show the banner in its place, and the
// banner's button undoes both. The two writes cancel out before the commit, so the rules message
// has no content.
TEST_F(FirewallPageTest, BlockingItselfShowsTheBannerAndUnblockSendsNothingNew)
{
    const int r = tableRowOf(7);
    ASSERT_GE(r, 0);
    auto* banner = page.findChild<QWidget*>(QStringLiteral("selfBlockedWidget"));
    ASSERT_FALSE(banner->isVisible());
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(r, 0)).center());
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(table->isRowHidden(r));
    auto* unblock = page.findChild<QPushButton*>(QStringLiteral("unblockSelfButton"));
    QTest::mouseClick(unblock, Qt::LeftButton);
    EXPECT_FALSE(banner->isVisible());
    EXPECT_FALSE(table->isRowHidden(r));
    svc.s.proxy->commitChanges();
    const auto sent = svc.s.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, "");  // blocked then unblocked before the commit
}

TEST_F(FirewallPageTest, TheHeaderFoldsAndUnfoldsTheInactiveRows)
{
    // The check has to come before the update, since it is the refresh started by the update that
    // adds the header row.
    page.checkAppsInactivity();
    page.updateFirewallState();
    settle(*page.model());
    const int header = tableRowOf(-2);
    const int old = tableRowOf(9);
    ASSERT_GE(header, 0);
    ASSERT_EQ(old, header + 1);  // the inactive row sits below its header, folded
    EXPECT_TRUE(table->isRowHidden(old));
    auto* animation = page.findChild<QPropertyAnimation*>();
    EXPECT_EQ(animation, nullptr);  // made on the first fold or unfold

    // One point serves both clicks: the rows unfold below the header, so the header itself doesn't
    // move.
    const QPoint arrow = table->visualRect(table->model()->index(header, 0)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, arrow);
    EXPECT_FALSE(table->isRowHidden(old));
    EXPECT_EQ(table->model()->index(header, 0).data(Qt::CheckStateRole).toInt(), 3);
    // The earlier search gave null, so the animation has to be looked up again once the first
    // click has created it.
    animation = page.findChild<QPropertyAnimation*>();
    ASSERT_NE(animation, nullptr);
    QSignalSpy finished(animation, &QAbstractAnimation::finished);
    // The row is no longer hidden right after the click, but its height is still growing, so the
    // height is checked only when the animation has ended.
    ASSERT_TRUE(finished.wait(2000));
    EXPECT_EQ(table->rowHeight(tableRowOf(9)), 30);  // grown back to a full row

    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, arrow);
    // The fold state changes with the click, but the row is hidden only at the end of the
    // animation. That is why the last check waits for a second finished signal.
    EXPECT_EQ(table->model()->index(header, 0).data(Qt::CheckStateRole).toInt(), 2);
    ASSERT_TRUE(finished.wait(2000));
    EXPECT_TRUE(table->isRowHidden(tableRowOf(9)));
}

// The three mode actions exclude each other: checking one unchecks the one before, and
// checkedAction follows. A new button starts on Click To Block.
TEST(FirewallDropDownButton, ModesAndElidedText)
{
    CFirewallDropDownButton b;
    EXPECT_TRUE(b.clickToBlockAction->isChecked());
    EXPECT_FALSE(b.askToConnectAction->isChecked());
    EXPECT_FALSE(b.blockAllAction->isChecked());
    b.askToConnectAction->setChecked(true);
    EXPECT_FALSE(b.clickToBlockAction->isChecked());
    EXPECT_EQ(b.checkedAction(), b.askToConnectAction);

    // The fixed width makes the room for text known: 120 - 44 = 76 pixels. "Block All" fits and
    // stays whole, while the long name is cut and ends in the ellipsis character 0x2026.
    b.setFixedWidth(120);
    b.setElidedText(QStringLiteral("Block All"));
    EXPECT_EQ(b.text(), QStringLiteral("Block All"));
    const QString longText = QStringLiteral("A mode with a much longer name than fits");
    b.setElidedText(longText);
    EXPECT_TRUE(b.text().endsWith(QChar(0x2026)));
    EXPECT_LE(QFontMetrics(b.font()).horizontalAdvance(b.text()), 120 - 44);

    // Disabled on purpose first, so that the check in the loop proves updateMenuIcons enables the
    // action again and not merely that it was never disabled.
    b.blockAllAction->setEnabled(false);
    b.updateMenuIcons();
    for (QAction* a : {b.clickToBlockAction, b.askToConnectAction, b.blockAllAction}) {
        EXPECT_FALSE(a->icon().isNull());
        EXPECT_TRUE(a->isEnabled());
    }
}

// One picture per state of the service's firewall; the on/off switch follows it and the
// header row's cells are painted white with the fold arrow in the check column.
TEST_F(FirewallPageTest, PicturesInEveryMode)
{
    // Run before the loop so that the first update in it already adds the header row, whose cells
    // are examined in every picture.
    page.checkAppsInactivity();
    struct Case {
        const char* file;
        pd::filter_info_t_states_e state;
        pd::filter_info_t_modes_e mode;
        bool on;
    };
    // The state is fw_enabled_k in all four cases, so the switch has to turn off on the mode
    // alone.
    const Case cases[] = {
        {"firewall_page_click_to_block.png", pd::filter_info_t::fw_enabled_k, pd::filter_info_t::mode_click_to_block_k,
         true},
        {"firewall_page_ask_to_connect.png", pd::filter_info_t::fw_enabled_k, pd::filter_info_t::mode_ask_to_connect_k,
         true},
        {"firewall_page_block_all.png", pd::filter_info_t::fw_enabled_k, pd::filter_info_t::mode_block_all_k, true},
        {"firewall_page_off.png", pd::filter_info_t::fw_enabled_k, pd::filter_info_t::mode_off_k, false},
    };
    auto* onOff = page.findChild<QPushButton*>(QStringLiteral("fOnOffButton"));
    for (const Case& c : cases) {
        pp::filter_info_reply_t fi;
        fi.mutable_info()->set_state(c.state);
        fi.mutable_info()->set_mode(c.mode);
        ASSERT_TRUE(svc.s.feed(191, fi));
        page.updateFirewallState();
        settle(*page.model());
        EXPECT_EQ(onOff->isChecked(), c.on) << c.file;
        QTest::qWait(20);
        const QImage img = page.grab().toImage();
        const QString path = zvgui_test::savePicture(img, QString::fromLatin1(c.file));
        // grab gives an image in device pixels, so this holds only at a display scale of 1. The
        // pixel checks below count on that too.
        ASSERT_EQ(img.size(), QSize(730, 300)) << path.toStdString();
        const QRect header = table->visualRect(table->model()->index(tableRowOf(-2), 0));
        // Row rectangles are relative to the viewport and the image to the page, so each position
        // is shifted by the viewport's origin within the page.
        const QPoint inTable = table->viewport()->mapTo(&page, QPoint(0, 0));
        // White cell, grey arrow 8 + 5 px from the cell's left edge.
        EXPECT_EQ(img.pixelColor(inTable + QPoint(header.right() - 2, header.top() + 3)), QColor(Qt::white));
        // Looks for one dark enough pixel at half the row's height, from x = 13 to 21 in the cell.
        // White has a grey value of 255, far above the limit of 160, so an empty cell can't pass
        // for an arrow.
        bool arrow = false;
        for (int x = 13; x < 22; ++x)
            arrow |= qGray(img.pixel(inTable + QPoint(header.left() + x, header.center().y()))) < 160;
        EXPECT_TRUE(arrow) << c.file;
    }
}

// Ordinary rows are painted exactly as by the base delegates; the header row white
// with its grid line, the arrow only in the check column.
TEST(FirewallDelegates, OrdinaryRowsAsTheBaseHeaderRowPlain)
{
    Service svc;
    CFirewallModel model;
    model.setDataProxy(svc.s.proxy.get());
    settle(model);
    model.checkAppsInactivity();
    refreshNow(model);
    QTableView view;
    view.setModel(&model);
    view.resize(600, 300);
    // Every pixmap and line gets a colour of its own, so the colour of a single pixel tells which
    // part was painted there.
    const QColor grid(200, 0, 0), selected(0, 0, 200);
    QPixmap on(16, 16), off(16, 16), opened(9, 9), closed(9, 9);
    on.fill(Qt::red);
    off.fill(Qt::green);
    opened.fill(Qt::blue);
    closed.fill(Qt::black);
    CFwlCheckBoxDelegate check(&view, on, off, grid, selected, 2);
    check.setHeaderExpandedPixmap(opened);
    check.setHeaderCollapsedPixmap(closed);
    // Each base delegate gets the same view, colours and spacing as its counterpart, so a
    // difference between the two images can only come from the derived class.
    CCheckBoxDelegate checkBase(&view, on, off, grid, selected, 2);
    CFwlAppsDelegate apps(&view, grid, selected, 2);
    CFwlSpeedDelegate speed(&view, grid, selected, 2);
    CCustomSpacingItemDelegate spacingBase(&view, grid, selected, 2);
    CFwlGraphItemDelegate graph(true, &view, grid, selected, 2);
    CGraphItemDelegate graphBase(true, &view, grid, selected, 2);
    struct Case {
        const char* name;
        int column;
        QAbstractItemDelegate* fwl;
        QAbstractItemDelegate* base;
    };
    const Case cases[] = {{"check", 0, &check, &checkBase},
                          {"apps", 1, &apps, &spacingBase},
                          {"speed", 3, &speed, &spacingBase},
                          {"graph", 5, &graph, &graphBase}};
    // Paints one cell off screen into a 120 by 30 image. The cell starts at (0, 0), so image and
    // cell coordinates agree, and the grey fill shows up wherever a delegate paints nothing.
    const auto paint = [&](QAbstractItemDelegate* d, const QModelIndex& i) {
        QImage img(120, 30, QImage::Format_ARGB32);
        img.fill(Qt::gray);
        QPainter p(&img);
        QStyleOptionViewItem o;
        o.initFrom(&view);
        o.rect = QRect(0, 0, 120, 30);
        o.font = view.font();
        o.fontMetrics = QFontMetrics(o.font);
        d->paint(&p, o, i);
        return img;
    };
    const int header = rowOf(model, -2);
    ASSERT_GE(header, 0);
    for (const Case& c : cases) {
        // The whole images are compared, once for a blocked and once for an allowed row, so a
        // change in either look of the base has to be matched.
        for (int id : {5, 10}) {  // blocked and allowed
            const QModelIndex i = model.index(rowOf(model, id), c.column);
            EXPECT_EQ(paint(c.fwl, i), paint(c.base, i)) << c.name << " " << id;
        }
        const QImage h = paint(c.fwl, model.index(header, c.column));
        // The point (60, 3) lies to the right of the arrow and above the grid line, so it shows
        // the bare background. The line itself is in the last pixel row, y = 29.
        EXPECT_EQ(h.pixelColor(60, 3), QColor(Qt::white)) << c.name;
        EXPECT_EQ(h.pixelColor(60, 29), grid) << c.name;  // the bottom grid line
        if (c.column == 1)
            continue;  // the header text stands there
        // The arrow begins at 8 + 5 = 13 and is 9 pixels wide, so x = 15 falls inside it. The
        // group is folded, so the check column must show the black pixmap here and the other
        // columns plain white.
        const QColor atArrow = h.pixelColor(8 + 5 + 2, 15);
        EXPECT_EQ(atArrow, c.column == 0 ? QColor(Qt::black) : QColor(Qt::white)) << c.name;
    }
    // Writing 3 to the header unfolds the group, and the same pixel must now come from the blue
    // pixmap for the open state.
    model.setData(model.index(header, 0), 3, Qt::EditRole);
    EXPECT_EQ(paint(&check, model.index(header, 0)).pixelColor(8 + 5 + 2, 15), QColor(Qt::blue));
    // Without the two header pixmaps the check column has no arrow to draw, and the header cell
    // stays white.
    CFwlCheckBoxDelegate bare(&view, on, off, grid, selected, 2);
    EXPECT_EQ(paint(&bare, model.index(header, 0)).pixelColor(8 + 5 + 2, 15), QColor(Qt::white));
}

}  // namespace
