// The host bubbles: the detail form of one host, the list of several with its detail page
// and back button, what a second request keeps or replaces, and the bridge from a table
// cell's hosts.
#include "info_fixture.h"

#include <info/host_info_popup.h>
#include <info/host_list_popup.h>

#include <controls/country_flag.h>
#include <controls/hosts_delegate.h>
#include <controls/more_button_painter.h>

#include <libpkt/proto/common/common.pb.h>
#include <libpkt/proto/network/network.pb.h>

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

namespace pp = zorvane::libpkt::proto;
using namespace info_test;

namespace {

// Shared ground for the host bubbles: a store with four programs, a window, and builders for host
// rows. The rows are handed to the bubbles directly, and the store supplies the names of the
// programs in them. As only one bubble is current at a time, tests that open several close or
// replace each one and wait for it to go.
class HostPopups : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(store.start());
        pp::app_list_reply_t r;
        *r.add_apps() = app(11, u"Firefox", u"/usr/lib/firefox/firefox");
        *r.add_apps() = app(12, u"curl", u"/usr/bin/curl");
        *r.add_apps() = app(13, u"Thunderbird", u"/usr/lib/thunderbird/thunderbird");
        *r.add_apps() = app(14, u"ssh", u"/usr/bin/ssh");
        // Ids 11 to 14 are the only known programs. Tests use other ids, such as 99, when they
        // want one the store cannot name.
        ASSERT_TRUE(store.feed(101, r));
        win = window();
    }
    void TearDown() override
    {
        // Closes what the test left open and gives the event loop time to delete it while the
        // window still exists. A bubble left over would count as the current one in the next test.
        CPopupInfoBaseWidget::closeCurrentPopup(true);
        zvgui_test::waitFor([] { return CPopupInfoBaseWidget::currentPopup() == nullptr; }, 2000);
    }

    // Builds one host row from plain values. The address must be an IPv4 literal, while name and
    // country may be empty.
    static CDetiledHostSummary host(const char* name, const char* country, const char* address,
                                    std::vector<std::uint32_t> apps, std::uint64_t in, std::uint64_t out)
    {
        CDetiledHostSummary h;
        h.host = name;
        h.region = country;
        h.address = IpAdress(v4(address));
        h.firstBytes = in;
        h.secondBytes = out;
        // Each program gets half of the one before: a host with 50 MB gives 50, 25, 12.5 and 6.25
        // MB to four programs. These figures do not add up to the host's total, so do not check
        // sums against it.
        std::uint64_t share = 1;
        for (std::uint32_t id : apps) {
            HostAppTraffic a;
            a.id = id;
            a.firstBytes = in / share;
            a.secondBytes = out / share;
            share *= 2;
            h.apps.push_back(a);
        }
        return h;
    }
    // Five rows, each for its own case: many programs, a single program, a host without name,
    // country or programs, a country code in small letters, and a name too long for its column.
    // Tests pick rows by index, so new ones belong at the end.
    CDetiledHostsSummary several() const
    {
        CDetiledHostsSummary s;
        s.rows.push_back(host("www.example.org", "US", "93.184.216.34", {11, 12, 13, 14}, 52'428'800, 1'048'576));
        s.rows.push_back(host("mirror.example.de", "DE", "192.0.2.10", {12}, 734'003'200, 20'480));
        s.rows.push_back(host("", "", "198.51.100.7", {}, 4'096, 2'048));
        s.rows.push_back(host("cdn.example.jp", "jp", "203.0.113.5", {11, 13}, 3'145'728, 65'536));
        s.rows.push_back(
            host("a-very-long-host-name-that-does-not-fit.example.net", "FR", "192.0.2.99", {14}, 512, 512));
        return s;
    }
    // Returns the first descendant with this name and type, or null. Some names occur twice in the
    // list bubble, so tests narrow the search to one page first.
    template <typename T>
    static T* child(QWidget* w, const char* name)
    {
        return w->findChild<T*>(QString::fromLatin1(name));
    }

    // The window is destroyed before the store because it is declared after it, so widgets never
    // outlive the data they read.
    LocalStore store;
    std::unique_ptr<QWidget> win;
};

TEST_F(HostPopups, ListRowsClickToDetailsAndBack)
{
    // The id 0xFFFFFFFF stands for a request without an owner, as the case table of the
    // keep-or-replace test names it. The anchor lies near the window's top, which leaves the room
    // below.
    showHostInfoListPopup(win.get(), QRect(300, 40, 40, 20), QRect(), 0xFFFFFFFFu, several(), 3);
    auto* popup = qobject_cast<CHostInfoListWidget3*>(CPopupInfoBaseWidget::currentPopup());
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return popup->isVisible(); }));
    EXPECT_EQ(popup->currentSide(), 1);  // room below the anchor

    // Both the list page and the detail page have a table called "tableView", so the lookup goes
    // through "listWidget" to get the right one.
    auto* table = child<QTableView>(child<QWidget>(popup, "listWidget"), "tableView");
    ASSERT_NE(table, nullptr);
    QAbstractItemModel* m = table->model();
    ASSERT_EQ(m->rowCount(), 5);
    // The rows keep the producer's order; the applications column names how many more.
    const struct {
        // The second column shows one program's icon and counts the rest: four programs give "+3",
        // two give "+1", and one gives the icon with no text. Without programs there is neither.
        int row;
        const char* name;
        const char* more;
        bool appIcon;
    } rows[] = {{0, "www.example.org", "+3", true},
                {1, "mirror.example.de", "", true},
                {2, "", "", false},
                {3, "cdn.example.jp", "+1", true}};
    for (const auto& r : rows) {
        EXPECT_EQ(m->index(r.row, 0).data().toString(), QString::fromLatin1(r.name)) << r.row;
        EXPECT_EQ(m->index(r.row, 1).data().toString(), QString::fromLatin1(r.more)) << r.row;
        EXPECT_EQ(m->index(r.row, 1).data(Qt::DecorationRole).isValid(), r.appIcon) << r.row;
        // Every row must have a picture beside the name, even row 2, which has no country at all.
        EXPECT_FALSE(m->index(r.row, 0).data(Qt::DecorationRole).value<QPixmap>().isNull()) << r.row;
    }
    // Column 2 is the incoming and column 3 the outgoing traffic: 734,003,200 / 1,048,576 = 700
    // and 1,048,576 / 1,048,576 = 1.
    EXPECT_EQ(m->index(1, 2).data().toString(), QStringLiteral("700 MB"));
    EXPECT_EQ(m->index(0, 3).data().toString(), QStringLiteral("1 MB"));
    // Asking for a row past the last one must give an invalid value, not another row's data.
    EXPECT_FALSE(m->index(9, 0).data().isValid());
    // Five rows outgrow the table: the scroll bar shows and the name column makes room.
    ASSERT_TRUE(zvgui_test::waitFor([&] { return table->verticalScrollBar()->isVisible(); }));
    auto* nameButton = child<QPushButton>(popup, "nameColumnButton");
    // The header is made of separate buttons, so the column width and the button width have to be
    // kept equal when the scroll bar takes its share.
    EXPECT_EQ(table->columnWidth(0), nameButton->width());
    // The four columns and the scroll bar must fill the table exactly; a gap or an overlap would
    // show here as a difference.
    EXPECT_EQ(table->columnWidth(0) + table->columnWidth(1) + table->columnWidth(2) + table->columnWidth(3) +
                  table->verticalScrollBar()->width(),
              table->width());
    picture(popup, QStringLiteral("info_host_list.png"));
    // The frame's top edge is taller than the arrow: below the arrow it is the frame's white.
    const QImage drawn = win->grab(popup->geometry()).toImage();
    EXPECT_EQ(drawn.pixelColor(popup->arrowOffset(), 30), QColor(Qt::white));
    EXPECT_EQ(drawn.pixelColor(popup->arrowOffset(), 20), QColor(Qt::white));

    // A click on the first row: its detail page with the traffic columns and a back button.
    const QRect row0 = table->visualRect(m->index(0, 0));
    // The row's rectangle is in viewport coordinates, so the click goes to the viewport and not to
    // the table itself.
    click(table->viewport(), row0.center());
    auto* list = child<QWidget>(popup, "listWidget");
    CHostInfoWidget* info = popup->infoWidget();
    // Waits for both halves of the change, as checking only one could catch the bubble with both
    // pages showing.
    ASSERT_TRUE(zvgui_test::waitFor([&] { return info->isVisible() && !list->isVisible(); }));
    EXPECT_TRUE(info->backButton()->isVisible());
    EXPECT_EQ(child<QLabel>(info, "description")->text(), QStringLiteral("www.example.org"));
    EXPECT_EQ(child<QLabel>(info, "ip")->text(), QStringLiteral("93.184.216.34"));
    // The row's code is "US" and the lookup uses "us"; both have to lead to the same country name.
    EXPECT_EQ(child<QLabel>(info, "regionName")->text(), countryName(QStringLiteral("us")));
    auto* apps = child<QTableView>(info, "tableView");
    // With traffic there are three columns, the program and its two amounts. The plain host bubble
    // further down has one.
    ASSERT_EQ(apps->model()->columnCount(), 3);
    ASSERT_EQ(apps->model()->rowCount(), 4);
    EXPECT_EQ(apps->model()->index(0, 0).data().toString(), QStringLiteral("Firefox"));
    // Row 1 is the host's second program, so it gets half of 52,428,800 bytes, which is 26,214,400
    // or 25 MB.
    EXPECT_EQ(apps->model()->index(1, 1).data().toString(), QStringLiteral("25 MB"));
    // The table is as tall as its four rows of 28 pixels, so it needs no scrolling of its own.
    EXPECT_EQ(apps->height(), 4 * 28);
    EXPECT_TRUE(child<QPushButton>(info, "dlColumnButton")->isVisible());
    picture(popup, QStringLiteral("info_host_list_detail.png"));

    click(info->backButton());
    ASSERT_TRUE(zvgui_test::waitFor([&] { return list->isVisible() && !info->isVisible(); }));
    // Going to the details and back only switches pages; the bubble itself must stay the same
    // object.
    EXPECT_EQ(CPopupInfoBaseWidget::currentPopup(), popup);
}

TEST_F(HostPopups, ListOfOneOpensOnDetailsOfNoneShowsEmptyList)
{
    CDetiledHostsSummary one;
    // Takes the row of the German mirror, which is complete, with name, country and one program.
    one.rows.push_back(several().rows[1]);
    showHostInfoListPopup(win.get(), QRect(300, 40, 40, 20), QRect(), 7, one, 3);
    auto* popup = qobject_cast<CHostInfoListWidget3*>(CPopupInfoBaseWidget::currentPopup());
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return popup->infoWidget()->isVisible(); }));
    // A single host skips the list and opens on its details. There is no list to return to, so the
    // back button is hidden.
    EXPECT_FALSE(popup->infoWidget()->backButton()->isVisible());
    EXPECT_FALSE(child<QWidget>(popup, "listWidget")->isVisible());

    // Owner 8 instead of 7 makes this a new request, so the open bubble is replaced although the
    // anchor is the same. An empty summary stays on the list page with no rows.
    showHostInfoListPopup(win.get(), QRect(300, 40, 40, 20), QRect(), 8, CDetiledHostsSummary(), 3);
    auto* empty = qobject_cast<CHostInfoListWidget3*>(CPopupInfoBaseWidget::currentPopup());
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(empty, popup);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return empty->isVisible(); }));
    EXPECT_TRUE(child<QWidget>(empty, "listWidget")->isVisible());
    EXPECT_FALSE(empty->infoWidget()->isVisible());
    EXPECT_EQ(child<QTableView>(child<QWidget>(empty, "listWidget"), "tableView")->model()->rowCount(), 0);
}

TEST_F(HostPopups, SecondRequestKeepsOrReplaces)
{
    const QRect here(300, 40, 40, 20), there(100, 300, 40, 20);
    // With a real owner the id alone decides, so the same id at another place keeps the bubble.
    // Without an owner the place decides instead.
    struct Case {
        const char* what;
        unsigned firstId;
        QRect firstPlace;
        unsigned secondId;
        QRect secondPlace;
        bool kept;
    } cases[] = {
        {"no owner, same place", 0xFFFFFFFFu, here, 0xFFFFFFFFu, here, true},
        {"no owner, other place", 0xFFFFFFFFu, here, 0xFFFFFFFFu, there, false},
        {"same owner elsewhere", 5, here, 5, there, true},
        {"other owner", 5, here, 6, here, false},
    };
    for (const Case& c : cases) {
        showHostInfoListPopup(win.get(), c.firstPlace, QRect(), c.firstId, several(), 3);
        // Held as a QPointer because half of the cases delete this bubble during the second
        // request.
        QPointer<CPopupInfoBaseWidget> first = CPopupInfoBaseWidget::currentPopup();
        ASSERT_TRUE(first) << c.what;
        const QPoint at = first->pos();
        showHostInfoListPopup(win.get(), c.secondPlace, QRect(), c.secondId, several(), 3);
        if (c.kept) {
            EXPECT_EQ(CPopupInfoBaseWidget::currentPopup(), first.data()) << c.what;
            // A kept bubble also stays where it is, even in the case where the second request
            // names another anchor.
            EXPECT_EQ(first->pos(), at) << c.what;
        } else {
            EXPECT_NE(CPopupInfoBaseWidget::currentPopup(), first.data()) << c.what;
            // The replaced bubble may be deleted only later from the event loop, so its end is
            // waited for rather than expected at once.
            EXPECT_TRUE(zvgui_test::waitFor([&] { return first.isNull(); })) << c.what;
        }
        // Each case must begin with no bubble open; otherwise its first request could itself be
        // kept or replaced.
        CPopupInfoBaseWidget::closeCurrentPopup(true);
        ASSERT_TRUE(zvgui_test::waitFor([] { return CPopupInfoBaseWidget::currentPopup() == nullptr; }));
    }
}

TEST_F(HostPopups, HostInfoWithAndWithoutTraffic)
{
    // The host has no name and no country, and of its two programs only 11 is in the store.
    const CDetiledHostSummary h = host("", "", "198.51.100.7", {11, 99}, 8'192, 1'024);
    showHostInfoPopup(win.get(), QRect(300, 40, 40, 20), QRect(), 3, h, false, 3);
    auto* popup = qobject_cast<CHostInfoPopupWidget*>(CPopupInfoBaseWidget::currentPopup());
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return popup->isVisible(); }));
    CHostInfoWidget* info = popup->widget();
    // This bubble shows a single host and has no list behind it, so there is nothing to go back
    // to.
    EXPECT_FALSE(info->backButton()->isVisible());
    EXPECT_TRUE(child<QLabel>(info, "description")->text().isEmpty());
    EXPECT_EQ(child<QLabel>(info, "ip")->text(), QStringLiteral("198.51.100.7"));
    // Without a country code the region reads "Other", while the missing name above simply leaves
    // its label empty.
    EXPECT_EQ(child<QLabel>(info, "regionName")->text(), QStringLiteral("Other"));
    auto* apps = child<QTableView>(info, "tableView");
    // The false in the request leaves out the traffic, so only the program column remains and the
    // header button of the download column is hidden.
    EXPECT_EQ(apps->model()->columnCount(), 1);
    EXPECT_FALSE(child<QPushButton>(info, "dlColumnButton")->isVisible());
    // An id the store does not know shows its number.
    EXPECT_EQ(apps->model()->index(1, 0).data().toString(), QStringLiteral("99"));
    // The only column has to take the whole width of the table.
    EXPECT_EQ(apps->columnWidth(0), apps->viewport()->width());
    picture(popup, QStringLiteral("info_host.png"));

    // The same owner again: the same bubble, unmoved; another owner replaces it.
    const QPoint at = popup->pos();
    showHostInfoPopup(win.get(), QRect(10, 300, 40, 20), QRect(), 3, h, false, 3);
    EXPECT_EQ(CPopupInfoBaseWidget::currentPopup(), popup);
    EXPECT_EQ(popup->pos(), at);
    QPointer<CHostInfoPopupWidget> old(popup);
    // Owner 4 replaces the bubble of owner 3. The default summary has no programs, so the table
    // must shrink to a height of 0 even though traffic was asked for.
    showHostInfoPopup(win.get(), QRect(10, 300, 40, 20), QRect(), 4, CDetiledHostSummary(), true, 3);
    EXPECT_NE(CPopupInfoBaseWidget::currentPopup(), old.data());
    EXPECT_TRUE(zvgui_test::waitFor([&] { return old.isNull(); }));
    auto* none = qobject_cast<CHostInfoPopupWidget*>(CPopupInfoBaseWidget::currentPopup());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(child<QTableView>(none->widget(), "tableView")->height(), 0);
}

// The bubble takes the height its rows ask for: five programs all show without scrolling;
// two hundred fill the window's height at most and scroll there.
TEST_F(HostPopups, HostInfoShowsEveryProgramRowUpToTheWindowsHeight)
{
    struct Case {
        const char* what;
        // Five rows have to fit without scrolling. Two hundred rows of 28 pixels would need 5,600
        // pixels, more than the window has.
        int programs;
        const char* picture;
    } cases[] = {{"five programs", 5, "info_host_five_programs.png"}, {"two hundred programs", 200, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The program list is left empty here and filled by the loop below, which divides by the
        // row's number instead of halving each time.
        CDetiledHostSummary h = host("mirror.example.de", "DE", "192.0.2.10", {}, 9'437'184, 65'536);
        for (int i = 0; i < c.programs; ++i) {
            HostAppTraffic a;
            // The first four rows take the known ids 11 to 14. From i = 4 on the ids are 104, 105
            // and so on, which the store does not know.
            a.id = std::uint32_t(i < 4 ? 11 + i : 100 + i);
            a.firstBytes = 9'437'184 / std::uint64_t(i + 1);
            a.secondBytes = 65'536 / std::uint64_t(i + 1);
            h.apps.push_back(a);
        }
        // The owner id depends on the count, 35 and 230, so the second case can never be taken for
        // a repeat of the first.
        showHostInfoPopup(win.get(), QRect(300, 40, 40, 20), QRect(), 30 + unsigned(c.programs), h, true, 3);
        auto* popup = qobject_cast<CHostInfoPopupWidget*>(CPopupInfoBaseWidget::currentPopup());
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(zvgui_test::waitFor([&] { return popup->isVisible(); }));
        auto* table = child<QTableView>(popup->widget(), "tableView");
        ASSERT_EQ(table->model()->rowCount(), c.programs);
        // The scroll bar hides from the event loop once its range is known.
        auto* area = child<QScrollArea>(popup->widget(), "scrollArea");
        // With five programs the wait ends as soon as the bar has gone. With two hundred it must
        // run its full second and give up, which proves that the bar stays.
        EXPECT_EQ(zvgui_test::waitFor([&] { return !area->verticalScrollBar()->isVisible(); }, 1000), c.programs == 5);
        // The table sits inside a scroll area and could reach past the visible part, so its
        // rectangle is mapped to the bubble before the edges are compared.
        const QRect tableInBubble(table->mapTo(popup, QPoint(0, 0)), table->size());
        if (c.programs == 5) {
            // Five rows of 28 pixels make 140, the full height of the table without any row cut
            // off.
            EXPECT_EQ(table->height(), 5 * 28);
            EXPECT_LE(tableInBubble.bottom(), popup->height()) << "the last rows lie below the bubble's edge";
        } else {
            EXPECT_LE(popup->height(), win->height());
        }
        // The bubble is a child of the window, so its geometry is already in the window's
        // coordinates and can be compared with the window's own rectangle.
        EXPECT_TRUE(win->rect().contains(popup->geometry())) << "the bubble leaves its window";
        if (c.picture)
            picture(popup, QString::fromLatin1(c.picture));
        CPopupInfoBaseWidget::closeCurrentPopup(true);
        ASSERT_TRUE(zvgui_test::waitFor([] { return CPopupInfoBaseWidget::currentPopup() == nullptr; }));
    }
}

TEST_F(HostPopups, DelayedRequestsOnlyTheLaterOneOpens)
{
    // The pointer rests inside the second hover area only.
    const QRect first(20, 20, 30, 16), second(20, 200, 30, 16);
    // Screen coordinates are needed for the cursor, while the hover areas are given relative to
    // the window.
    QCursor::setPos(win->mapToGlobal(second.center()));
    ASSERT_TRUE(zvgui_test::waitFor([&] { return win->rect().contains(win->mapFromGlobal(QCursor::pos())); }));
    // Two delayed requests directly after each other: the second must take the place of the first,
    // so only one bubble opens later and it belongs to owner 2.
    showHostInfoListPopupDelayed(win.get(), first, first, 1, several(), false, 3);
    showHostInfoListPopupDelayed(win.get(), second, second, 2, several(), false, 3);
    // Neither request may open anything before the event loop has run.
    EXPECT_EQ(CPopupInfoBaseWidget::currentPopup(), nullptr);
    ASSERT_TRUE(zvgui_test::waitFor([] { return CPopupInfoBaseWidget::currentPopup() != nullptr; }));
    auto* popup = qobject_cast<CHostInfoListWidget3*>(CPopupInfoBaseWidget::currentPopup());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->ownerId(), 2u);
    // The immediate flag opens at once.
    showHostInfoListPopupDelayed(win.get(), first, first, 3, several(), true, 3);
    // Fetched anew because the bubble of owner 2 has been replaced, so the old pointer must not be
    // used any more.
    popup = qobject_cast<CHostInfoListWidget3*>(CPopupInfoBaseWidget::currentPopup());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->ownerId(), 3u);
}

TEST_F(HostPopups, HostCellRequestOpensTheListAfterTheRest)
{
    // The hosts delegate's request, as a cell's button under the pointer raises it.
    QTableView view(win.get());
    view.setGeometry(10, 10, 400, 200);
    view.show();
    auto* delegate = new CHostsDelegate(&view, QColor(246, 246, 246), QColor(246, 246, 246), 6);
    // Links the delegate's signal to the list bubble. Without this call the signal emitted below
    // would have no effect on the bubbles.
    connectHostListPopups(delegate);
    HostListRecord record;
    record.hosts.push_back({QStringLiteral("www.example.org"), &CCountryFlag::forCountry(QStringLiteral("US"))});
    record.hosts.push_back({QStringLiteral("192.0.2.1"), nullptr});
    const QRect button(60, 30, 52, 16);
    QCursor::setPos(view.viewport()->mapToGlobal(button.center()));
    // The cursor has to be at the button before the request is raised, since the delayed opening
    // depends on where the pointer rests.
    ASSERT_TRUE(zvgui_test::waitFor([&] { return QCursor::pos() == view.viewport()->mapToGlobal(button.center()); }));
    // The record is passed by pointer. It is a local that lives to the end of the test, so the
    // pointer stays valid during the whole wait.
    emit delegate->hostListPopupRequested(view.viewport(), button, 42, &record);
    EXPECT_EQ(CPopupInfoBaseWidget::currentPopup(), nullptr);  // the request waits for the rest
    ASSERT_TRUE(zvgui_test::waitFor([] { return CPopupInfoBaseWidget::currentPopup() != nullptr; }));
    auto* popup = qobject_cast<CHostInfoListWidget3*>(CPopupInfoBaseWidget::currentPopup());
    ASSERT_NE(popup, nullptr);
    // The number given with the request becomes the bubble's owner, so a repeated request from the
    // same cell can be recognised.
    EXPECT_EQ(popup->ownerId(), 42u);
    // The button's rectangle is in viewport coordinates, and the bubble is a child of that same
    // viewport.
    EXPECT_EQ(popup->parentWidget(), view.viewport());
    auto* table = child<QTableView>(child<QWidget>(popup, "listWidget"), "tableView");
    ASSERT_EQ(table->model()->rowCount(), 2);
    EXPECT_EQ(table->model()->index(1, 0).data().toString(), QStringLiteral("192.0.2.1"));
    // The bubble is a child of the local view's viewport, so it is closed here while the view
    // still exists, not left to TearDown.
    CPopupInfoBaseWidget::closeCurrentPopup(true);
    ASSERT_TRUE(zvgui_test::waitFor([] { return CPopupInfoBaseWidget::currentPopup() == nullptr; }));
}

TEST_F(HostPopups, CellHostsBecomeTheListRecord)
{
    // Checks the conversion alone, with no bubble: a host name, an IPv4 address and an IPv6
    // address, since a cell holds all of them as plain text.
    HostListRecord record;
    record.hosts.push_back({QStringLiteral("www.example.org"), &CCountryFlag::forCountry(QStringLiteral("US"))});
    record.hosts.push_back({QStringLiteral("192.0.2.1"), nullptr});
    record.hosts.push_back({QStringLiteral("2001:db8::5"), &CCountryFlag::forCountry(QString())});
    const CDetiledHostsSummary s = hostsSummaryFromRecord(record);
    ASSERT_EQ(s.rows.size(), 3u);
    EXPECT_EQ(s.rows[0].host, "www.example.org");
    // Compared in small letters, so the test does not depend on how the flag spells its country
    // code.
    EXPECT_EQ(QString::fromStdString(s.rows[0].region).toLower(), QStringLiteral("us"));
    // A host name is not an address, so the address stays empty. The two texts that are addresses
    // are parsed and read back unchanged.
    EXPECT_EQ(s.rows[0].address.family(), IpAdress::None);
    EXPECT_EQ(s.rows[1].address.toString(), QStringLiteral("192.0.2.1"));
    // A null flag pointer is allowed and leaves the region empty.
    EXPECT_EQ(s.rows[1].region, "");
    EXPECT_EQ(s.rows[2].address.toString(), QStringLiteral("2001:db8::5"));
    // A cell knows only hosts and flags, so the converted rows carry no programs.
    EXPECT_TRUE(s.rows[2].apps.empty());
}

}  // namespace
