// The side panels' models over a real store fed as the service would, seen through the
// panels' sort proxies: the summary row first, a hidden program right below it in grey,
// the rest largest first; the traffic types with their applications and "+N".
#include "../monitor_models.h"

#include "panel_store_fixture.h"
#include <shell/formatting.h>
#include <shell/testing/gui_test.h>

#include <app_descriptor.h>
#include <apps_data.h>
#include <controls/app_pixmap.h>
#include <traffic_types_data.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QPixmap>
#include <QSortFilterProxyModel>

#include <string>
#include <vector>

namespace pd = zorvane::libpkt::data;

namespace {

class MonitorModelsTest : public PanelStoreTest {
protected:
    // The cells every panel row has: its key, its name, its bytes in and out.
    struct Cells {
        int id;
        const char* name;
        std::uint64_t in, out;
    };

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
    static void expectCells(const QAbstractItemModel& m, int row, const Cells& w)
    {
        EXPECT_EQ(m.index(row, 0).data(257).toInt(), w.id);
        EXPECT_EQ(text(m, row, 0), QString::fromLatin1(w.name));
        EXPECT_EQ(text(m, row, 1), formatBytes(w.in, true));
        EXPECT_EQ(text(m, row, 2), formatBytes(w.out, true));
    }
    // The model over the fed store, for the last 300 seconds.
    template <class Model>
    void load(Model& m)
    {
        m.setDataProxy(s.proxy.get());
        m.update(N - 300, N);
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
    load(m);

    struct Row {
        Cells cells;
        QColor nameColour, numberColour;
    };
    const QColor black(0, 0, 0, 255), grey("#919191"), hiddenName("#959595"), hiddenNumber("#bbbbbb");
    const Row want[] = {
        {-1, "All apps", 4700, 3600, black, grey},        // visible totals only
        {6, "Updater", 40, 2, hiddenName, hiddenNumber},  // hidden: right below the summary
        {8, "8", 3000, 3000, black, grey},                // unknown to the store: its id
        {5, "Browser", 1000, 500, black, grey},
        {9, "9", 700, 100, black, grey},
    };
    ASSERT_EQ(sort.rowCount(), int(std::size(want)));
    for (int r = 0; r < int(std::size(want)); ++r) {
        const Row& w = want[r];
        SCOPED_TRACE(w.cells.name);
        expectCells(sort, r, w.cells);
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
    load(m);

    struct Row {
        Cells cells;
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
        SCOPED_TRACE(w.cells.name);
        expectCells(sort, r, w.cells);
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

}  // namespace
