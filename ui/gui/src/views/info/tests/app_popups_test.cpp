// The application bubble: its three pages drawn, the page buttons' counts, the virus scan
// request and its answer, the hide toggle, and the store reset that closes an open bubble.
#include "info_fixture.h"
#include "../../../model/tests/wire.h"

#include <info/app_alerts.h>
#include <info/app_info_popup.h>

#include <alerts_data.h>
#include <apps_data.h>
#include <controls/elided_label.h>
#include <model_events.h>

#include <libcore/time/clock.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/network/network.pb.h>

#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

namespace pa = zorvane::libpkt::alerts;
namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;
namespace clk = zorvane::libcore::clock;
using namespace info_test;

namespace {

// Seconds, fixed so that every alert and sample time below is a plain offset from it. The manual
// clock is given now * 1000. The value also fits the 32-bit timestamps it is cast to.
constexpr std::int64_t now = 1'800'000'000;

// Builds one stored alert from plain numbers. The payload is serialised before the function
// returns, so callers may pass the address of a local message. With a null payload the data field
// stays unset.
pd::alert_data_t record(std::uint32_t id, int type, std::int64_t time, const google::protobuf::MessageLite* payload)
{
    pd::alert_data_t a;
    a.set_id(id);
    a.set_timestamp(std::uint32_t(time));
    // The number is cast unchecked, so the caller must pair it with the right message: 13 goes
    // with suspicious_hosts_mntr_t and 6 with away_report_t.
    a.set_hid(static_cast<pd::alert_handler_t_handlers_e>(type));
    a.mutable_importance()->set_value(2);
    if (payload)
        a.set_data(payload->SerializeAsString());
    return a;
}

// Gives each test a started local store with three known programs and a window to hold the bubble.
// Tests open a bubble through showAppInfoPopup or open(), then read its widgets by object name.
// The open bubble is global state behind CPopupInfoBaseWidget::currentPopup(), so each test has to
// leave none behind.
class AppPopups : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(store.start());
        pp::app_list_reply_t r;
        // Firefox alone gets a publisher and a version; the parts 128, 3 and 1 come back as
        // "128.3.1" in the first test. The other two programs keep these fields unset.
        auto fox = app(11, u"Firefox", u"/usr/lib/firefox/firefox");
        fox.set_publisher(utf16(u"Mozilla"));
        fox.mutable_version()->set_major(128);
        fox.mutable_version()->set_minor(3);
        fox.mutable_version()->set_build(1);
        *r.add_apps() = fox;
        *r.add_apps() = app(12, u"curl", u"/usr/bin/curl");
        *r.add_apps() = app(13, u"Quiet", u"/usr/bin/quiet");
        // The store must have started before it is fed, and the programs must be in it before a
        // bubble asks for their names and paths.
        ASSERT_TRUE(store.feed(101, r));
        win = window(700, 520);
        // Ties open bubbles to the root manager's reset signal. The reset test depends on this
        // call, since it only emits the signal and then expects the bubble to go.
        closeInfoPopupsOnReset(CRootGUIManager::instance());
    }
    void TearDown() override
    {
        // Closing may finish later in the event loop, so the wait lets the bubble go while its
        // window still exists. Otherwise the next test could find it as the current popup.
        CPopupInfoBaseWidget::closeCurrentPopup(true);
        zvgui_test::waitFor([] { return CPopupInfoBaseWidget::currentPopup() == nullptr; }, 2000);
    }
    // Adds n alerts with consecutive ids from firstId, all at the same time. Callers keep the id
    // ranges apart, as with 500 to 501, 510 and 520 in the first test. An n of 0 adds nothing.
    void addAlerts(std::uint32_t firstId, std::uint32_t appId, int n, std::int64_t time)
    {
        for (int i = 0; i < n; ++i) {
            pa::suspicious_hosts_mntr_t sus;
            sus.set_app_id(appId);
            sus.set_level(pa::suspicious_hosts_mntr_t::high_k);
            store.proxy->alerts()->addAlertData(record(firstId + std::uint32_t(i), 13, time, &sus));
        }
    }
    // Makes up statistics that go straight into the widget through setData, so a test can have any
    // number of hosts without feeding traffic to the store.
    static AppTrafficSummary traffic(std::uint32_t appId, int hosts)
    {
        AppTrafficSummary s;
        s.id = appId;
        s.firstBytes = 157'286'400;
        s.secondBytes = 3'145'728;
        const char* names[] = {"www.example.org", "cdn.example.net", "192.0.2.44", "mirror.example.de"};
        const char* countries[] = {"US", "NL", "", "DE"};
        // Names and countries repeat every four hosts, so host 4 is called like host 0. The hosts
        // button still counts 999 entries as 999, which shows that equal names are not merged
        // there.
        for (int i = 0; i < hosts; ++i) {
            HostTrafficSummary h;
            h.host = names[i % 4];
            h.region = countries[i % 4];
            h.firstBytes = s.firstBytes >> (i + 1);
            h.secondBytes = s.secondBytes >> (i + 1);
            s.hosts.push_back(h);
        }
        return s;
    }
    // Opens the bubble on its first page with a time range of 0 to 0, so it has no statistics from
    // the store. The wait's result is not checked here; a test that needs certainty asserts
    // visibility itself.
    CAppInfoPopupWidget* open(int appId)
    {
        auto* p = showAppInfoPopup(win.get(), QRect(280, 30, 60, 20), QRect(), {appId, 0, 0}, 3, {}, false);
        zvgui_test::waitFor([&] { return p->isVisible(); });
        return p;
    }
    // Searches all descendants by object name and returns null when none has both the name and the
    // type T.
    template <typename T>
    static T* child(QWidget* w, const char* name)
    {
        return w->findChild<T*>(QString::fromLatin1(name));
    }
    // Tries the elided label first, then any button, and last a plain label. The last lookup is
    // used without a null check, so the name must belong to one of these three kinds.
    static QString text(QWidget* w, const char* name)
    {
        if (auto* l = child<CElidedLabel>(w, name))
            return l->text();
        if (auto* b = child<QAbstractButton>(w, name))
            return b->text();
        return child<QLabel>(w, name)->text();
    }

    // Members are destroyed in reverse order, so the window and the widgets in it go before the
    // store they read from. Keep the store declared first.
    LocalStore store;
    std::unique_ptr<QWidget> win;
};

TEST_F(AppPopups, ThreePagesPictured)
{
    clk::manual_clock_t clock(now * 1000);
    // Firefox ends up with three alerts, two of them an hour old and one of the current second.
    // The button is expected to count 3 while the table lists 2.
    addAlerts(500, 11, 2, now - 3600);
    addAlerts(510, 11, 1, now);  // this second: not yet listed
    // An alert of another program and, below, a report without any program id: neither may show up
    // in Firefox's count or list.
    addAlerts(520, 12, 1, now - 60);
    pa::away_report_t away;
    store.proxy->alerts()->addAlertData(record(530, 6, now - 30, &away));

    // Ten seconds of Firefox's traffic with four hosts, in the store's one-second series.
    for (int i = 10; i >= 1; --i) {
        // The loop counts down so that the samples arrive in rising time order, from now - 10 to
        // now - 1. All of them fall inside the 60 seconds the bubble asks for.
        pp::traffic_data_update_t u;
        u.mutable_data()->set_timestamp(std::uint32_t(now - i));
        u.mutable_data()->set_block(wire::block32({{11,
                                                    {{"93.184.216.34", 3, 15'728'640, 204'800},
                                                     {"192.0.2.44", 3, 1'048'576, 65'536},
                                                     {"198.51.100.8", 3, 524'288, 32'768},
                                                     {"203.0.113.9", 3, 262'144, 16'384}}}}));
        ASSERT_TRUE(store.feed(112, u));
    }
    // The range covers the last minute, which holds all ten samples. The final false opens the
    // info page; the test of the same application passes true and lands on the alerts page.
    auto* popup = showAppInfoPopup(win.get(), QRect(280, 30, 60, 20), QRect(), {11, now - 60, now}, 3, {}, false);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return popup->isVisible(); }));
    CAppInfoWidget* w = popup->content();
    // The full height, bandwidth row included. A program without traffic gets a lower bubble, as
    // the hide test checks.
    EXPECT_EQ(popup->height(), 192);
    EXPECT_EQ(text(w, "appDescription"), QStringLiteral("Firefox"));
    // The description shows the program's given name, while this label shows the last part of its
    // path, hence the small letter.
    EXPECT_EQ(text(w, "appName"), QStringLiteral("firefox"));
    EXPECT_EQ(text(w, "appPath"), QStringLiteral("/usr/lib/firefox/firefox"));
    EXPECT_EQ(text(w, "appVersion"), QStringLiteral("128.3.1"));
    EXPECT_EQ(text(w, "appPublisher"), QStringLiteral("Mozilla"));
    EXPECT_EQ(text(w, "appVirusCheckStatus"), QStringLiteral("Unscanned"));
    // One second brings 15 + 1 + 0.5 + 0.25 = 16.75 MB in units of 1,048,576 bytes. Ten seconds
    // make 167.5 MB, which is shown rounded as 168.
    EXPECT_EQ(text(w, "downlLabel"), QStringLiteral("168 MB"));
    EXPECT_EQ(text(w, "hostsButton"), QStringLiteral("Hosts (4)"));
    // The alert of this second counts (the count's range is open) but is not listed yet.
    EXPECT_EQ(text(w, "alertsButton"), QStringLiteral("Alerts (3)"));
    EXPECT_TRUE(child<QWidget>(w, "bandwidthWidget")->isVisible());
    EXPECT_TRUE(child<QWidget>(w, "infoButton")->isVisible());
    // Pages are numbered 0 for the program's information, 1 for its hosts and 2 for its alerts.
    EXPECT_EQ(w->currentPage(), 0);
    picture(popup, QStringLiteral("info_app_info.png"));

    click(child<QPushButton>(w, "hostsButton"));
    ASSERT_EQ(w->currentPage(), 1);
    auto* hosts = child<QTableView>(w, "hostsTableView");
    // Ten samples of the same four addresses must add up to one row per host, not forty rows.
    ASSERT_EQ(hosts->model()->rowCount(), 4);
    EXPECT_FALSE(hosts->model()->index(0, 0).data().toString().isEmpty());
    picture(popup, QStringLiteral("info_app_hosts.png"));

    click(child<QPushButton>(w, "alertsButton"));
    ASSERT_EQ(w->currentPage(), 2);
    auto* alerts = child<QTableView>(w, "tableView");
    ASSERT_EQ(alerts->model()->rowCount(), 2);
    // The role Qt::UserRole + 2 yields the alert's id. Both listed alerts carry the same time, and
    // 500 is expected ahead of 501.
    EXPECT_EQ(alerts->model()->index(0, 0).data(Qt::UserRole + 2).toUInt(), 500u);
    EXPECT_EQ(alerts->model()->index(0, 0).data().toString(), QStringLiteral("Suspicious host connection"));
    picture(popup, QStringLiteral("info_app_alerts.png"));

    // A press on an alert asks the main window to show it on the alerts page.
    QSignalSpy asked(&CInfoAlertRequests::instance(), &CInfoAlertRequests::selectAlert);
    click(alerts->viewport(), alerts->visualRect(alerts->model()->index(1, 0)).center(), true);
    ASSERT_EQ(asked.count(), 1);
    // Row 1 was pressed, and the rows hold 500 and 501, so the request must carry 501.
    EXPECT_EQ(asked.at(0).at(0).value<AlertInfo>().id(), 501u);
}

TEST_F(AppPopups, PageButtonCounts)
{
    // The cases sit on both sides of each limit. Alerts are counted up to 99 and then read "+99";
    // hosts are counted up to 999 and then read "+999". The info button is there as soon as one of
    // the other two is, and with neither all three are hidden.
    const struct {
        int alerts;
        int hosts;
        const char* alertsText;  // null: hidden
        const char* hostsText;
        bool info;
    } cases[] = {
        {0, 0, nullptr, nullptr, false},        {1, 0, "Alerts (1)", nullptr, true},
        {99, 0, "Alerts (99)", nullptr, true},  {100, 0, "Alerts (+99)", nullptr, true},
        {0, 999, nullptr, "Hosts (999)", true}, {0, 1000, nullptr, "Hosts (+999)", true},
    };
    // Moves on by each case's alert count, so ids stay unique in the shared store: the case of 99
    // takes 1001 to 1099 and the next one starts at 1100.
    std::uint32_t nextId = 1000;
    // Every case takes a fresh program id, 20 to 25. With a reused id the alerts of earlier cases
    // would be counted again.
    std::uint32_t appId = 20;
    clk::manual_clock_t clock(now * 1000);
    for (const auto& c : cases) {
        addAlerts(nextId, appId, c.alerts, now - 100);
        nextId += std::uint32_t(c.alerts);
        CAppInfoPopupWidget* popup = open(int(appId));
        CAppInfoWidget* w = popup->content();
        // Replaces whatever the empty time range gave with the made-up statistics. This is the
        // only source of the hosts button's count here; the alerts come from the store.
        w->setData(traffic(appId, c.hosts));
        // A null text means that the button must be hidden, and then its text is not looked at.
        const auto check = [&](const char* name, const char* want) {
            auto* b = child<QPushButton>(w, name);
            EXPECT_EQ(b->isVisible(), want != nullptr) << name << " " << c.alerts << "/" << c.hosts;
            // A text too wide for the button shows shortened, whole in the tool tip.
            if (want) {
                EXPECT_EQ(b->toolTip().isEmpty() ? b->text() : b->toolTip(), QString::fromLatin1(want)) << name;
            }
        };
        check("alertsButton", c.alertsText);
        check("hostsButton", c.hostsText);
        EXPECT_EQ(child<QWidget>(w, "infoButton")->isVisible(), c.info) << c.alerts << "/" << c.hosts;
        CPopupInfoBaseWidget::closeCurrentPopup(true);
        // The old bubble must be gone before the next case opens its own, because the current
        // popup is shared by all of them.
        ASSERT_TRUE(zvgui_test::waitFor([] { return CPopupInfoBaseWidget::currentPopup() == nullptr; }));
        ++appId;
    }
}

TEST_F(AppPopups, VirusScanSendsOneRequestAndShowsTheAnswer)
{
    CAppInfoPopupWidget* popup = open(12);
    CAppInfoWidget* w = popup->content();
    EXPECT_EQ(text(w, "appVirusCheckStatus"), QStringLiteral("Unscanned"));
    EXPECT_TRUE(w->pollTimer().isActive());  // unscanned: it polls until a status comes
    // Empties the sink of anything sent during the start and the opening, so that the next take()
    // holds only what the click sends.
    store.sink->take();

    click(child<QPushButton>(w, "virusScanButton"));
    const auto sent = store.sink->take();
    // A single click must lead to exactly one message. It is then parsed back from its bytes to
    // check the action and the program id.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 103u);
    pp::app_list_modify_request_t req;
    ASSERT_TRUE(req.ParseFromString(sent[0].bytes));
    ASSERT_EQ(req.actions_size(), 1);
    EXPECT_EQ(int(req.actions(0).action()), 10);
    EXPECT_EQ(req.actions(0).info().app().id(), 12u);
    // The text changes at once, before the service has answered. The button goes with it, so no
    // second request can be clicked while the scan runs.
    EXPECT_EQ(text(w, "appVirusCheckStatus"), QStringLiteral("Scanning..."));
    EXPECT_FALSE(child<QWidget>(w, "virusScanButton")->isVisible());

    // The service's answer: clean, with the date of the scan; the poll shows it and stops.
    pp::app_list_modify_reply_t reply;
    // The answer repeats the applied action together with the whole program record, whose
    // verification part now holds the result and the time.
    auto* done = reply.add_applied();
    done->set_action(pd::application_action_t::verify_k);
    auto scanned = app(12, u"curl", u"/usr/bin/curl");
    scanned.mutable_verification()->set_status(pd::application_t::verification_t::passed_k);
    scanned.mutable_verification()->set_timestamp(1'767'225'600);  // 2026-01-01
    *done->mutable_info()->mutable_app() = scanned;
    ASSERT_TRUE(store.feed(104, reply));
    // The widget is not told of the answer directly. The wait keeps the event loop running until
    // the poll timer has read the new status from the store.
    ASSERT_TRUE(
        zvgui_test::waitFor([&] { return text(w, "appVirusCheckStatus").startsWith(QStringLiteral("Clean")); }));
    EXPECT_EQ(text(w, "appVirusCheckStatus"), QStringLiteral("Clean (Jan 1, 2026)"));
    EXPECT_TRUE(child<QWidget>(w, "appVirusCheckedIcon")->isVisible());
    EXPECT_TRUE(child<QWidget>(w, "virusScanButton")->isVisible());
    EXPECT_FALSE(w->pollTimer().isActive());
    // Polling only reads the store: nothing more was sent between the request and the answer.
    EXPECT_TRUE(store.sink->take().empty());
    picture(popup, QStringLiteral("info_app_scanned.png"));
}

TEST_F(AppPopups, HideToggleKeepsTheBubbleAStoreResetClosesIt)
{
    // As the program forwards the model's resets to the root manager.
    auto forward = QObject::connect(&CModelEvents::instance(), &CModelEvents::resetNeeded, &CRootGUIManager::instance(),
                                    &CRootGUIManager::emitResetNeeded);
    CAppInfoPopupWidget* popup = open(13);
    // A QPointer turns null when the widget is deleted, so the test can see the deletion without
    // touching a widget that is gone.
    QPointer<CAppInfoPopupWidget> guard(popup);
    CAppInfoWidget* w = popup->content();
    EXPECT_EQ(text(w, "hideAppButton"), QStringLiteral("Hide App"));
    // No statistics, no alerts: no page buttons, and the bandwidth row's 20 pixels go.
    EXPECT_FALSE(child<QWidget>(w, "infoButton")->isVisible());
    EXPECT_FALSE(child<QWidget>(w, "bandwidthWidget")->isVisible());
    EXPECT_EQ(popup->height(), 172);

    click(child<QPushButton>(w, "hideAppButton"));
    EXPECT_TRUE(store.proxy->apps()->isHidden(13));
    EXPECT_EQ(text(w, "hideAppButton"), QStringLiteral("Show App"));
    // Leaves time for queued events, so that a closing put off to the event loop would show. With
    // the forwarding above in place, a model reset raised by hiding would close the bubble here.
    QTest::qWait(20);
    ASSERT_TRUE(guard);
    EXPECT_EQ(CPopupInfoBaseWidget::currentPopup(), popup);
    click(child<QPushButton>(w, "hideAppButton"));
    EXPECT_FALSE(store.proxy->apps()->isHidden(13));

    // Emitted on the root manager itself, so this step checks the link made in SetUp. The bubble
    // must be deleted, not merely hidden.
    CRootGUIManager::instance().emitResetNeeded();
    EXPECT_TRUE(zvgui_test::waitFor([&] { return guard.isNull(); }));
    EXPECT_EQ(CPopupInfoBaseWidget::currentPopup(), nullptr);
    // Both ends of the connection are shared instances that outlive the test, so without this it
    // would stay in force for the tests that follow.
    QObject::disconnect(forward);
}

TEST_F(AppPopups, HoverOpensAfterTheRestAtTheAskedPage)
{
    const QRect cell(40, 200, 120, 28);
    // The cell is given in window coordinates while the cursor works in screen coordinates, hence
    // the mapping.
    const QPoint inside = win->mapToGlobal(cell.center());
    QCursor::setPos(inside);
    // Moving the cursor may take effect only after the window system has handled it. The delayed
    // request needs the pointer resting in the cell, so the test waits for the real position.
    ASSERT_TRUE(zvgui_test::waitFor([&] { return QCursor::pos() == inside; }));
    showAppAlertsPopupDelayed(win.get(), cell, cell, 11, 0, 0, 3);
    // Read directly after the call, without running the event loop: the request must only be noted
    // at this point.
    EXPECT_EQ(CPopupInfoBaseWidget::currentPopup(), nullptr);
    ASSERT_TRUE(zvgui_test::waitFor([] { return CPopupInfoBaseWidget::currentPopup() != nullptr; }));
    auto* popup = qobject_cast<CAppInfoPopupWidget*>(CPopupInfoBaseWidget::currentPopup());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->content()->appId(), 11);
    // The alerts variant of the request opens straight on page 2 with no click on a page button.
    EXPECT_EQ(popup->content()->currentPage(), 2);
    // Without statistics no traffic row and no hosts: a range of 0 to 0 queries nothing.
    EXPECT_FALSE(child<QWidget>(popup->content(), "hostsButton")->isVisible());
    EXPECT_EQ(popup->anchorRect(), cell);
}

TEST_F(AppPopups, TheSystemsStandInHasNoScanRow)
{
    pp::app_list_update_t u;
    auto system = app(40, u"Kernel threads", u"");
    // This type value and the empty path set the entry apart from a normal program. The scan rows
    // are hidden, the path reads "none", and the poll timer stays off although no scan status was
    // ever set.
    system.mutable_type()->set_type(2);
    *u.add_actions()->mutable_info()->mutable_app() = system;
    ASSERT_TRUE(store.feed(102, u));
    CAppInfoWidget* w = open(40)->content();
    EXPECT_FALSE(child<QWidget>(w, "virusScanTitle")->isVisible());
    EXPECT_FALSE(child<QWidget>(w, "virusScanInfoWidget")->isVisible());
    EXPECT_EQ(text(w, "appPath"), QStringLiteral("none"));
    EXPECT_FALSE(w->pollTimer().isActive());
}

TEST_F(AppPopups, SameApplicationAgainKeepsTheOpenBubbleAndItsPage)
{
    CAppInfoPopupWidget* popup = open(11);
    // Leaves the first page on purpose, so that a rebuilt or reset bubble would be noticed by its
    // page number.
    popup->content()->showAlerts();
    const QPoint at = popup->pos();
    // The program is the same but the anchor is elsewhere and the flag asks for the first page.
    // The open bubble still wins: same object, same page, same place.
    EXPECT_EQ(showAppInfoPopup(win.get(), QRect(20, 300, 60, 20), QRect(), {11, 0, 0}, 3, {}, false), popup);
    EXPECT_EQ(popup->content()->currentPage(), 2);
    EXPECT_EQ(popup->pos(), at);
    QPointer<CAppInfoPopupWidget> old(popup);
    int closings = 0;
    // Another program replaces the bubble. This call also passes a closing callback and true,
    // which opens the alerts page.
    CAppInfoPopupWidget* other = showAppInfoPopup(
        win.get(), QRect(20, 300, 60, 20), QRect(), {12, 0, 0}, 3, [&] { ++closings; }, true);
    EXPECT_NE(other, old.data());
    EXPECT_TRUE(zvgui_test::waitFor([&] { return old.isNull(); }));
    EXPECT_EQ(other->content()->currentPage(), 2);
    other->closeInfo();
    // The callback refers to the local counter, so the bubble has to be closed before the test
    // returns.
    EXPECT_TRUE(zvgui_test::waitFor([] { return CPopupInfoBaseWidget::currentPopup() == nullptr; }));
    // Closing must call back exactly once, not again when the widget is deleted.
    EXPECT_EQ(closings, 1);
}

}  // namespace
