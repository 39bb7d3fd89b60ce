// The applications' base model over a real data store fed as the service would: the
// roles of the summary and application rows, and the in-place reconcile (rows that
// arrive, leave and change; the selection stays on its application behind a sort proxy).
#include <apps_info_base_model.h>

#include "../../model/tests/wire.h"
#include <controls/app_pixmap.h>
#include <shell/testing/gui_test.h>

#include <app_descriptor.h>
#include <apps_data.h>

#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QPixmap>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <string>
#include <vector>

namespace pp = zorvane::libpkt::proto;
namespace clk = zorvane::libcore::clock;

namespace {

constexpr std::int64_t N = 1'700'006'400;

class AppsModel : public CAppsInfoBaseModel {
public:
    using CAppsInfoBaseModel::CAppsInfoBaseModel;
    int columnCount(const QModelIndex& = {}) const override { return 3; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole && index.isValid() && index.column() == 0)
            return appRow(index.row()) ? CAppsInfoBaseModel::data(index, NameRole) : QVariant(QStringLiteral("All"));
        return CAppsInfoBaseModel::data(index, role);
    }
};

// Every notice, as "i1-1" (rows 1 to 1 inserted), "r2-2", "c3-3/0-2" (row 3, columns 0 to 2), "reset".
struct Recorder {
    std::vector<std::string> seen;
    explicit Recorder(QAbstractItemModel& m)
    {
        QObject::connect(&m, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int a, int b) {
            seen.push_back("i" + std::to_string(a) + "-" + std::to_string(b));
        });
        QObject::connect(&m, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int a, int b) {
            seen.push_back("r" + std::to_string(a) + "-" + std::to_string(b));
        });
        QObject::connect(&m, &QAbstractItemModel::dataChanged, [this](const QModelIndex& a, const QModelIndex& b) {
            seen.push_back("c" + std::to_string(a.row()) + "-" + std::to_string(b.row()) + "/" +
                           std::to_string(a.column()) + "-" + std::to_string(b.column()));
        });
        QObject::connect(&m, &QAbstractItemModel::modelReset, [this] { seen.push_back("reset"); });
    }
    std::vector<std::string> take() { return std::exchange(seen, {}); }
};

using Seen = std::vector<std::string>;

class AppsInfoBaseModelTest : public ::testing::Test {
protected:
    clk::manual_clock_t clock{N * 1000};
    wire::Signed s;

    // One second of traffic of one application: in and out bytes.
    void traffic(std::int64_t t, std::uint32_t app, std::uint64_t in, std::uint64_t out)
    {
        pp::traffic_data_update_t u;
        u.mutable_data()->set_timestamp(static_cast<std::uint32_t>(t));
        u.mutable_data()->set_block(wire::block32({{app, {{"10.0.0.1", 3, in, out}}}}));
        ASSERT_TRUE(s.feed(112, u));
    }
    static std::uint32_t idAt(const QAbstractItemModel& m, int row)
    {
        return m.index(row, 0).data(CAppsInfoBaseModel::AppIdRole).toUInt();
    }
};

TEST_F(AppsInfoBaseModelTest, SummaryAndApplicationRoles)
{
    AppsModel m(true);
    const QModelIndex sum = m.index(0, 0);
    // Before the first update with a store: the summary row alone.
    ASSERT_EQ(m.rowCount(), 1);
    struct RoleCase {
        int role;
        QVariant want;
    } before[] = {{257, QVariant(int(-1))},
                  {262, QVariant(qulonglong(0))},
                  {263, QVariant(qulonglong(0))},
                  {264, QVariant(qulonglong(0))},
                  {265, QVariant(qlonglong(0))},
                  {266, QVariant(qlonglong(9223372036823239807LL))},
                  {267, QVariant(qulonglong(0))},
                  {10, QVariant()},
                  {260, QVariant()},
                  {261, QVariant()},
                  {258, QVariant()}};
    for (const RoleCase& k : before) {
        EXPECT_EQ(sum.data(k.role), k.want) << k.role;
        EXPECT_EQ(sum.data(k.role).userType(), k.want.userType()) << k.role;
    }
    EXPECT_FALSE(m.index(1, 0).data(257).isValid()) << "no such row";
    m.update(N - 600, N);
    EXPECT_EQ(m.rowCount(), 1) << "no store: nothing changes";
    EXPECT_EQ(sum.data(265).toLongLong(), 0);

    traffic(N - 100, 5, 1000, 500);
    traffic(N - 90, 6, 40, 2);  // to be hidden, little traffic
    traffic(N - 80, 8, 300, 300);
    pp::app_list_reply_t apps;
    auto* a = apps.add_apps();
    a->set_id(5);
    a->set_description(wire::utf16(u"Browser"));
    ASSERT_TRUE(s.feed(101, apps));
    s.proxy->apps()->setHidden(6, true);
    m.setDataProxy(s.proxy.get());
    m.update(N - 600, N);
    // Hidden applications first, then ascending id.
    ASSERT_EQ(m.rowCount(), 4);
    EXPECT_EQ((std::vector<std::uint32_t>{idAt(m, 1), idAt(m, 2), idAt(m, 3)}), (std::vector<std::uint32_t>{6, 5, 8}));

    const QModelIndex browser = m.index(2, 0), hidden = m.index(1, 0), other = m.index(3, 0);
    EXPECT_EQ(browser.data(257).userType(), QMetaType::UInt);
    EXPECT_EQ(browser.data(260).toString(), QStringLiteral("Browser"));
    EXPECT_EQ(other.data(260).toString(), QStringLiteral("8")) << "unknown to the store: its id";
    EXPECT_EQ(browser.data(262).toULongLong(), 1000u);
    EXPECT_EQ(browser.data(263).toULongLong(), 500u);
    EXPECT_EQ(browser.data(264).toULongLong(), 1500u);
    EXPECT_EQ(browser.data(265).toLongLong(), N - 600);
    EXPECT_EQ(browser.data(266).toLongLong(), N);
    EXPECT_EQ(browser.data(10), QVariant(false));
    EXPECT_EQ(hidden.data(10), QVariant(true));
    // The summary shows the visible totals; its sort key is twice the grand total.
    EXPECT_EQ(sum.data(262).toULongLong(), 1300u);
    EXPECT_EQ(sum.data(263).toULongLong(), 800u);
    EXPECT_EQ(sum.data(264).toULongLong(), 2100u);
    EXPECT_EQ(sum.data(267).toULongLong(), 2u * 2142u);
    EXPECT_EQ(sum.data(261), QVariant());
    // The hidden application ranks above every visible one, never above the summary.
    EXPECT_EQ(hidden.data(267).toULongLong(), 2142u + 42u);
    EXPECT_GT(hidden.data(267).toULongLong(), browser.data(267).toULongLong());
    EXPECT_EQ(browser.data(267).toULongLong(), 1500u);
    // Pictures: 16 x 16, the hidden one in its disabled look.
    AppDescriptor d6(6);
    ASSERT_TRUE(s.proxy->findApp(6, d6));
    const QPixmap hp = hidden.data(261).value<QPixmap>();
    EXPECT_EQ(hp.size(), QSize(16, 16));
    EXPECT_EQ(hp.toImage(), appDisabledPixmap(d6).toImage());
    EXPECT_NE(hp.toImage(), appPixmap(d6).toImage());
    EXPECT_FALSE(m.flags(browser).testFlag(Qt::ItemIsEditable));
    EXPECT_TRUE(m.flags(browser).testFlag(Qt::ItemIsSelectable));
}

TEST_F(AppsInfoBaseModelTest, HiddenCarryingAllTrafficTiesWithTheSummary)
{
    traffic(N - 10, 4, 70, 30);
    s.proxy->apps()->setHidden(4, true);
    AppsModel m(true);
    m.setDataProxy(s.proxy.get());
    m.update(N - 60, N);
    ASSERT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.index(1, 0).data(267), m.index(0, 0).data(267));
    EXPECT_EQ(m.index(0, 0).data(267).toULongLong(), 200u);
    // Behind a sort proxy the summary stays first: it is source row 0.
    QSortFilterProxyModel sorted;
    sorted.setSourceModel(&m);
    sorted.setSortRole(267);
    sorted.sort(0, Qt::DescendingOrder);
    EXPECT_EQ(sorted.index(0, 0).data(257), QVariant(int(-1)));
}

TEST_F(AppsInfoBaseModelTest, ReconcileKeepsTheSelectionAndSignalsEachStep)
{
    traffic(N - 3000, 5, 10, 10);  // leaves the range below
    traffic(N - 500, 9, 100, 100);
    AppsModel m(true);
    Recorder rec(m);
    m.setDataProxy(s.proxy.get());
    m.update(N - 3600, N);
    EXPECT_EQ(rec.take(), (Seen{"reset", "i1-2", "c0-0/0-2"}))
        << "the first rows come as one block, then the summary's new totals";

    QSortFilterProxyModel sorted;
    sorted.setSourceModel(&m);
    sorted.setSortRole(CAppsInfoBaseModel::SortRole);
    sorted.setDynamicSortFilter(true);
    sorted.sort(0, Qt::DescendingOrder);
    QTableView view;
    view.setObjectName(QStringLiteral("appsTable"));
    view.setModel(&sorted);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.resize(300, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto rowOf = [&](std::uint32_t id) {
        for (int r = 0; r < sorted.rowCount(); ++r)
            if (idAt(sorted, r) == id && sorted.index(r, 0).data(257).userType() == QMetaType::UInt)
                return r;
        return -1;
    };
    ASSERT_GE(rowOf(9), 0);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(sorted.index(rowOf(9), 1)).center());
    ASSERT_EQ(view.selectionModel()->selectedRows().size(), 1);
    ASSERT_EQ(idAt(sorted, view.selectionModel()->selectedRows()[0].row()), 9u);

    // Rows arrive around the selected one, one with more traffic sorts above it, 5 leaves.
    traffic(N - 400, 3, 1, 1);
    traffic(N - 300, 7, 5000, 5000);
    traffic(N - 200, 9, 100, 100);
    traffic(N - 100, 12, 2, 2);
    m.update(N - 2000, N);
    // Stored 5 9, new 3 7 9 12: insert 3, drop 5, insert 7, change 9, then 12 at the end;
    // the summary's totals changed.
    EXPECT_EQ(rec.take(), (Seen{"i1-1", "r2-2", "i2-2", "c3-3/0-2", "i4-4", "c0-0/0-2"}));
    // The newcomers were sorted with the new totals: the summary, whose key is twice the
    // grand total, is still above the busiest of them.
    EXPECT_EQ(sorted.index(0, 0).data(257), QVariant(int(-1)));
    ASSERT_EQ(m.rowCount(), 5);
    const QModelIndexList selected = view.selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(idAt(sorted, selected[0].row()), 9u);
    EXPECT_EQ(selected[0].data(264).toULongLong(), 400u);
    EXPECT_EQ(idAt(sorted, view.currentIndex().row()), 9u);
    EXPECT_LT(rowOf(7), rowOf(9)) << "the busier newcomer sorts above the selection";

    // The same rows again: no row count change, one change notice per application row.
    m.update(N - 2000, N);
    EXPECT_EQ(rec.take(), (Seen{"c1-1/0-2", "c2-2/0-2", "c3-3/0-2", "c4-4/0-2"}));
    EXPECT_EQ(idAt(sorted, view.selectionModel()->selectedRows()[0].row()), 9u);

    // The range empties: the rows go as one block; the summary stays.
    m.update(N + 10, N + 20);
    EXPECT_EQ(rec.take(), (Seen{"r1-4", "c0-0/0-2"}));
    EXPECT_EQ(m.rowCount(), 1);
}

TEST_F(AppsInfoBaseModelTest, AnotherStoreEmptiesInOneReset)
{
    traffic(N - 50, 5, 1, 1);
    traffic(N - 40, 6, 1, 1);
    wire::Signed other;
    for (std::uint32_t id : {2u, 4u, 8u}) {
        pp::traffic_data_update_t u;
        u.mutable_data()->set_timestamp(static_cast<std::uint32_t>(N - 30));
        u.mutable_data()->set_block(wire::block32({{id, {{"10.0.0.2", 3, 9, 9}}}}));
        ASSERT_TRUE(other.feed(112, u));
    }
    for (bool summary : {true, false}) {
        AppsModel m(summary);
        m.setDataProxy(s.proxy.get());
        m.update(N - 60, N);
        Recorder rec(m);
        m.setDataProxy(other.proxy.get());
        EXPECT_EQ(m.rowCount(), summary ? 1 : 0);
        EXPECT_EQ(m.index(0, 0).data(266).toLongLong(), summary ? N : 0) << "the range stays";
        m.update(N - 60, N);
        const int first = summary ? 1 : 0;
        Seen want{"reset", "i" + std::to_string(first) + "-" + std::to_string(first + 2)};
        if (summary)
            want.push_back("c0-0/0-2");
        EXPECT_EQ(rec.take(), want);
        EXPECT_EQ(idAt(m, first), 2u);
        m.setDataProxy(nullptr);
        m.update(N - 60, N);
        EXPECT_EQ(m.rowCount(), summary ? 1 : 0);
    }
}

}  // namespace
