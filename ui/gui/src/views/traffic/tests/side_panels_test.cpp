// The side panels as widgets under the test's X server, over a real store: the first show
// selects the summary row, the rows arrive from the query task, a click selects a program
// or a type, the scroll bar's width goes to the table's minimum width, a new store brings
// the summary back; the panels' picture is saved for review and checked at points.
#include "../app_panel.h"
#include "../app_traff_table.h"
#include "../traff_panel.h"

#include "panel_store_fixture.h"
#include <apps_data.h>
#include <shell/testing/gui_test.h>

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>

namespace {

class SidePanelsTest : public PanelStoreTest {
protected:
    // The row of the table whose key is `id`.
    static int rowOf(QAbstractItemView* v, int id)
    {
        for (int r = 0; r < v->model()->rowCount(); ++r)
            if (v->model()->index(r, 0).data(257).toInt() == id)
                return r;
        return -1;
    }
    static void clickRow(QAbstractItemView* v, int row, int column = 0)
    {
        const QRect r = v->visualRect(v->model()->index(row, column));
        QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, r.center());
    }
};

TEST_F(SidePanelsTest, FirstShowSelectsTheSummaryAndAClickSelectsAProgram)
{
    traffic(s, N - 100,
            {{5, {{"10.0.0.1", 3, 1000, 500}}}, {6, {{"10.0.0.2", 3, 40, 2}}}, {8, {{"10.0.0.3", 3, 3000, 3000}}}});
    name(s, 5, u"Browser");
    name(s, 6, u"Updater");
    s.proxy->apps()->setHidden(6, true);

    QWidget window;
    window.resize(600, 240);
    auto* layout = new QHBoxLayout(&window);
    auto* apps = new CAppPanel(&window);
    auto* types = new CTraffPanel(&window);
    apps->setObjectName("monitorAppPanel");
    types->setObjectName("monitorTraffPanel");
    layout->addWidget(apps);
    layout->addWidget(types);
    apps->setDataProxy(s.proxy.get());
    types->setDataProxy(s.proxy.get());
    EXPECT_EQ(apps->currentAppId(), -1) << "no current row before the first show";

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* appsView = window.findChild<CMonitorAppTraffTableView*>("appsView");
    auto* traffView = window.findChild<CMonitorAppTraffTableView*>("traffView");
    ASSERT_NE(appsView, nullptr);
    ASSERT_NE(traffView, nullptr);
    EXPECT_EQ(appsView->parentWidget()->objectName(), "appsViewLayer");
    EXPECT_EQ(traffView->parentWidget()->objectName(), "traffViewLayer");
    // The first show selects "All apps" (and "All traffic").
    ASSERT_TRUE(appsView->selectionModel()->hasSelection());
    EXPECT_EQ(appsView->selectionModel()->selectedRows().front().data().toString(), "All apps");
    EXPECT_EQ(apps->currentAppId(), -1);
    EXPECT_EQ(traffView->selectionModel()->selectedRows().front().data().toString(), "All traffic");
    EXPECT_EQ(types->currentTypeId(), -1);

    // The rows come from the query task.
    apps->update(N - 300, N);
    types->update(N - 300, N);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return appsView->model()->rowCount() == 4 && !apps->updating(); }));
    ASSERT_TRUE(zvgui_test::waitFor([&] { return traffView->model()->rowCount() == 2 && !types->updating(); }));
    EXPECT_EQ(rowOf(appsView, -1), 0);
    EXPECT_EQ(rowOf(appsView, 6), 1) << "the hidden program right below the summary";
    EXPECT_EQ(rowOf(appsView, 8), 2);
    EXPECT_EQ(rowOf(appsView, 5), 3);
    EXPECT_EQ(apps->currentAppId(), -1) << "the selection stays on the summary";

    // Number columns keep their width; the name column takes the rest.
    QHeaderView* h = appsView->horizontalHeader();
    EXPECT_EQ(h->sectionSize(1), h->sectionSize(2));
    EXPECT_EQ(h->sectionSize(0) + h->sectionSize(1) + h->sectionSize(2), appsView->width());
    EXPECT_EQ(appsView->minimumWidth(), 2 * h->sectionSize(1) + 27);

    // A click on a program selects it; on the summary again, -1.
    QSignalSpy picked(appsView->selectionModel(), &QItemSelectionModel::selectionChanged);
    clickRow(appsView, rowOf(appsView, 5));
    EXPECT_EQ(apps->currentAppId(), 5);
    EXPECT_EQ(picked.count(), 1);
    // The next update keeps it on the same program, wherever its row moves.
    traffic(s, N - 50, {{5, {{"10.0.0.1", 3, 900000, 0}}}});
    apps->update(N - 300, N);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return rowOf(appsView, 5) == 2 && !apps->updating(); }));
    EXPECT_EQ(apps->currentAppId(), 5);
    clickRow(traffView, rowOf(traffView, 3));
    EXPECT_EQ(types->currentTypeId(), 3);

    // The picture, checked at points: the selected program's row in the selection green,
    // the hidden program's name in grey, the summary's picture drawn.
    const QImage img = window.grab().toImage();
    zvgui_test::savePicture(img, "graph_side_panels.png");
    const auto at = [&](QAbstractItemView* v, int row, int column, QPoint offset) {
        const QRect r = v->visualRect(v->model()->index(row, column));
        return img.pixelColor(v->viewport()->mapTo(&window, r.topLeft() + offset));
    };
    EXPECT_EQ(at(appsView, rowOf(appsView, 5), 1, {3, 3}), QColor(228, 247, 222));
    bool greyText = false;
    const QRect hiddenName = appsView->visualRect(appsView->model()->index(rowOf(appsView, 6), 0));
    for (int x = hiddenName.left() + 26; x < hiddenName.left() + 80 && !greyText; ++x)
        for (int y = hiddenName.top() + 4; y < hiddenName.bottom() - 4 && !greyText; ++y) {
            const QColor c = img.pixelColor(appsView->viewport()->mapTo(&window, QPoint(x, y)));
            greyText = c.red() < 0xd0 && c.red() > 0x80 && std::abs(c.red() - c.green()) < 8;
        }
    EXPECT_TRUE(greyText) << "the hidden program's name in grey";
    EXPECT_EQ(at(appsView, 0, 0, {9, 14}), QColor("#4d9a2e")) << "the all-apps picture";

    // Another store: its rows only, and the summary selected again.
    wire::Signed other;
    traffic(other, N - 10, {{42, {{"10.0.0.9", 3, 77, 7}}}});
    apps->setDataProxy(other.proxy.get());
    EXPECT_EQ(apps->currentAppId(), -1);
    apps->update(N - 300, N);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return appsView->model()->rowCount() == 2 && !apps->updating(); }));
    EXPECT_EQ(rowOf(appsView, 42), 1);
    EXPECT_EQ(apps->currentAppId(), -1);
}

TEST_F(SidePanelsTest, TheScrollBarWidensTheTableAndTheNumberColumnsKeepTheirWidth)
{
    for (std::uint32_t a = 10; a < 40; ++a)
        traffic(s, N - 100, {{a, {{"10.0.0.1", 3, 1000 + a, 10}}}});
    QWidget window;
    window.resize(320, 160);
    auto* layout = new QHBoxLayout(&window);
    auto* apps = new CAppPanel(&window);
    layout->addWidget(apps);
    apps->setDataProxy(s.proxy.get());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* v = window.findChild<CMonitorAppTraffTableView*>("appsView");
    const int before = v->minimumWidth();
    const int number = v->horizontalHeader()->sectionSize(1);
    apps->update(N - 300, N);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return v->verticalScrollBar()->isVisible(); }));
    ASSERT_TRUE(zvgui_test::waitFor([&] { return !apps->updating(); }));
    const int bar = v->verticalScrollBar()->width();
    EXPECT_EQ(v->minimumWidth(), before + bar);
    EXPECT_EQ(v->horizontalHeader()->sectionSize(1), number);
    EXPECT_EQ(v->horizontalHeader()->sectionSize(0) + 2 * number, v->width() - bar);
    zvgui_test::savePicture(window.grab().toImage(), "graph_side_panel_scrolled.png");

    // A period with little traffic: the bar goes, the widths come back.
    apps->update(N - 20000, N - 19000);
    ASSERT_TRUE(zvgui_test::waitFor([&] { return !v->verticalScrollBar()->isVisible(); }));
    EXPECT_EQ(v->minimumWidth(), before);
}

}  // namespace
