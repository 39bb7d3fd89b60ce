// The application list bubble: its rows, a click that opens the details at the Info or
// the Hosts page with a way back, a single application opened at once, and a second
// request that keeps the open bubble.
#include "info_fixture.h"

#include <info/app_info_popup.h>
#include <info/app_list_popup.h>

#include <libpkt/proto/network/network.pb.h>

#include <QAbstractButton>
#include <QTableView>

namespace pp = zorvane::libpkt::proto;
using namespace info_test;

namespace {

class AppListPopup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(store.start());
        pp::app_list_reply_t r;
        *r.add_apps() = app(31, u"Firefox", u"/usr/lib/firefox/firefox");
        *r.add_apps() = app(32, u"curl", u"/usr/bin/curl");
        *r.add_apps() = app(33, u"rsync", u"/usr/bin/rsync");
        // The summaries below carry only ids, so the names the rows show have to come from the
        // store, which must know 31, 32 and 33 before a bubble opens.
        ASSERT_TRUE(store.feed(101, r));
        win = window();
    }
    void TearDown() override
    {
        CPopupInfoBaseWidget::closeCurrentPopup(true);
        // The bubble may outlive the close call for a moment. Waiting here keeps it from reaching
        // into the next test, and lets it go while the window and the store still exist.
        zvgui_test::waitFor([] { return CPopupInfoBaseWidget::currentPopup() == nullptr; }, 2000);
    }
    // Builds one application with a host for each country, named host1, host2 and so on. Sent is
    // an eighth of received, and each host gets half of the received bytes however many there are.
    static AppTrafficSummary entry(std::uint32_t id, std::vector<const char*> countries, std::uint64_t in)
    {
        AppTrafficSummary a;
        a.id = id;
        a.firstBytes = in;
        a.secondBytes = in / 8;
        int n = 0;
        for (const char* c : countries) {
            HostTrafficSummary h;
            h.host = "host" + std::to_string(++n) + ".example.org";
            h.region = c;
            h.firstBytes = in / 2;
            a.hosts.push_back(h);
        }
        return a;
    }
    CDetiledAppsSummary summary() const
    {
        CDetiledAppsSummary s;
        s.rows.push_back(entry(31, {"US", "DE", "JP", "FR"}, 94'371'840));
        s.rows.push_back(entry(32, {"NL"}, 2'097'152));
        s.rows.push_back(entry(33, {}, 10'240));
        return s;
    }
    // Searches in two steps so that only a table inside the list page is found, not one of the
    // same name elsewhere in the bubble.
    QTableView* list(QWidget* popup) const
    {
        return popup->findChild<QWidget*>(QStringLiteral("appListWidget"))
            ->findChild<QTableView*>(QStringLiteral("tableView"));
    }

    // Declared before the window, so it is destroyed after it.
    LocalStore store;
    std::unique_ptr<QWidget> win;
};

TEST_F(AppListPopup, RowsThenDetailsAtTheClickedPageAndBack)
{
    // A null result means a new bubble was made, which is then reached through currentPopup(); a
    // bubble that was kept is returned itself.
    EXPECT_EQ(showAppInfoListPopup(win.get(), QRect(300, 40, 40, 20), QRect(), 0xFFFFFFFFu, summary(), 3), nullptr);
    auto* popup = qobject_cast<CAppInfoListWidget3*>(CPopupInfoBaseWidget::currentPopup());
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return popup->isVisible(); }));
    QTableView* table = list(popup);
    QAbstractItemModel* m = table->model();
    ASSERT_EQ(m->rowCount(), 3);
    // Four hosts give the first one's flag and "+3", a single host gives a flag without a count,
    // and no hosts give neither.
    const struct {
        int row;
        const char* name;
        const char* more;
        bool flag;
    } rows[] = {{0, "Firefox", "+3", true}, {1, "curl", "", true}, {2, "rsync", "", false}};
    for (const auto& r : rows) {
        EXPECT_EQ(m->index(r.row, 0).data().toString(), QString::fromLatin1(r.name)) << r.row;
        EXPECT_EQ(m->index(r.row, 1).data().toString(), QString::fromLatin1(r.more)) << r.row;
        EXPECT_EQ(m->index(r.row, 1).data(Qt::DecorationRole).isValid(), r.flag) << r.row;
        EXPECT_EQ(m->index(r.row, 0).data(Qt::UserRole + 1).toUInt(), 31u + unsigned(r.row));
    }
    // 94,371,840 bytes are 90 times 1,048,576.
    EXPECT_EQ(m->index(0, 2).data().toString(), QStringLiteral("90 MB"));
    picture(popup, QStringLiteral("info_app_list.png"));

    // The Hosts column opens the details at the Hosts page; the back button returns.
    CAppInfoWidget* details = popup->appInfoWidget();
    // The clicked cell decides both things: row 0 selects application 31 and column 1 selects page
    // 1. The same details widget serves the later click too, so the pointer taken above stays
    // valid.
    click(table->viewport(), table->visualRect(m->index(0, 1)).center());
    ASSERT_TRUE(zvgui_test::waitFor([&] { return details->isVisible(); }));
    EXPECT_EQ(details->currentPage(), 1);
    EXPECT_EQ(details->appId(), 31);
    auto* back = details->findChild<QAbstractButton*>(QStringLiteral("backButton"));
    ASSERT_TRUE(back->isVisible());
    picture(popup, QStringLiteral("info_app_list_hosts.png"));
    click(back);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return table->isVisible() && !details->isVisible(); }));
    // Any other column: the Info page.
    click(table->viewport(), table->visualRect(m->index(1, 2)).center());
    ASSERT_TRUE(zvgui_test::waitFor([&] { return details->isVisible(); }));
    EXPECT_EQ(details->currentPage(), 0);
    EXPECT_EQ(details->appId(), 32);

    // The same mark again (no id, same place) keeps the bubble; another place replaces it.
    EXPECT_EQ(showAppInfoListPopup(win.get(), QRect(300, 40, 40, 20), QRect(), 0xFFFFFFFFu, summary(), 3), popup);
    // The guarded pointer turns null when the bubble is destroyed. After the next request the raw
    // pointer must not be used any more.
    QPointer<CAppInfoListWidget3> old(popup);
    EXPECT_EQ(showAppInfoListPopup(win.get(), QRect(20, 300, 40, 20), QRect(), 0xFFFFFFFFu, summary(), 3), nullptr);
    // The replaced bubble may be deleted only once events run, hence the wait.
    EXPECT_TRUE(zvgui_test::waitFor([&] { return old.isNull(); }));
}

TEST_F(AppListPopup, OneApplicationOpensAtItsDetailsNoneShowsAnEmptyList)
{
    CDetiledAppsSummary one;
    one.rows.push_back(entry(33, {"SE"}, 4'096));
    showAppInfoListPopup(win.get(), QRect(300, 40, 40, 20), QRect(), 5, one, 3);
    auto* popup = qobject_cast<CAppInfoListWidget3*>(CPopupInfoBaseWidget::currentPopup());
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return popup->appInfoWidget()->isVisible(); }));
    // The button exists but stays hidden, because a bubble that opened at the details has no list
    // to return to.
    EXPECT_FALSE(popup->appInfoWidget()->findChild<QAbstractButton*>(QStringLiteral("backButton"))->isVisible());
    EXPECT_EQ(popup->appInfoWidget()->appId(), 33);

    // The place is the same as above and only the id changes from 5 to 6, which is enough for a
    // new bubble.
    showAppInfoListPopup(win.get(), QRect(300, 40, 40, 20), QRect(), 6, CDetiledAppsSummary(), 3);
    auto* empty = qobject_cast<CAppInfoListWidget3*>(CPopupInfoBaseWidget::currentPopup());
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(empty, popup);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return empty->isVisible(); }));
    EXPECT_EQ(list(empty)->model()->rowCount(), 0);
    // With no rows the bubble stays on its empty list; only a single row leads straight to the
    // details.
    EXPECT_FALSE(empty->appInfoWidget()->isVisible());
}

}  // namespace
