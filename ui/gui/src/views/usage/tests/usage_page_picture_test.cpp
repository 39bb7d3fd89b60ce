// The usage page on the benchmarks' fixture month: the picture saved for review and checked at
// points (the ring's colours, the folded last row, a hidden program greyed), an empty window,
// and a month of 10,000 hosts with the event loop's latency measured while it is counted.
#include "usage_fixture.h"

#include <month_fixture.h>

#include <usage/stat_item_list_model.h>
#include <usage/traff_stat_models.h>
#include <usage/traffic_stat_list.h>
#include <usage/traffic_stat_summary.h>
#include <usage/usage_page.h>

#include <apps_data.h>
#include <shell/skin_info.h>

#include <libcore/time/clock.h>

#include <QElapsedTimer>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace clk = zorvane::libcore::clock;
using namespace usage_test;

namespace {

constexpr std::int64_t N = 1'700'049'600;  // 12:00 UTC
constexpr std::int64_t day = 86400;

template <typename T>
T* child(QWidget& w, const char* name)
{
    T* c = w.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// The ring's outer square, as the summary lays it out in its contents rectangle.
QRect ringSquare(const QWidget* w)
{
    QRect r = w->contentsRect().adjusted(40, 10, -40, 0);
    const int width = r.width();
    if (width > 150)
        r.adjust((width - 150) / 2, 0, -((width - 150) / 2), 0);
    else if (width < 114)
        r.adjust(-((114 - width) / 2), 0, (114 - width) / 2, 0);
    r.setHeight(r.width());
    return r;
}

bool near(const QColor& a, const QColor& b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Refreshes the page as the window's tick does until `done` holds.
bool tickUntil(CUsagePage& page, const std::function<bool()>& done, int ms = 20000)
{
    return zvgui_test::waitFor(
        [&] {
            page.updateAll();
            return done();
        },
        ms);
}

class FixtureMonth : public ::testing::Test {
protected:
    UtcZone zone;
    clk::manual_clock_t clock{N * 1000};
    LocalStore store;
    void SetUp() override { ASSERT_TRUE(store.start()); }
    void TearDown() override { store.proxy->apps()->setHidden(3, false); }
};

TEST_F(FixtureMonth, TheUsagePageOfAMonth)
{
    gui_bench::load(*store.proxy, store.sink);
    std::vector<std::pair<std::uint32_t, std::u16string>> names;
    const char16_t* known[] = {u"firefox", u"thunderbird", u"curl", u"apt", u"ssh", u"steam", u"spotify", u"git"};
    for (std::uint32_t id = 2; id < 2 + gui_bench::apps; ++id)
        names.push_back(
            {id, id - 2 < 8 ? std::u16string(known[id - 2]) : u"tool-" + std::u16string(1, char16_t(u'a' + id % 26))});
    ASSERT_TRUE(store.apps(names));
    // Some local traffic, so that the locality bars differ.
    const std::int64_t slot = (gui_bench::now_seconds() - 3 * day) / 600 * 600;
    ASSERT_TRUE(store.traffic(slot, {{2, "192.168.1.20", 900'000'000, 300'000'000, 3u | 0x1000u}}));
    store.proxy->apps()->setHidden(3, true);

    CUsagePage page;
    page.setDataProxy(store.proxy);
    page.resize(1100, 560);
    page.show();
    ASSERT_TRUE(zvgui_test::waitFor([&] { return page.isVisible(); }));
    QTest::mouseClick(child<QPushButton>(page, "modeAppsButton"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(page, "monthButton"), Qt::LeftButton);

    auto* hostsList = child<CTrafficStatListWidget>(page, "hostsStatWidget");
    auto* summary = child<CTrafficStatSummaryWidget>(page, "summaryStatWidget");
    auto* left = child<QTableView>(page, "leftPanelListView");
    const int capacity = hostsList->rowCapacity();
    ASSERT_GT(capacity, 2);
    ASSERT_LT(capacity, 50);
    ASSERT_TRUE(tickUntil(page,
                          [&] {
                              return page.hostsModel().foldedCount > 0 && summary->totals().firstBytes > 0 &&
                                     left->model()->rowCount() == gui_bench::apps + 1 &&
                                     !page.appsModel().isComputing();
                          }))
        << page.hostsModel().foldedCount << " " << summary->totals().firstBytes << " " << left->model()->rowCount();
    page.updateAll();
    ASSERT_TRUE(zvgui_test::waitFor([&] { return !page.hostsModel().isComputing() && !summary->isComputing(); }));
    QTest::qWait(50);

    const QImage img = page.grab().toImage();
    zvgui_test::savePicture(img, QStringLiteral("usage_page_month.png"));

    // The hosts list: `capacity` rows, the last the folded one (the fixture's 50 hosts and the local one).
    CHostsTraffStatModel& hosts = page.hostsModel();
    const int n = 51;
    ASSERT_EQ(hosts.rowCount(), capacity);
    EXPECT_EQ(hosts.foldedCount, n - capacity + 1);
    EXPECT_EQ(hosts.index(capacity - 1, 0).data().toString(), QStringLiteral("+%1 more").arg(n - capacity + 1));

    // The hidden program is listed in the left panel, greyed; the others are black.
    int hiddenRow = -1;
    for (int r = 1; r < left->model()->rowCount(); ++r)
        if (left->model()->index(r, 0).data(CTraffStatBaseModel::StatKeyRole).toInt() == 3)
            hiddenRow = r;
    ASSERT_GT(hiddenRow, 0);
    EXPECT_EQ(left->model()->index(hiddenRow, 0).data(Qt::ForegroundRole).value<QColor>(), QColor("#959595"));
    EXPECT_EQ(left->model()->index(hiddenRow, 1).data(Qt::ForegroundRole).value<QColor>(), QColor("#bbbbbb"));
    EXPECT_EQ(left->model()->index(hiddenRow == 1 ? 2 : 1, 0).data(Qt::ForegroundRole).value<QColor>(),
              QColor("#000000"));
    // Hidden first: the panel lists it right under "All apps".
    EXPECT_EQ(hiddenRow, 1);
    EXPECT_EQ(left->model()->index(0, 0).data().toString(), QStringLiteral("All apps"));

    // The ring: incoming on the left, outgoing on the right, in the skin's colours.
    const QRect R0 = ringSquare(summary).translated(summary->mapTo(&page, QPoint(0, 0)));
    const int y = R0.center().y();
    EXPECT_TRUE(near(img.pixelColor(R0.left() + 6, y), CSkinInfo::instance().color(81)));
    EXPECT_TRUE(near(img.pixelColor(R0.right() - 6, y), CSkinInfo::instance().color(93)));
    // Nothing inside the ring's hole but the page.
    EXPECT_TRUE(near(img.pixelColor(R0.center().x() - 45, y + 30), QColor(Qt::white)));
}

TEST_F(FixtureMonth, AWindowWithoutTrafficShowsTwoEqualHalves)
{
    CTrafficStatSummaryWidget w;
    w.setObjectName(QStringLiteral("summaryStatWidget"));
    w.resize(220, 300);
    w.setStyleSheet(QStringLiteral("background: white"));
    w.setAutoFillBackground(true);
    w.updateData(store.proxy, N - 100 * day, N - 99 * day, {-1, -1, 7});
    ASSERT_TRUE(zvgui_test::waitFor([&] { return !w.isComputing(); }));
    QTest::qWait(20);
    EXPECT_EQ(w.totals().firstBytes, 0u);
    const QImage img = w.grab().toImage();
    zvgui_test::savePicture(img, QStringLiteral("usage_summary_empty.png"));
    const QRect R0 = ringSquare(&w);
    const int y = R0.center().y();
    EXPECT_TRUE(near(img.pixelColor(R0.left() + 6, y), CSkinInfo::instance().color(81)));
    EXPECT_TRUE(near(img.pixelColor(R0.right() - 6, y), CSkinInfo::instance().color(93)));
    // The 4-degree wedges at the top and bottom stay empty.
    EXPECT_FALSE(near(img.pixelColor(R0.center().x(), R0.top() + 6), CSkinInfo::instance().color(81)));
    EXPECT_FALSE(near(img.pixelColor(R0.center().x(), R0.top() + 6), CSkinInfo::instance().color(93)));
}

TEST_F(FixtureMonth, TenThousandHostsKeepThePageResponsive)
{
    std::vector<Traffic> t;
    for (int i = 0; i < 10000; ++i)
        t.push_back({2,
                     "10." + std::to_string(1 + i / 65536) + "." + std::to_string((i / 256) % 256) + "." +
                         std::to_string(i % 256),
                     std::uint64_t(1000 + i), 10});
    const std::int64_t slot = (N - 5 * day) / 600 * 600;
    ASSERT_TRUE(store.traffic(slot, t));

    CUsagePage page;
    page.resize(1000, 520);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTest::mouseClick(child<QPushButton>(page, "monthButton"), Qt::LeftButton);
    const int capacity = child<CTrafficStatListWidget>(page, "hostsStatWidget")->rowCapacity();
    ASSERT_GT(capacity, 1);
    // The window's first paint (its backing store, its fonts) is not the count's: it is done
    // here, before the probe, or a loaded machine charges it to the tasks.
    page.repaint();

    // The event loop's latency: the longest gap between the turns of a zero-time timer while
    // the lists are counted in their tasks.
    QElapsedTimer clockReal;
    clockReal.start();
    qint64 last = 0, longest = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clockReal.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    probe.start(0);
    ASSERT_TRUE(tickUntil(page, [&] { return page.hostsModel().foldedCount > 0; }));
    probe.stop();
    std::printf("event-loop latency while 10,000 hosts are counted: longest gap %lld ms\n", (long long)longest);
    EXPECT_LT(longest, 100);
    CHostsTraffStatModel& hosts = page.hostsModel();
    ASSERT_EQ(hosts.rowCount(), capacity);
    EXPECT_EQ(hosts.index(capacity - 1, 0).data().toString(), QStringLiteral("+%1 more").arg(10000 - capacity + 1));
    // The picture shows the other lists counted as well.
    ASSERT_TRUE(tickUntil(page, [&] {
        return page.appsModel().rowCount() > 0 && !page.appsModel().isComputing() && !page.protosModel().isComputing();
    }));
    zvgui_test::savePicture(page.grab().toImage(), QStringLiteral("usage_page_10000_hosts.png"));
}

}  // namespace

namespace {

// The bar under a name leaves a clear line below the lowest descender of the list's font
// and stays inside its 22-pixel row; a name twice as long as its field ends in an ellipsis
// before the byte count. Looked at at 1x and 2x.
TEST(UsageList, TheBarLeavesRoomBelowTheNamesDescenders)
{
    // The font the usage page gives its lists, and a larger one.
    CUsagePage page;
    const QFont pageFont = child<CTrafficStatListWidget>(page, "hostsStatWidget")->listView()->font();
    QFont larger(QStringLiteral("DejaVu Sans"));
    larger.setPixelSize(14);
    struct Case {
        const char* what;
        QFont font;
    } cases[] = {{"page", pageFont}, {"larger", larger}};
    const QColor ink(40, 40, 40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTrafficStatListWidget list;
        list.setFont(c.font);
        list.resize(260, 120);
        // Twice the field's width: must be elided.
        QString longName = QStringLiteral("gyp-query typing daemon");
        while (QFontMetrics(c.font).horizontalAdvance(longName) < 2 * (260 - 55))
            longName += QStringLiteral(" gyp-query typing daemon");
        QStandardItemModel model;
        for (const QString& name : {QStringLiteral("gjpqy"), longName}) {
            auto* item = new QStandardItem(name);
            item->setData(ink, Qt::ForegroundRole);
            item->setData(0, CTraffStatBaseModel::DirectionRole);
            item->setData(quint64(9'437'184), CTraffStatBaseModel::IncomingBytesRole);
            item->setData(quint64(9'437'184), CTraffStatBaseModel::MaxIncomingRole);
            model.appendRow(item);
        }
        list.setModel(&model);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        QWidget* port = list.listView()->viewport();
        const QColor barColour = CSkinInfo::instance().color(81);
        for (const int ratio : {1, 2}) {
            SCOPED_TRACE(ratio);
            QImage shot(port->size() * ratio, QImage::Format_ARGB32_Premultiplied);
            shot.setDevicePixelRatio(ratio);
            shot.fill(Qt::white);
            port->render(&shot);
            zvgui_test::savePicture(shot, QStringLiteral("usage_list_bars_%1_%2x.png").arg(c.what).arg(ratio));
            for (int row = 0; row < 2; ++row) {
                SCOPED_TRACE(row);
                const QRect cell = list.listView()->visualRect(model.index(row, 0));
                const QRect px(cell.topLeft() * ratio, cell.size() * ratio);
                // The bar's top: its colour, three quarters along (beyond the short name).
                const int probe = px.left() + px.width() * 3 / 4;
                int barTop = -1;
                for (int y = px.top(); y <= px.bottom() && barTop < 0; ++y)
                    if (shot.pixelColor(probe, y) == barColour)
                        barTop = y;
                ASSERT_GE(barTop, 0) << "no bar";
                EXPECT_LE(barTop + 3 * ratio - 1, px.bottom()) << "bar leaves its row";
                // The name's ink: its lowest line and its right end.
                int inkBottom = -1, inkRight = -1;
                for (int y = px.top(); y < barTop; ++y)
                    for (int x = px.left(); x < px.right() - 50 * ratio; ++x)
                        if (shot.pixelColor(x, y).lightness() < 200) {
                            inkBottom = std::max(inkBottom, y);
                            inkRight = std::max(inkRight, x);
                        }
                ASSERT_GE(inkBottom, 0) << "no name drawn";
                EXPECT_GE(barTop - inkBottom, 1 + ratio) << "the bar touches the descenders";
                EXPECT_LT(inkRight, px.right() - 54 * ratio) << "name runs into the byte count";
            }
        }
    }
}

// A row's names and byte counts stand inside it: the first row's tops are not cut off
// by the list's edge, and a row's texts keep off the bar of the row above.
TEST(UsageList, TheFirstRowsTextsAreWhole)
{
    CUsagePage page;
    const QFont pageFont = child<CTrafficStatListWidget>(page, "hostsStatWidget")->listView()->font();
    CStatListDelegate delegate;
    QStandardItemModel model;
    auto* item = new QStandardItem(QStringLiteral("Ĥdlk TÉXT"));
    item->setData(QColor(40, 40, 40), Qt::ForegroundRole);
    item->setData(0, CTraffStatBaseModel::DirectionRole);
    item->setData(quint64(9'437'184), CTraffStatBaseModel::IncomingBytesRole);
    item->setData(quint64(9'437'184), CTraffStatBaseModel::MaxIncomingRole);
    model.appendRow(item);
    constexpr int above = 10;
    for (const int top : {0, 22}) {
        SCOPED_TRACE(top);
        QImage shot(260, above + top + 22, QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::white);
        QPainter painter(&shot);
        painter.translate(0, above);
        QStyleOptionViewItem option;
        option.rect = QRect(0, top, 260, 22);
        option.font = pageFont;
        option.palette = page.palette();
        delegate.paint(&painter, option, model.index(0, 0));
        painter.end();
        int inkTop = -1;
        for (int y = 0; y < shot.height() && inkTop < 0; ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixelColor(x, y).lightness() < 200) {
                    inkTop = y;
                    break;
                }
        ASSERT_GE(inkTop, 0) << "nothing drawn";
        EXPECT_GE(inkTop, above + top) << "the texts reach above their row";
    }
}

}  // namespace
