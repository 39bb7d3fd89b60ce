// The hover bubbles of the alerts list over the local connection's store: the away
// report's "+N more" buttons open the application and host lists, a DNS change's
// "+N more" button the list of the other addresses; a line of one address opens none.
#include "alert_samples.h"

#include "../../info/tests/info_fixture.h"

#include <alerts/alert_name_delegate.h>
#include <alerts/alerts_page.h>
#include <controls/more_button_painter.h>
#include <controls/popup_info_base.h>
#include <info/app_list_popup.h>
#include <info/dns_list_popup.h>
#include <info/host_list_popup.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

namespace {

namespace pa = zorvane::libpkt::alerts;
namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

// A whole hour of 600 s periods: the report's statistics come from that series alone.
constexpr std::int64_t T0 = 1'700'006'400;

pd::ip_addr_t dnsV4(std::uint32_t hostOrder)
{
    pd::ip_addr_t a;
    a.set_family(pd::ip_addr_t::ipv4_k);
    a.set_ipv4(hostOrder);
    return a;
}

class AlertBubbles : public ::testing::Test {
protected:
    info_test::LocalStore store;
    CAlertsPage page;
    QTableView* view = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(store.start());
        pp::app_list_reply_t apps;
        *apps.add_apps() = samples::app(5, "curl", "/usr/bin/curl");
        *apps.add_apps() = samples::app(7, "firefox", "/usr/lib/firefox/firefox");
        ASSERT_TRUE(store.feed(101, apps));
        // Two programs and three remote hosts while the user was away.
        pp::traffic_data_reply_t r600;
        r600.set_type(4);
        for (int m = 0; m < 6; ++m) {
            auto* d = r600.add_data();
            d->set_timestamp(std::uint32_t(T0 + 600 * m));
            d->set_block(wire::block64({{7, {{"93.184.216.34", 3, 4000, 400}, {"198.51.100.20", 3, 2000, 200}}},
                                        {5, {{"203.0.113.5", 3, 1000, 100}}}}));
        }
        // The hour before: one program and one host.
        for (int m = 0; m < 6; ++m) {
            auto* d = r600.add_data();
            d->set_timestamp(std::uint32_t(T0 - 3600 + 600 * m));
            d->set_block(wire::block64({{5, {{"203.0.113.5", 3, 1000, 100}}}}));
        }
        ASSERT_TRUE(store.feed(111, r600));

        std::vector<pd::alert_data_t> alerts;
        pa::away_report_t away;
        away.set_begin(std::uint32_t(T0));
        away.set_end(std::uint32_t(T0 + 3600));
        alerts.push_back(samples::record(61, 6, T0 + 3700, &away));
        pa::away_report_t earlier;
        earlier.set_begin(std::uint32_t(T0 - 3600));
        earlier.set_end(std::uint32_t(T0));
        alerts.push_back(samples::record(63, 6, T0 + 3800, &earlier));
        // One new server, three old ones.
        pa::dns_addrs_mntr_t dns;
        dns.set_action(pa::dns_addrs_mntr_t::addresses_changed_k);
        *dns.add_added() = dnsV4(0x09090909u);
        *dns.add_removed() = dnsV4(0xC0000235u);  // 192.0.2.53
        *dns.add_removed() = dnsV4(0xC6336435u);  // 198.51.100.53
        *dns.add_removed() = dnsV4(0xCB007135u);  // 203.0.113.53
        alerts.push_back(samples::record(62, 10, T0 + 3760, &dns));
        pp::alerts_data_reply_t r;
        for (const auto& a : alerts)
            *r.add_alerts() = a;
        ASSERT_TRUE(store.feed(141, r));

        page.resize(900, 420);
        // The test's screen is 320 pixels wide: the details column is put on it, where
        // the pointer can rest.
        page.move(-580, -60);
        page.setDataProxy(store.proxy);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        page.refresh();
        page.refresh();
        view = page.findChild<QTableView*>("alertsView");
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->model()->rowCount(), 3);
    }
    void TearDown() override
    {
        CPopupInfoBaseWidget::closeCurrentPopup(true);
        zvgui_test::waitFor([] { return CPopupInfoBaseWidget::currentPopup() == nullptr; }, 2000);
    }

    QModelIndex rowOf(quint32 id) const
    {
        QAbstractItemModel* m = view->model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, 0).data(CAlertsInfoModel::AlertIdRole).value<quint32>() == id)
                return m->index(r, 0);
        return {};
    }
    // The details column of a row, as the delegate lays it out.
    QRect details(const QModelIndex& i) const
    {
        QRect item = view->visualRect(i);
        if (CAlertNameDelegate::isGroupStart(i))
            item.setTop(item.top() + 30);
        return CAlertNameDelegate::detailsRect(item);
    }
    CAlertNameDelegate* delegate() const { return static_cast<CAlertNameDelegate*>(view->itemDelegateForColumn(0)); }

    // The pointer goes there (the bubbles test where it rests), and the move reaches the
    // list as the window system reports it: this X server does not echo a warped pointer.
    void hover(const QPoint& at)
    {
        QWidget* port = view->viewport();
        const QPoint global = port->mapToGlobal(at);
        QCursor::setPos(global);
        ASSERT_TRUE(zvgui_test::waitFor([&] { return QCursor::pos() == global; }, 2000));
        QMouseEvent move(QEvent::MouseMove, at, global, Qt::NoButton, {}, {});
        QApplication::sendEvent(port, &move);
    }
    // The request waits for the pointer to rest; its timer is the only thing left to run.
    template <typename Popup>
    Popup* openedBubble(const char* name)
    {
        EXPECT_TRUE(CDelayedPopup::instance().pending());
        EXPECT_TRUE(CDelayedPopup::instance().tryShowPopup());
        auto* popup = view->viewport()->findChild<Popup*>(QString::fromLatin1(name));
        if (popup)
            zvgui_test::waitFor([&] { return popup->isVisible(); });
        return popup;
    }
    void savePageWith(const QString& name)
    {
        QApplication::processEvents();
        zvgui_test::savePicture(page.grab().toImage(), name);
    }
};

TEST_F(AlertBubbles, DnsButtonListsTheOtherOldAddresses)
{
    const QModelIndex i = rowOf(62);
    const auto a = alertOf(i);
    ASSERT_TRUE(a);
    const QRect d = details(i);
    CMoreButtonPainter button;
    // The single new address has no button: resting on its line asks for nothing.
    const QRect newLine = delegate()->newServersRect(d, *a);
    hover(button.buttonRect(newLine).center());
    EXPECT_FALSE(CDelayedPopup::instance().pending());

    const QRect oldButton = button.buttonRect(delegate()->oldServersRect(d, *a));
    hover(oldButton.center());
    auto* popup = openedBubble<CDnsAddrListWidget>("CDnsAddrListWidget");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->placedAt(), oldButton);
    EXPECT_EQ(popup->findChild<QLabel*>("label")->text(), "Old DNS server addresses");
    auto* table = popup->findChild<QTableWidget*>("tableWidget");
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), "198.51.100.53");
    EXPECT_EQ(table->item(1, 0)->text(), "203.0.113.53");
    savePageWith("alerts_dns_bubble.png");

    // Resting on the same button again keeps the open bubble.
    hover(oldButton.center() + QPoint(1, 0));
    CDelayedPopup::instance().tryShowPopup();
    EXPECT_EQ(CPopupInfoBaseWidget::currentPopup(), popup);
}

TEST_F(AlertBubbles, AwayReportButtonsOpenTheApplicationAndHostLists)
{
    const QModelIndex i = rowOf(61);
    const auto a = alertOf(i);
    ASSERT_TRUE(a);
    ASSERT_NE(a->awayReport(), nullptr);
    ASSERT_EQ(a->awayReport()->apps.rows.size(), 2u);
    ASSERT_EQ(a->awayReport()->hosts.rows.size(), 3u);
    const QRect d = details(i);
    CMoreButtonPainter button;
    savePageWith("alerts_away_row.png");

    const QRect appButton = button.buttonRect(delegate()->appLineRect(d, *a));
    hover(appButton.center());
    auto* apps = openedBubble<CAppInfoListWidget3>("CAppInfoListWidget3");
    ASSERT_NE(apps, nullptr);
    EXPECT_EQ(apps->id(), 61u);
    EXPECT_EQ(apps->placedAt(), appButton);
    // Placed beside the button, to its left.
    EXPECT_EQ(apps->currentSide(), 8);
    auto* appTable = apps->findChild<QWidget*>("appListWidget")->findChild<QTableView*>("tableView");
    ASSERT_EQ(appTable->model()->rowCount(), 2);
    // The producer's order: the larger total first.
    EXPECT_EQ(appTable->model()->index(0, 0).data().toString(), "firefox");
    savePageWith("alerts_away_apps_bubble.png");
    CPopupInfoBaseWidget::closeCurrentPopup(true);
    ASSERT_TRUE(zvgui_test::waitFor([] { return CPopupInfoBaseWidget::currentPopup() == nullptr; }));

    const QRect hostButton = button.buttonRect(delegate()->hostLineRect(d, *a));
    hover(hostButton.center());
    auto* hosts = openedBubble<CHostInfoListWidget3>("CHostInfoListWidget3");
    ASSERT_NE(hosts, nullptr);
    EXPECT_EQ(hosts->ownerId(), 61u);
    EXPECT_EQ(hosts->placedAt(), hostButton);
    auto* hostTable = hosts->findChild<QWidget*>("listWidget")->findChild<QTableView*>("tableView");
    EXPECT_EQ(hostTable->model()->rowCount(), 3);
    savePageWith("alerts_away_hosts_bubble.png");
}

TEST_F(AlertBubbles, AwayReportOfOneProgramAndOneHostOpensOnTheirStrips)
{
    const QModelIndex i = rowOf(63);
    const auto a = alertOf(i);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->awayReport()->apps.rows.size(), 1u);
    ASSERT_EQ(a->awayReport()->hosts.rows.size(), 1u);
    const QRect d = details(i);
    const QRect appCell = delegate()->appLineRect(d, *a);
    // Over the name, away from where a button would be.
    hover(CMoreButtonPainter::leadingRowRect(appCell).topLeft() + QPoint(30, 8));
    auto* apps = openedBubble<CAppInfoListWidget3>("CAppInfoListWidget3");
    ASSERT_NE(apps, nullptr);
    EXPECT_EQ(apps->placedAt(), CMoreButtonPainter::leadingIconRect(appCell));
    // A single program: its details at once, with no way back to a list.
    EXPECT_TRUE(apps->findChild<QWidget*>("appInfoWidget")->isVisible());
    EXPECT_FALSE(apps->findChild<QWidget*>("appListWidget")->isVisible());
    CPopupInfoBaseWidget::closeCurrentPopup(true);
    ASSERT_TRUE(zvgui_test::waitFor([] { return CPopupInfoBaseWidget::currentPopup() == nullptr; }));

    const QRect hostCell = delegate()->hostLineRect(d, *a);
    hover(CMoreButtonPainter::leadingRowRect(hostCell).topLeft() + QPoint(30, 8));
    auto* hosts = openedBubble<CHostInfoListWidget3>("CHostInfoListWidget3");
    ASSERT_NE(hosts, nullptr);
    EXPECT_EQ(hosts->placedAt(), CMoreButtonPainter::leadingIconRect(hostCell));
    EXPECT_TRUE(hosts->findChild<QWidget*>("infoWidget")->isVisible());
    EXPECT_FALSE(hosts->findChild<QWidget*>("listWidget")->isVisible());
    savePageWith("alerts_away_one_host_bubble.png");
}

}  // namespace
