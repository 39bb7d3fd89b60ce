// The usage statistics: the models' folding, order and task handling on a real store, the
// list's row capacity and bars, and the page's periods on a set clock.
#include "usage_fixture.h"

#include <usage/stat_item_list_model.h>
#include <usage/traff_stat_models.h>
#include <usage/traffic_stat_list.h>
#include <usage/usage_page.h>

#include <controls/calendar.h>
#include <controls/elided_label.h>
#include <usage/traffic_stat_summary.h>
#include <shell/skin_info.h>
#include <traffic/bounds_span_slider.h>
#include <apps_data.h>

#include <libcore/time/clock.h>

#include <QDateTime>
#include <QHostAddress>
#include <QtEndian>
#include <QListView>
#include <QPushButton>
#include <QSemaphore>
#include <QTableView>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace clk = zorvane::libcore::clock;
using namespace usage_test;

namespace {

// 19676 * 86400, so it is also a multiple of 600, which the record times built from it have to be.
constexpr std::int64_t N = 1'700'006'400;  // a UTC midnight
constexpr std::int64_t day = 86400;
// A period of the 600-second series, well before the last day.
constexpr std::int64_t from = N - 10 * day;
constexpr std::int64_t to = N - 9 * day;

// Holds a store with five applications and one slot of traffic, on a clock standing still at N.
// Members are built in this order, so the zone and the clock are set before the store is
// constructed.
class Models : public ::testing::Test {
protected:
    UtcZone zone;
    // The clock takes milliseconds, while N and the periods are in seconds.
    clk::manual_clock_t clock{N * 1000};
    LocalStore store;

    void SetUp() override
    {
        ASSERT_TRUE(store.start());
        ASSERT_TRUE(store.apps({{2, u"alpha"}, {3, u"beta"}, {4, u"gamma"}, {5, u"delta"}, {6, u"epsilon"}}));
        // Applications 2..6 with incoming 500, 400, ... and outgoing rising the other way.
        std::vector<Traffic> t;
        // Gives (in, out) pairs (500, 10), (400, 30), (300, 50), (200, 70), (100, 90) for ids 2 to
        // 6. The sums 510, 430, 350, 270, 190 and the totals 1500 and 250 that the tests expect
        // come from here, as does the host 10.0.1.(id - 1).
        for (std::uint32_t i = 0; i < 5; ++i)
            t.push_back({2 + i, "10.0.1." + std::to_string(i + 1), 500 - 100 * i, 10 + 20 * i});
        ASSERT_TRUE(store.traffic(from + 600, t));
    }
    // Some tests hide application 4; the flag is taken back here even when a failed assertion
    // ended the test early.
    void TearDown() override { store.proxy->apps()->setHidden(4, false); }

    // Starts an update and runs the event loop until the model resets, for at most five seconds.
    // The spy exists before the update so that no reset can slip by unseen. The default flags 3
    // keep both localities; adding 4 leaves hidden applications out. A timeout ends this helper
    // alone, and the calling test goes on to its own checks.
    template <typename M>
    void run(M& m, int maxRows, CTrafficHistory::Filter f = {-1, -1, 3}, std::int64_t a = from, std::int64_t b = to)
    {
        QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
        m.update(store.proxy, maxRows, a, b, f);
        ASSERT_TRUE(reset.wait(5000));
    }
    template <typename M>
    static QVariant at(M& m, int row, int role)
    {
        return m.index(row, 0).data(role);
    }
};

// Directions 0, 1 and 2 (incoming, outgoing, both) give the codes 1, 2 and 4; values outside that
// range, such as 3 and -1, give 0.
TEST(UsageSort, DirectionGivesTheQuerysSortCode)
{
    const std::pair<int, int> cases[] = {{0, 1}, {1, 2}, {2, 4}, {3, 0}, {-1, 0}};
    for (const auto& [direction, code] : cases)
        EXPECT_EQ(sortCodeForDirection(direction), code) << direction;
}

// A limit of 0 means none. When 0 < maxRows < n, the last row is given up to the folded ones, so n
// - maxRows + 1 items go into it: with n = 5 and maxRows = 4 three items stay and two are folded.
// A fold of exactly one item cannot come up, since n rows still fit in n.
TEST_F(Models, RowCapacityFoldsTheRestIntoTheLastRow)
{
    const int n = 5;
    struct Case {
        const char* name;
        int maxRows;
        int rows;
        int folded;
    };
    const Case cases[] = {
        {"no limit", 0, n, 0},        {"exactly n", n, n, 0},
        {"more than n", n + 3, n, 0}, {"n - 1: n - 2 items and the more row", n - 1, n - 1, 2},
        {"three", 3, 3, n - 3 + 1},   {"one: only the more row", 1, 1, n},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAppsTraffStatModel m;
        m.direction = 2;
        run(m, c.maxRows);
        ASSERT_EQ(m.rowCount(), c.rows);
        EXPECT_EQ(m.foldedCount, c.folded);
        const int last = c.rows - 1;
        if (c.folded == 0) {
            EXPECT_FALSE(at(m, last, Qt::DisplayRole).toString().startsWith('+'));
            continue;
        }
        EXPECT_EQ(at(m, last, Qt::DisplayRole).toString(), QStringLiteral("+%1 more").arg(c.folded));
        // The folded rows are the smallest by in + out.
        const std::uint64_t sums[] = {510, 430, 350, 270, 190};
        std::uint64_t folded = 0;
        // Rows are sorted from the largest, so the folded ones are the tail of sums: for maxRows =
        // 3 that is 350 + 270 + 190 = 810.
        for (int i = n - c.folded; i < n; ++i)
            folded += sums[i];
        EXPECT_EQ(at(m, last, CTraffStatBaseModel::DirectionValueRole).toULongLong(), folded);
        const auto details = at(m, last, CTraffStatBaseModel::StatDetailsRole).value<CDetiledAppsSummary>();
        EXPECT_EQ(int(details.rows.size()), c.folded);
        // Totals cover every item, the more row included.
        EXPECT_EQ(at(m, last, CTraffStatBaseModel::TotalIncomingRole).toULongLong(), 1500u);
        EXPECT_EQ(at(m, last, CTraffStatBaseModel::TotalOutgoingRole).toULongLong(), 250u);
        // With a single row the folded sum is itself the largest value, so the maxima equal the
        // totals. Maxima taken from the items before folding would give 500 and 90.
        if (c.maxRows == 1) {
            EXPECT_EQ(at(m, 0, CTraffStatBaseModel::MaxIncomingRole).toULongLong(), 1500u);
            EXPECT_EQ(at(m, 0, CTraffStatBaseModel::MaxOutgoingRole).toULongLong(), 250u);
        }
    }
}

// Outgoing rises as incoming falls, so directions 0 and 1 must give opposite orders. Direction 2
// sorts by the sum, which falls by 80 from row to row and so keeps the incoming order, but with
// other values.
TEST_F(Models, DirectionOrdersTheRowsAndTheValueFollowsIt)
{
    struct Case {
        int direction;
        std::vector<int> ids;
        std::vector<std::uint64_t> values;
    };
    const Case cases[] = {
        {0, {2, 3, 4, 5, 6}, {500, 400, 300, 200, 100}},
        {1, {6, 5, 4, 3, 2}, {90, 70, 50, 30, 10}},
        {2, {2, 3, 4, 5, 6}, {510, 430, 350, 270, 190}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        CAppsTraffStatModel m;
        m.direction = c.direction;
        run(m, 0);
        ASSERT_EQ(m.rowCount(), 5);
        for (int r = 0; r < 5; ++r) {
            EXPECT_EQ(at(m, r, CTraffStatBaseModel::StatKeyRole).toInt(), c.ids[std::size_t(r)]);
            EXPECT_EQ(at(m, r, CTraffStatBaseModel::DirectionValueRole).toULongLong(), c.values[std::size_t(r)]);
            EXPECT_EQ(at(m, r, CTraffStatBaseModel::DirectionRole).toInt(), c.direction);
        }
    }
}

TEST_F(Models, HiddenApplicationsComeFirstWhenTheFilterKeepsThem)
{
    // Application 4 is third by incoming bytes, so finding it in row 0 shows that the hidden flag
    // outranks the value in the order.
    store.proxy->apps()->setHidden(4, true);
    CAppsTraffStatModel m;
    m.direction = 0;
    run(m, 0, {-1, -1, 3});
    ASSERT_EQ(m.rowCount(), 5);
    EXPECT_EQ(at(m, 0, CTraffStatBaseModel::StatKeyRole).toInt(), 4);
    EXPECT_TRUE(at(m, 0, Qt::CheckStateRole).toBool());
    EXPECT_FALSE(at(m, 1, Qt::CheckStateRole).toBool());
    EXPECT_EQ(at(m, 0, Qt::DisplayRole).toString(), QStringLiteral("gamma"));
    // The icon of a hidden application is drawn disabled: greyer than the visible one's.
    const QImage hidden = at(m, 0, Qt::DecorationRole).value<QPixmap>().toImage();
    const QImage shown = at(m, 1, Qt::DecorationRole).value<QPixmap>().toImage();
    ASSERT_FALSE(hidden.isNull());
    EXPECT_NE(hidden, shown);

    // With bit 4 the hidden one is left out.
    CAppsTraffStatModel visible;
    // 7 is the two locality bits plus bit 4.
    run(visible, 0, {-1, -1, 7});
    EXPECT_EQ(visible.rowCount(), 4);
}

// Each application talks to its own host, so five hosts in three rows give two hosts and a row of
// three folded ones. The records keep the default traffic type 3, which makes a single type row;
// it has a key but neither details nor an icon.
TEST_F(Models, HostsAndTrafficTypesCarryTheirKeys)
{
    CHostsTraffStatModel hosts;
    hosts.direction = 0;
    run(hosts, 3);
    ASSERT_EQ(hosts.rowCount(), 3);
    EXPECT_EQ(at(hosts, 0, Qt::DisplayRole).toString(), QStringLiteral("10.0.1.1"));
    EXPECT_EQ(at(hosts, 0, CTraffStatBaseModel::StatKeyRole).toString(), QStringLiteral("10.0.1.1"));
    EXPECT_FALSE(at(hosts, 0, Qt::DecorationRole).value<QPixmap>().isNull());
    EXPECT_EQ(at(hosts, 2, Qt::DisplayRole).toString(), QStringLiteral("+3 more"));
    EXPECT_FALSE(at(hosts, 2, Qt::DecorationRole).value<QPixmap>().isNull());
    EXPECT_EQ(at(hosts, 2, CTraffStatBaseModel::StatDetailsRole).value<CDetiledHostsSummary>().rows.size(), 3u);

    CProtosTraffStatModel types;
    run(types, 0);
    ASSERT_EQ(types.rowCount(), 1);
    EXPECT_EQ(at(types, 0, CTraffStatBaseModel::StatKeyRole).toInt(), 3);
    EXPECT_FALSE(at(types, 0, CTraffStatBaseModel::StatDetailsRole).isValid());
    EXPECT_FALSE(at(types, 0, Qt::DecorationRole).isValid());
}

TEST_F(Models, AnEmptyPeriodGivesNoRows)
{
    CAppsTraffStatModel m;
    run(m, 4, {-1, -1, 3}, N - 20 * day, N - 19 * day);
    EXPECT_EQ(m.rowCount(), 0);
    // Row 0 does not exist here, so index() gives an invalid index, and data() on that returns an
    // invalid QVariant.
    EXPECT_FALSE(at(m, 0, CTraffStatBaseModel::TotalIncomingRole).isValid());
}

TEST_F(Models, AProgramWithNoNameShowsItsIdAndTheDefaultIcon)
{
    ASSERT_TRUE(store.apps({{9, u""}}));
    // 5000 incoming bytes are ten times the largest of the other applications, which brings id 9
    // to row 0.
    ASSERT_TRUE(store.traffic(from + 1200, {{9, "10.0.9.9", 5000, 0}}));
    CAppsTraffStatModel m;
    run(m, 0);
    ASSERT_GE(m.rowCount(), 1);
    EXPECT_EQ(at(m, 0, CTraffStatBaseModel::StatKeyRole).toInt(), 9);
    EXPECT_EQ(at(m, 0, Qt::DisplayRole).toString(), QStringLiteral("9"));
    EXPECT_FALSE(at(m, 0, Qt::DecorationRole).value<QPixmap>().isNull());
}

// Two addresses that resolve to one name must be merged into one host row, across slots and
// applications. The same records are then read from the host side, the application side and the
// summary's totals, so that the three can be compared.
TEST_F(Models, AddressesOfOneNameMakeOneHostThatKeepsTheLastAddress)
{
    {
        zorvane::libpkt::proto::hostname_data_reply_t r;
        auto* n = r.add_data()->add_names();
        n->mutable_hostname()->set_name("cdn.example");
        for (const char* a : {"10.0.2.1", "10.0.2.2"}) {
            auto* addr = n->add_hosts()->mutable_host()->mutable_addr();
            addr->set_family(zorvane::libpkt::data::ip_addr_t::ipv4_k);
            // toIPv4Address() returns host byte order, while the message field is filled in
            // network order, hence the swap.
            addr->set_ipv4(qToBigEndian(QHostAddress(QString::fromLatin1(a)).toIPv4Address()));
        }
        ASSERT_TRUE(store.feed(121, r));
    }
    // Its own period, 30 days back, keeps the records of SetUp, ten days back, out of the sums.
    const std::int64_t a = N - 30 * day, b = N - 29 * day;
    ASSERT_TRUE(store.traffic(a, {{2, "10.0.2.1", 100, 1}}));
    ASSERT_TRUE(store.traffic(a + 600, {{3, "10.0.2.2", 50, 2}, {2, "10.0.2.2", 7, 3}}));
    store.proxy->apps()->setHidden(4, true);
    ASSERT_TRUE(store.traffic(a + 1200, {{4, "10.0.2.2", 1000, 0}}));

    CHostsTraffStatModel hosts;
    hosts.direction = 0;
    // Bit 4 leaves out the 1000 bytes of hidden application 4. What remains is 100 + 50 + 7 = 157
    // in and 1 + 2 + 3 = 6 out; application 2 has 100 + 7 = 107 of the incoming bytes and
    // application 3 has 50.
    run(hosts, 0, {-1, -1, 7}, a, b);
    ASSERT_EQ(hosts.rowCount(), 1);
    const auto h = at(hosts, 0, CTraffStatBaseModel::StatDetailsRole).value<CDetiledHostsSummary>().rows.at(0);
    EXPECT_EQ(h.host, "cdn.example");
    EXPECT_EQ(h.firstBytes, 157u);
    EXPECT_EQ(h.secondBytes, 6u);
    EXPECT_EQ(h.address.toStdString(), "10.0.2.2");
    ASSERT_EQ(h.apps.size(), 2u);
    EXPECT_EQ(h.apps[0].id, 2u);
    EXPECT_EQ(h.apps[0].firstBytes, 107u);
    EXPECT_EQ(h.apps[1].firstBytes, 50u);

    CAppsTraffStatModel apps;
    apps.direction = 0;
    // Without bit 4 the hidden application gets a row, so there are three: 4, 2, 3.
    run(apps, 0, {-1, -1, 3}, a, b);
    ASSERT_EQ(apps.rowCount(), 3);
    // Hidden first; the hidden one's bytes stay out of the totals.
    EXPECT_EQ(at(apps, 0, CTraffStatBaseModel::StatKeyRole).toInt(), 4);
    EXPECT_EQ(at(apps, 0, CTraffStatBaseModel::TotalIncomingRole).toULongLong(), 157u);
    const auto app2 = at(apps, 1, CTraffStatBaseModel::StatDetailsRole).value<CDetiledAppsSummary>().rows.at(0);
    EXPECT_EQ(app2.id, 2u);
    ASSERT_EQ(app2.hosts.size(), 1u);
    EXPECT_EQ(app2.hosts[0].host, "cdn.example");
    EXPECT_EQ(app2.hosts[0].firstBytes, 107u);
    // visibleBytes counts both directions: 107 in plus 1 + 3 out make 111.
    EXPECT_EQ(app2.hosts[0].visibleBytes, 111u);

    // The summary's totals: the hidden application's bytes counted only without bit 4.
    TrafficTotals t;
    store.proxy->trafficTotalsFiltered(a, b, t, {-1, -1, 7});
    EXPECT_EQ(t.firstBytes, 157u);
    // The same period now includes the hidden application: 157 + 1000.
    store.proxy->trafficTotalsFiltered(a, b, t, {-1, -1, 3});
    EXPECT_EQ(t.firstBytes, 1157u);
}

// The global pool held by one task, so that a model's task waits in the queue until released.
struct HeldPool {
    QSemaphore gate;
    // Read by the member initializer, which runs before the constructor body lowers the limit to
    // 1.
    int before = QThreadPool::globalInstance()->maxThreadCount();
    QFuture<void> holder;
    // Returns only once the holder task is running and so occupies the one thread. Without the
    // started semaphore a model's task could be queued before the holder and run at once.
    HeldPool()
    {
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QSemaphore started;
        holder = QtConcurrent::run([this, &started] {
            started.release();
            gate.acquire();
        });
        started.acquire();
    }
    // Opens the gate and waits for the holder to end, which frees the thread for the tasks queued
    // behind it.
    void release()
    {
        gate.release();
        holder.waitForFinished();
    }
    // The holder blocks on the gate, a member of this object, so it has to finish before the
    // members are destroyed. A test that has already called release() skips that step; the thread
    // limit is restored in both cases.
    ~HeldPool()
    {
        if (!holder.isFinished())
            release();
        QThreadPool::globalInstance()->setMaxThreadCount(before);
    }
};

TEST_F(Models, ARequestWhileATaskRunsIsDropped)
{
    CAppsTraffStatModel m;
    QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
    HeldPool pool;
    // The pool is held, so this task cannot finish before the second request is made; on a free
    // pool the two might not overlap.
    m.update(store.proxy, 0, from, to, {-1, -1, 3});
    ASSERT_TRUE(m.isComputing());
    // The second asks for an empty period: were it served, the list would be empty.
    m.update(store.proxy, 0, N - 20 * day, N - 19 * day, {-1, -1, 3});
    pool.release();
    ASSERT_TRUE(reset.wait(5000));
    // Five rows can only come from the first request, whose period holds the traffic of SetUp.
    EXPECT_EQ(m.rowCount(), 5);
    EXPECT_FALSE(m.isComputing());
}

TEST_F(Models, ANullStoreWaitsForTheTaskAndEmptiesTheList)
{
    CAppsTraffStatModel m;
    run(m, 0);
    ASSERT_EQ(m.rowCount(), 5);
    {
        // The only pool thread stays taken until this block ends, so a null update that waited for
        // a free thread would never return.
        HeldPool pool;
        m.update(store.proxy, 0, from, to, {-1, -1, 3});
        ASSERT_TRUE(m.isComputing());
        // The task waits in the queue: the call takes it and runs it before it empties the list.
        m.update(nullptr, 0, from, to, {-1, -1, 3});
        EXPECT_FALSE(m.isComputing());
        EXPECT_EQ(m.rowCount(), 0);
    }
    // The finished task's rows do not come back afterwards: the watcher reports the empty one.
    QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
    // The finished task is reported through the event loop, which first runs here, after the list
    // was emptied. The test waits for that late reset to prove that it brings no rows back.
    ASSERT_TRUE(reset.wait(5000));
    EXPECT_EQ(m.rowCount(), 0);
}

TEST_F(Models, ANullStoreEmptiesTheSummaryForGood)
{
    CTrafficStatSummaryWidget w;
    w.updateData(store.proxy, from, to, {-1, -1, 3});
    // The totals must be non-zero first, otherwise the zero checked below would prove nothing.
    ASSERT_TRUE(zvgui_test::waitFor([&] { return w.totals().firstBytes == 1500; }));
    {
        HeldPool pool;
        w.updateData(store.proxy, from, to, {-1, -1, 3});
        ASSERT_TRUE(w.isComputing());
        // The call has to take effect before it returns: the task is over and the totals are zero
        // without the event loop having run.
        w.updateData(nullptr, from, to, {-1, -1, 3});
        EXPECT_FALSE(w.isComputing());
        EXPECT_EQ(w.totals().firstBytes, 0u);
    }
    // What the watcher has posted is delivered now: the finished task's totals are not among it.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(w.totals().firstBytes, 0u);
}

// ---- the list

TEST(UsageList, RowCapacityIsTheListHeightInRows)
{
    // A row is 22 pixels high and a partly visible one does not count: 131 / 22 gives 5 with 21
    // pixels left over, and one pixel more makes 6.
    const std::pair<int, int> cases[] = {{21, 0}, {22, 1}, {110, 5}, {131, 5}, {132, 6}};
    for (const auto& [height, rows] : cases) {
        CTrafficStatListWidget w;
        w.listView()->setFixedHeight(height);
        w.resize(297, height + 40);
        w.show();
        // The capacity depends on the height the layout has really given the list, so the widget
        // is shown and the height awaited before it is read.
        ASSERT_TRUE(zvgui_test::waitFor([&] { return w.listView()->height() == height; }));
        EXPECT_EQ(w.rowCapacity(), rows) << height;
    }
}

// Reads the bars back from the rendered widget, pixel by pixel. The object name is set before the
// model and the grab; direction 0 makes the bars incoming ones, scaled to the largest value, 500.
TEST_F(Models, TheListDrawsProportionalBarsInTheSkinColours)
{
    CAppsTraffStatModel m;
    m.direction = 0;
    run(m, 0);
    CTrafficStatListWidget w;
    w.setObjectName(QStringLiteral("appsStatWidget"));
    w.setModel(&m);
    w.resize(297, 200);
    w.show();
    ASSERT_TRUE(zvgui_test::waitFor([&] { return w.isVisible(); }));
    const QImage img = w.grab().toImage();
    zvgui_test::savePicture(img, QStringLiteral("usage_list_incoming.png"));
    QListView* lv = w.listView();
    const QColor in = CSkinInfo::instance().color(81);
    // The bar of row r (3 px high, under the name's descent) is W * value / max wide, W = row
    // width - 5 - icon.
    const int values[] = {500, 400, 300, 200, 100};
    for (int r = 0; r < 5; ++r) {
        // visualRect() is in viewport coordinates, while the picture is of the whole widget, so
        // the row is moved by the viewport's offset.
        const QRect row = lv->visualRect(m.index(r, 0)).translated(lv->viewport()->mapTo(&w, QPoint(0, 0)));
        const int left = row.left() + 16 + 5;
        const int W = row.width() - 16 - 5 - 5;
        // Its middle line: the bar starts at the left, below the name.
        int y = row.top() + 1;
        // Looks down the bar's first column for the colour and stops one line below the first
        // match. As the bar is three lines high, y is then its middle line, where rounding at the
        // edges matters least.
        while (y < row.bottom() && img.pixelColor(left, y - 1) != in)
            ++y;
        EXPECT_GT(y, row.top() + 11) << r;
        EXPECT_LT(y + 1, row.bottom()) << r;
        // The width is cut to whole pixels but is at least 1, so a tiny value still shows. With W
        // = 260, for example, the value 300 gives 260 * 300 / 500 = 156 pixels.
        const int width = std::max(1, int(W * values[r] / 500.0));
        EXPECT_EQ(img.pixelColor(left + width - 1, y), in) << r;
        // The pixel right after the bar is left unchecked as a tolerance of one. For the longest
        // bar this probe falls into the 5-pixel margin at the row's right end.
        EXPECT_NE(img.pixelColor(left + width + 1, y), in) << r;
    }
}

TEST_F(Models, HoverOnTheIconAndClickOnTheRowAskForTheInformationPopup)
{
    CAppsTraffStatModel apps;
    run(apps, 0);
    CProtosTraffStatModel types;
    run(types, 0);
    CTrafficStatListWidget w;
    w.setModel(&apps);
    w.resize(297, 200);
    w.show();
    ASSERT_TRUE(zvgui_test::waitFor([&] { return w.isVisible(); }));
    QSignalSpy spy(&w, &CTrafficStatListWidget::needShowInfo);
    QListView* lv = w.listView();
    const QRect row1 = lv->visualRect(apps.index(1, 0));
    // (8, 8) is the middle of the 16 by 16 icon at the row's top left corner.
    QTest::mouseMove(lv->viewport(), row1.topLeft() + QPoint(8, 8));
    // The signal may come during mouseMove itself or later from the event loop; wait() alone would
    // miss the first case, since it looks just for new signals.
    ASSERT_TRUE(spy.count() > 0 || spy.wait(3000));
    QList<QVariant> args = spy.takeFirst();
    const auto one = args[0].value<CDetiledAppsSummary>();
    ASSERT_EQ(one.rows.size(), 1u);
    EXPECT_EQ(one.rows[0].id, 3u);
    // The popup rectangles are expected in the list widget's coordinates, not the viewport's.
    const QPoint shift = lv->viewport()->mapTo(&w, QPoint(0, 0));
    EXPECT_EQ(args[1].toRect(), row1.translated(shift));
    EXPECT_EQ(args[2].toRect(), QRect(row1.topLeft() + shift, QSize(16, 16)));
    // The last argument tells a hover (false) from a click (true).
    EXPECT_FALSE(args[3].toBool());

    spy.clear();
    // The point lies well to the right of the icon, so a click counts on the rest of the row too.
    // The mouse may cause further hover signals, which is why the last one is examined.
    QTest::mouseClick(lv->viewport(), Qt::LeftButton, {}, row1.center() + QPoint(60, -3));
    ASSERT_GE(spy.count(), 1);
    EXPECT_TRUE(spy.last()[3].toBool());

    // Traffic-type rows carry no details: a click asks for nothing.
    w.setModel(&types);
    spy.clear();
    QTest::mouseClick(lv->viewport(), Qt::LeftButton, {}, lv->visualRect(types.index(0, 0)).center());
    EXPECT_EQ(spy.count(), 0);
}

// A direction or locality that is switched off shows a dash in place of its number. Locality 1 is
// local and 2 external, so "local only" must put the dash under external; the dashes are found by
// colour in the rendered picture.
TEST_F(Models, TheSummaryShowsADashForALeftOutDirectionOrLocality)
{
    struct Case {
        const char* name;
        int direction;
        int locality;
        bool dashIn, dashOut, dashExternal, dashLocal;
    };
    const Case cases[] = {
        {"both", 2, 3, false, false, false, false},         {"incoming only", 0, 3, false, true, false, false},
        {"outgoing only", 1, 3, true, false, false, false}, {"local only", 2, 1, false, false, true, false},
        {"external only", 2, 2, false, false, false, true},
    };
    const QColor dash("#a8a8a8");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTrafficStatSummaryWidget w;
        w.resize(200, 330);
        w.setDirection(c.direction);
        w.setLocality(c.locality);
        // The locality values are the same bits as in the filter flags, so the data asked for
        // matches what the widget is told to show.
        w.updateData(store.proxy, from, to, {-1, -1, std::uint32_t(c.locality)});
        ASSERT_TRUE(zvgui_test::waitFor([&] { return !w.isComputing(); }));
        QTest::qWait(10);
        const QImage img = w.grab().toImage();
        if (c.direction == 0)
            zvgui_test::savePicture(img, QStringLiteral("usage_summary_incoming_only.png"));
        // The layout's rows, as the summary lays them out.
        QRect C = w.contentsRect();
        // Repeats the widget's geometry. For contents of 200 by 330 at the origin R0 is 120 wide,
        // so the minimum of 114 does not apply; it ends at y = 129, C starts at 135 and the
        // direction columns T at 150, each 100 wide. A change to the widget's layout has to be
        // made here as well.
        QRect R0 = C.adjusted(40, 10, -40, 0);
        const int width = R0.width();
        if (width < 114)
            R0.adjust(-((114 - width) / 2), 0, (114 - width) / 2, 0);
        R0.setHeight(R0.width());
        C.setTop(R0.bottom() + 6);
        QRect T = C;
        T.setWidth(C.width() / 2);
        T.setTop(T.top() + 15);
        // Tests two points on one line, the column's centre and 11 pixels to its left. A dash is a
        // flat stroke that covers both, whereas a digit touching one of them is not enough.
        const auto hasDash = [&](const QRect& col) {
            return img.pixelColor(col.center().x(), col.top() + 12) == dash &&
                   img.pixelColor(col.center().x() - 11, col.top() + 12) == dash;
        };
        EXPECT_EQ(hasDash(T), c.dashIn);
        // Moving the rectangle by its own width gives the right half: outgoing beside incoming,
        // and below, local beside external.
        EXPECT_EQ(hasDash(T.translated(T.width(), 0)), c.dashOut);
        C.setTop(T.top() + 20);
        QRect L = C.adjusted(0, 0, 0, -10);
        // The locality row is the lowest 20 pixels above a 10-pixel margin: with the sizes above,
        // 300 to 319.
        L.setTop(L.bottom() - 19);
        L.setWidth(C.width() / 2);
        EXPECT_EQ(hasDash(L), c.dashExternal);
        EXPECT_EQ(hasDash(L.translated(L.width(), 0)), c.dashLocal);
    }
}

TEST_F(Models, SelectingAnApplicationInTheLeftPanelFiltersTheSummaryAndTheLists)
{
    store.proxy->apps()->setHidden(4, true);
    CUsagePage page;
    page.resize(1000, 500);
    page.show();
    ASSERT_TRUE(zvgui_test::waitFor([&] { return page.isVisible(); }));
    QTest::mouseClick(page.findChild<QPushButton*>("modeAppsButton"), Qt::LeftButton);
    // The traffic is ten days old, outside the day period that the page starts with, but inside a
    // month.
    QTest::mouseClick(page.findChild<QPushButton*>("monthButton"), Qt::LeftButton);
    auto* left = page.findChild<QTableView*>("leftPanelListView");
    auto* summary = page.findChild<CTrafficStatSummaryWidget*>("summaryStatWidget");
    // Asks for an update on every poll, because a model drops a request that arrives while its
    // task runs. A single call after a change of filter could be lost that way.
    const auto tickUntil = [&](const std::function<bool()>& done) {
        return zvgui_test::waitFor([&] {
            page.updateAll();
            return done();
        });
    };
    // The panel lists the hidden application too; the summary leaves it out.
    ASSERT_TRUE(tickUntil([&] { return left->model()->rowCount() == 6 && summary->totals().firstBytes == 1200; }))
        << left->model()->rowCount() << " " << summary->totals().firstBytes;
    EXPECT_EQ(page.filter().appId, -1);
    EXPECT_EQ(page.filter().flags & 4u, 4u);

    // The row is looked up by key, since the hidden flag and the sort order decide where the
    // application stands.
    const QModelIndexList hits =
        left->model()->match(left->model()->index(0, 0), CTraffStatBaseModel::StatKeyRole, 4, 1, Qt::MatchExactly);
    ASSERT_EQ(hits.size(), 1);
    left->setCurrentIndex(hits.first());
    EXPECT_EQ(page.filter().appId, 4);
    // Bit 4 must go once an application is selected; if it stayed, a hidden application would
    // filter itself out and show no traffic.
    EXPECT_EQ(page.filter().flags & 4u, 0u);
    // Application 4 has one record: 300 bytes in, one host, one traffic type.
    ASSERT_TRUE(tickUntil([&] {
        return summary->totals().firstBytes == 300 && page.hostsModel().rowCount() == 1 &&
               page.protosModel().rowCount() == 1;
    })) << summary->totals().firstBytes;
    EXPECT_EQ(page.hostsModel().index(0, 0).data().toString(), QStringLiteral("10.0.1.3"));
    // The selection stays on the application across refreshes.
    EXPECT_EQ(left->currentIndex().data(CTraffStatBaseModel::StatKeyRole).toInt(), 4);

    // "All apps" filters nothing.
    left->setCurrentIndex(left->model()->index(0, 0));
    EXPECT_EQ(page.filter().appId, -1);
    EXPECT_TRUE(tickUntil([&] { return summary->totals().firstBytes == 1200; }));
}

// ---- the page on a set clock

class Page : public ::testing::Test {
protected:
    // The page works out its periods from local midnight, so the zone has to be UTC for the
    // expected times to hold.
    UtcZone zone;
    static QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
    {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    }
    // Finds a widget by object name. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value; the failure message names the widget that was not found.
    template <typename T>
    static T* child(QWidget& w, const char* name)
    {
        T* c = w.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
};

// At exactly midnight the new day has no length yet, so the period starts a day earlier. One
// second later it starts at N and is one second long, although the minimum span is an hour.
TEST_F(Page, DayAtMidnightCoversThePreviousDay)
{
    struct Case {
        const char* name;
        std::int64_t now;
        std::int64_t start;
    };
    const Case cases[] = {
        {"exactly 00:00:00", N, N - day},
        {"one second later", N + 1, N},
        {"late evening", N + day - 1, N},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the page, whose constructor already reads the time for its first
        // period.
        clk::manual_clock_t clock{c.now * 1000};
        CUsagePage page;
        auto* slider = child<CBoundsSpanSlider>(page, "boundsSlider");
        EXPECT_TRUE(child<QPushButton>(page, "dayButton")->isChecked());
        EXPECT_EQ(slider->minimum(), c.start);
        EXPECT_EQ(slider->maximum(), c.now);
        EXPECT_EQ(slider->minimumSpan, 3600);
    }
}

// A month back from 31 March meets a month without a 31st, so the start falls on its last day: the
// 28th in 2027, the 29th in 2028. The time of day is dropped from the start but kept in the end.
// The minimum span grows with the period, to six hours for a week and a day for a month.
TEST_F(Page, PeriodsStartAtMidnightOfTheirFirstDay)
{
    struct Case {
        const char* name;
        QDateTime now;
        const char* button;
        QDateTime start;
        int minimumSpan;
    };
    const Case cases[] = {
        {"month on 31 March starts on the last day of February", utc(2027, 3, 31, 15, 20), "monthButton",
         utc(2027, 2, 28), 86400},
        {"month in a leap year", utc(2028, 3, 31, 15, 20), "monthButton", utc(2028, 2, 29), 86400},
        {"month on 15 May", utc(2027, 5, 15, 9), "monthButton", utc(2027, 4, 15), 86400},
        {"week", utc(2027, 3, 31, 15, 20), "weekButton", utc(2027, 3, 24), 21600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clk::manual_clock_t clock{c.now.toMSecsSinceEpoch()};
        CUsagePage page;
        QTest::mouseClick(child<QPushButton>(page, c.button), Qt::LeftButton);
        auto* slider = child<CBoundsSpanSlider>(page, "boundsSlider");
        EXPECT_EQ(slider->minimum(), c.start.toSecsSinceEpoch());
        EXPECT_EQ(slider->lowerValue(), c.start.toSecsSinceEpoch());
        EXPECT_EQ(slider->upperValue(), c.now.toSecsSinceEpoch());
        EXPECT_EQ(slider->minimumSpan, c.minimumSpan);
        EXPECT_EQ(child<CDateTimeLabel>(page, "intervalStartLabel")->time(), c.start.toSecsSinceEpoch());
    }
}

// Picking today gives the day period, 1 to 7 days back the week and 8 or more the month, so both
// sides of the limit at 7 are tried. The lower handle then stands at midnight of the picked day.
TEST_F(Page, PickingAStartDayChecksThePeriodThatHoldsIt)
{
    const QDateTime now = utc(2027, 3, 31, 15, 20);
    struct Case {
        int daysBack;
        const char* checked;
    };
    const Case cases[] = {{0, "dayButton"},  {1, "weekButton"},  {3, "weekButton"},
                          {7, "weekButton"}, {8, "monthButton"}, {10, "monthButton"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.daysBack);
        clk::manual_clock_t clock{now.toMSecsSinceEpoch()};
        CUsagePage page;
        // Another period first, so that the pick has to change it.
        QTest::mouseClick(child<QPushButton>(page, c.daysBack == 0 ? "monthButton" : "dayButton"), Qt::LeftButton);
        auto* label = child<CDateTimeLabel>(page, "intervalStartLabel");
        label->setDate(now.date().addDays(-c.daysBack));
        EXPECT_TRUE(child<QPushButton>(page, c.checked)->isChecked());
        auto* slider = child<CBoundsSpanSlider>(page, "boundsSlider");
        const QDateTime picked(now.date().addDays(-c.daysBack), QTime(0, 0), Qt::UTC);
        EXPECT_EQ(slider->lowerValue(), picked.toSecsSinceEpoch());
        EXPECT_EQ(label->time(), picked.toSecsSinceEpoch());
    }
}

TEST_F(Page, TheWindowFollowsNowWhileTheUpperHandleIsAtTheEnd)
{
    clk::manual_clock_t clock{utc(2027, 3, 31, 15, 20).toMSecsSinceEpoch()};
    CUsagePage page;
    auto* slider = child<CBoundsSpanSlider>(page, "boundsSlider");
    const int end = slider->upperValue();
    // Steps are in milliseconds, so the time goes from 15:20:00 to 15:20:01 and the handle, which
    // was at the end, moves by one.
    clock.step(1000);
    page.updateAll();
    EXPECT_EQ(slider->upperValue(), end + 1);
    // Once the handle is two hours before the end, the user has chosen a window, and later updates
    // must leave it there.
    slider->setUpperValue(end - 7200);
    clock.step(1000);
    page.updateAll();
    EXPECT_EQ(slider->upperValue(), end - 7200);
    // The window's end is exclusive, so the label shows the last second inside it, one less than
    // the slider.
    EXPECT_EQ(child<CDateTimeLabel>(page, "intervalEndLabel")->time(), end - 7200 - 1);
}

TEST_F(Page, PickingAnEndDayEndsTheWindowAtItsLastSecond)
{
    const QDateTime now = utc(2027, 3, 31, 15, 20);
    clk::manual_clock_t clock{now.toMSecsSinceEpoch()};
    CUsagePage page;
    QTest::mouseClick(child<QPushButton>(page, "weekButton"), Qt::LeftButton);
    auto* label = child<CDateTimeLabel>(page, "intervalEndLabel");
    // Picks 29 March. The whole day belongs to the window, so the handle goes to 30 March 00:00:00
    // and the label reads 29 March 23:59:59.
    label->setDate(now.date().addDays(-2));
    const QDateTime next(now.date().addDays(-1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(child<CBoundsSpanSlider>(page, "boundsSlider")->upperValue(), next.toSecsSinceEpoch());
    EXPECT_EQ(label->time(), next.toSecsSinceEpoch() - 1);
}

TEST_F(Page, ModesShowTheLeftPanelAndHideItsKindOnTheRight)
{
    clk::manual_clock_t clock{N * 1000 + 3600 * 1000};
    CUsagePage page;
    page.resize(900, 500);
    // isVisible() is false for a child of a hidden window, so without this the checks for visible
    // widgets would fail and those for hidden ones would prove nothing.
    page.show();
    auto* panel = child<QWidget>(page, "leftPanel");
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(child<QWidget>(page, "appsStatWidget")->isVisible());
    EXPECT_FALSE(child<QWidget>(page, "modeHostsButton")->isVisible());
    // The kind listed on the left would be redundant on the right, so its list disappears there:
    // applications in this mode, traffic types in the traffic mode. Going from one to the other
    // has to bring the first list back.
    QTest::mouseClick(child<QPushButton>(page, "modeAppsButton"), Qt::LeftButton);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(child<QWidget>(page, "appsStatWidget")->isVisible());
    EXPECT_TRUE(child<QWidget>(page, "protosStatWidget")->isVisible());
    EXPECT_EQ(child<CElidedLabel>(page, "leftPanelNameLabel")->text(), QStringLiteral("Apps"));
    QTest::mouseClick(child<QPushButton>(page, "modeTrafficButton"), Qt::LeftButton);
    EXPECT_FALSE(child<QWidget>(page, "protosStatWidget")->isVisible());
    EXPECT_TRUE(child<QWidget>(page, "appsStatWidget")->isVisible());
    QTest::mouseClick(child<QPushButton>(page, "modeAllButton"), Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(child<QWidget>(page, "summaryStatHeaderWidget")->isVisible());
}

TEST_F(Page, TheOptionsMenuSetsDirectionAndLocality)
{
    clk::manual_clock_t clock{N * 1000 + 3600 * 1000};
    CUsagePage page;
    CShadowlessMenu& menu = page.optionsMenu();
    EXPECT_EQ(menu.objectName(), QStringLiteral("optionsMenu"));
    QStringList texts;
    for (QAction* a : menu.actions())
        if (!a->isSeparator())
            texts << a->text();
    // Qt takes a single ampersand in an action's text as a shortcut mark, so the texts hold it
    // doubled.
    EXPECT_EQ(texts, (QStringList{"Incoming && Outgoing", "Incoming Only", "Outgoing Only", "External && Local",
                                  "External", "Local", "Usage Alerts"}));
    menu.actions()[1]->trigger();  // incoming only
    EXPECT_EQ(page.appsModel().direction, 0);
    EXPECT_EQ(page.hostsModel().direction, 0);
    EXPECT_EQ(page.protosModel().direction, 0);
    EXPECT_EQ(page.findChild<CTrafficStatSummaryWidget*>("summaryStatWidget")->direction(), 0);
    // The index counts separators too: "Local" is the sixth text but the seventh action, as one
    // separator stands before it.
    menu.actions()[6]->trigger();  // local
    // Bits 1 and 2 are local and external, so choosing local must leave 1 of the two; bit 4 is
    // masked out because it concerns hidden applications.
    EXPECT_EQ(page.filter().flags & 3u, 1u);
    EXPECT_EQ(page.findChild<CTrafficStatSummaryWidget*>("summaryStatWidget")->locality(), 1);
}

}  // namespace
