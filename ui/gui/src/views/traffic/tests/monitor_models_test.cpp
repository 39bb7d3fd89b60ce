// The side panels' models over a real store fed as the service would, seen through the
// panels' sort proxies: the summary row first, a hidden program right below it in grey,
// the rest largest first; the traffic types with their applications and "+N".
#include "../monitor_models.h"

#include "../../../model/tests/wire.h"
#include <shell/formatting.h>
#include <shell/testing/gui_test.h>

#include <app_descriptor.h>
#include <controls/app_pixmap.h>

#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QPixmap>
#include <QSortFilterProxyModel>

#include <string>
#include <vector>

namespace pp = zorvane::libpkt::proto;
namespace pd = zorvane::libpkt::data;
namespace clk = zorvane::libcore::clock;

namespace {

constexpr std::int64_t N = 1'700'006'400;

class MonitorModelsTest : public ::testing::Test {
protected:
    clk::manual_clock_t clock{N * 1000};
    wire::Signed s;

    void traffic(std::int64_t t, const std::vector<wire::App>& apps)
    {
        pp::traffic_data_update_t u;
        u.mutable_data()->set_timestamp(static_cast<std::uint32_t>(t));
        u.mutable_data()->set_block(wire::block32(apps));
        ASSERT_TRUE(s.feed(112, u));
    }
    void name(std::int32_t id, const std::u16string& text)
    {
        pp::app_list_reply_t apps;
        auto* a = apps.add_apps();
        a->set_id(id);
        a->set_description(wire::utf16(text));
        ASSERT_TRUE(s.feed(101, apps));
    }
    void typeName(std::uint32_t id, const std::u16string& text)
    {
        pd::protocol_t p;
        p.set_id(id);
        p.set_description(wire::utf16(text));
        s.proxy->trafficTypes()->add(p);
    }
    static QSortFilterProxyModel& sorted(QSortFilterProxyModel& sort, QAbstractItemModel& m, int role)
    {
        sort.setSourceModel(&m);
        sort.setSortRole(role);
        sort.sort(0, Qt::DescendingOrder);
        sort.setDynamicSortFilter(true);
        return sort;
    }
    static QString text(const QAbstractItemModel& m, int row, int column)
    {
        return m.index(row, column).data().toString();
    }
    static QColor colour(const QAbstractItemModel& m, int row, int column)
    {
        return m.index(row, column).data(Qt::ForegroundRole).value<QColor>();
    }
};

TEST_F(MonitorModelsTest, AppsSummaryFirstHiddenGreyThenLargest)
{
    CMonitorAppsInfoModel m;
    QSortFilterProxyModel sort;
    sorted(sort, m, CAppsInfoBaseModel::SortRole);
    // No store: the summary row alone, with nothing to show.
    ASSERT_EQ(sort.rowCount(), 1);
    EXPECT_FALSE(sort.index(0, 0).data().isValid());
    EXPECT_TRUE(sort.index(0, 0).data(NumberFontRole).isValid()) << "the fonts need no store";
    EXPECT_TRUE(m.data(QModelIndex(), NameFontRole).isValid());

    traffic(N - 100, {{5, {{"10.0.0.1", 3, 1000, 500}}}, {6, {{"10.0.0.2", 3, 40, 2}}}});
    traffic(N - 90, {{8, {{"10.0.0.3", 3, 3000, 3000}}}, {9, {{"10.0.0.4", 3, 700, 100}}}});
    name(5, u"Browser");
    name(6, u"Updater");
    s.proxy->apps()->setHidden(6, true);
    m.setDataProxy(s.proxy.get());
    m.update(N - 300, N);

    struct Row {
        int id;
        const char* name;
        std::uint64_t in, out;
        QColor nameColour, numberColour;
    };
    const QColor black(0, 0, 0, 255), grey("#919191"), hiddenName("#959595"), hiddenNumber("#bbbbbb");
    const Row want[] = {
        {-1, "All apps", 4700, 3600, black, grey},    // visible totals only
        {6, "Updater", 40, 2, hiddenName, hiddenNumber},  // hidden: right below the summary
        {8, "8", 3000, 3000, black, grey},            // unknown to the store: its id
        {5, "Browser", 1000, 500, black, grey},
        {9, "9", 700, 100, black, grey},
    };
    ASSERT_EQ(sort.rowCount(), int(std::size(want)));
    for (int r = 0; r < int(std::size(want)); ++r) {
        const Row& w = want[r];
        SCOPED_TRACE(w.name);
        EXPECT_EQ(sort.index(r, 0).data(257).toInt(), w.id);
        EXPECT_EQ(text(sort, r, 0), QString::fromLatin1(w.name));
        EXPECT_EQ(text(sort, r, 1), formatBytes(w.in, true));
        EXPECT_EQ(text(sort, r, 2), formatBytes(w.out, true));
        EXPECT_EQ(colour(sort, r, 0), w.nameColour);
        EXPECT_EQ(colour(sort, r, 1), w.numberColour);
        EXPECT_EQ(colour(sort, r, 2), w.numberColour);
        EXPECT_EQ(sort.index(r, 0).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
        EXPECT_EQ(sort.index(r, 0).data(Qt::FontRole).value<QFont>(), m.data({}, NameFontRole).value<QFont>());
        EXPECT_EQ(sort.index(r, 1).data(Qt::FontRole).value<QFont>(), m.data({}, NumberFontRole).value<QFont>());
        EXPECT_FALSE(sort.index(r, 1).data(Qt::DecorationRole).isValid());
        EXPECT_FALSE(sort.index(r, 0).data(Qt::DecorationRole).value<QPixmap>().isNull());
    }
    // The summary's picture is the all-apps one; the hidden program's is its disabled look.
    EXPECT_EQ(sort.index(0, 0).data(Qt::DecorationRole).value<QPixmap>().toImage(),
              QPixmap(":/Shared/all_apps.png").toImage());
    AppDescriptor d6(6);
    ASSERT_TRUE(s.proxy->findApp(6, d6));
    EXPECT_EQ(sort.index(1, 0).data(Qt::DecorationRole).value<QPixmap>().toImage(), appDisabledPixmap(d6).toImage());

    // Headers: the name, then the two arrows.
    EXPECT_EQ(m.headerData(0, Qt::Horizontal).toString(), QStringLiteral("App"));
    EXPECT_FALSE(m.headerData(1, Qt::Horizontal).isValid());
    EXPECT_FALSE(m.headerData(1, Qt::Horizontal, Qt::DecorationRole).value<QPixmap>().isNull());
    EXPECT_FALSE(m.headerData(2, Qt::Horizontal, Qt::DecorationRole).value<QPixmap>().isNull());
    EXPECT_EQ(m.headerData(2, Qt::Horizontal, Qt::ForegroundRole).value<QColor>(), QColor(162, 162, 162));

    // A period without traffic: the summary alone, showing zero bytes.
    m.update(N - 20000, N - 19000);
    ASSERT_EQ(sort.rowCount(), 1);
    EXPECT_EQ(text(sort, 0, 0), QStringLiteral("All apps"));
    EXPECT_EQ(text(sort, 0, 1), formatBytes(0, true));
    EXPECT_EQ(text(sort, 0, 2), formatBytes(0, true));
}

TEST_F(MonitorModelsTest, TrafficTypesWithTheirApplications)
{
    CMonitorTraffInfoModel m;
    QSortFilterProxyModel sort;
    sorted(sort, m, CTraffInfoBaseModel::TotalRole);
    ASSERT_EQ(sort.rowCount(), 1);
    EXPECT_FALSE(sort.index(0, 0).data().isValid()) << "no store";

    // Type 3 from one program; type 5 from four; type 9 has no name in the catalogue;
    // program 7 is hidden and its type 11 traffic is nowhere.
    traffic(N - 100, {{5, {{"10.0.0.1", 3, 900, 100}, {"10.0.0.9", 5, 10, 10}}},
                      {6, {{"10.0.0.2", 5, 20, 20}}},
                      {7, {{"10.0.0.3", 11, 50000, 50000}, {"10.0.0.8", 5, 50000, 1}}},
                      {8, {{"10.0.0.4", 5, 30, 30}}},
                      {9, {{"10.0.0.5", 5, 40, 40}, {"10.0.0.6", 9, 7, 3}}},
                      {10, {{"10.0.0.7", 5, 1, 1}}}});
    typeName(3, u"Web");
    typeName(5, u"Mail");
    name(5, u"Browser");
    s.proxy->apps()->setHidden(7, true);
    m.setDataProxy(s.proxy.get());
    m.update(N - 300, N);

    struct Row {
        int id;
        const char* name;
        std::uint64_t in, out;
        const char* apps;  // column 3's text
        int firstApp;      // whose picture column 3 shows (-1: none)
    };
    const Row want[] = {
        {-1, "All traffic", 1008, 204, "+4", 5},  // programs 5, 6, 8, 9, 10 once each
        {3, "Web", 900, 100, "", 5},
        {5, "Mail", 101, 101, "+4", 5},  // 5, 6, 8, 9, 10
        {9, "9", 7, 3, "", 9},
    };
    ASSERT_EQ(sort.rowCount(), int(std::size(want)));
    for (int r = 0; r < int(std::size(want)); ++r) {
        const Row& w = want[r];
        SCOPED_TRACE(w.name);
        EXPECT_EQ(sort.index(r, 0).data(257).toInt(), w.id);
        EXPECT_EQ(text(sort, r, 0), QString::fromLatin1(w.name));
        EXPECT_EQ(text(sort, r, 1), formatBytes(w.in, true));
        EXPECT_EQ(text(sort, r, 2), formatBytes(w.out, true));
        EXPECT_EQ(text(sort, r, 3), QString::fromLatin1(w.apps));
        EXPECT_EQ(colour(sort, r, 0), QColor(0, 0, 0));
        EXPECT_EQ(colour(sort, r, 3), QColor(145, 145, 145));
        AppDescriptor first(w.firstApp);
        s.proxy->findApp(w.firstApp, first);
        EXPECT_EQ(sort.index(r, 3).data(Qt::DecorationRole).value<QPixmap>().toImage(), appPixmap(first).toImage());
        EXPECT_FALSE(sort.index(r, 0).data(Qt::DecorationRole).isValid());
        EXPECT_EQ(sort.index(r, 0).data(266).toLongLong(), N - 300);
        EXPECT_EQ(sort.index(r, 0).data(267).toLongLong(), N);
    }
    // "All traffic" lists every visible program once with its bytes summed over the types.
    const auto& all = m.allTraffic().rows;
    std::vector<std::uint32_t> ids;
    for (const AppStatRow& a : all)
        ids.push_back(a.id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{5, 6, 8, 9, 10}));
    EXPECT_EQ(all.front().firstBytes, 910u);
    EXPECT_EQ(all.front().secondBytes, 110u);
    EXPECT_EQ(m.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Type"));
    EXPECT_EQ(m.headerData(3, Qt::Horizontal).toString(), QStringLiteral("App"));

    // Rows reconcile in place: a type that goes is removed, the others keep their data.
    m.update(N - 95, N);
    EXPECT_EQ(sort.rowCount(), 1);
    EXPECT_EQ(text(sort, 0, 1), formatBytes(0, true));
    EXPECT_EQ(text(sort, 0, 3), QString());
    EXPECT_FALSE(sort.index(0, 3).data(Qt::DecorationRole).isValid()) << "no applications, no picture";
}

} // namespace
