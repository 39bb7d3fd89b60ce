// The alerts page on a real window: its groupings with one alert of every kind, the row
// heights and fills, the read and seen marks as the sink receives them, the empty page.
#include "alert_samples.h"

#include <alerts/alert_name_delegate.h>
#include <alerts/alerts_page.h>
#include <alerts_data.h>
#include <controls/popup_info_base.h>
#include <shell/testing/gui_test.h>
#include <shell/testing/quiet_root.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

namespace {

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

// 23:55 local time of a fixed day: the first four alerts fall on it, the others on the next.
std::int64_t lateEvening() { return QDateTime(QDate(2026, 3, 14), QTime(23, 55), Qt::LocalTime).toSecsSinceEpoch(); }

class AlertsPage : public ::testing::Test {
protected:
    wire::Signed s;
    CAlertsPage page;
    QTableView* view = nullptr;
    std::vector<pd::alert_data_t> alerts;

    void SetUp() override
    {
        samples::feedApps(s);
        alerts = samples::everyKind(lateEvening());
        page.resize(900, 1500);
        page.setDataProxy(s.proxy.get());
        view = page.findChild<QTableView*>("alertsView");
        ASSERT_NE(view, nullptr);
    }
    void feedAll()
    {
        samples::feedAlerts(s, alerts);
        page.refresh();
        page.refresh();
    }
    int count143(const std::vector<CRecordingSink::Sent>& sent, pp::alerts_data_modify_request_t* last = nullptr)
    {
        int n = 0;
        for (const auto& m : sent)
            if (m.type == 143) {
                ++n;
                if (last)
                    *last = wire::parse<pp::alerts_data_modify_request_t>(m.bytes);
            }
        return n;
    }
    std::vector<CRecordingSink::Sent> commit()
    {
        s.proxy->commitChanges();
        return s.sent();
    }
    QPushButton* button(const char* name) { return page.findChild<QPushButton*>(name); }
};

TEST_F(AlertsPage, ThreeGroupingsOfEveryKind)
{
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    feedAll();
    s.sent();
    struct Case {
        const char* button;
        int rows;
        const char* picture;
    } cases[] = {
        {"dateButton", int(alerts.size()), "alerts_page_by_date.png"},
        // Only the alerts that name an application: first activity, app info, suspicious host, camera.
        {"appsButton", 4, "alerts_page_by_app.png"},
        {"typeButton", int(alerts.size()), "alerts_page_by_type.png"},
        {"dateButton", int(alerts.size()), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        QTest::mouseClick(button(c.button), Qt::LeftButton);
        QCoreApplication::processEvents();
        QAbstractItemModel* m = view->model();
        ASSERT_EQ(m->rowCount(), c.rows);
        for (int r = 0; r < m->rowCount(); ++r) {
            const QModelIndex i = m->index(r, 0);
            const bool start = CAlertNameDelegate::isGroupStart(i);
            if (r == 0) {
                EXPECT_TRUE(start);
            }
            EXPECT_EQ(view->rowHeight(r), start ? 102 : 72) << r;
            // Newest first inside a group.
            if (r > 0 && !start) {
                EXPECT_GE(m->index(r - 1, 0).data(CAlertsInfoModel::TimeRole).toLongLong(),
                          i.data(CAlertsInfoModel::TimeRole).toLongLong());
            }
        }
        const QImage shot = page.grab().toImage();
        // An unread row is filled light blue; a read one is not.
        for (int r = 0; r < m->rowCount(); ++r) {
            const auto a = alertOf(m->index(r, 0));
            ASSERT_TRUE(a);
            const QRect vr = view->visualRect(m->index(r, 0));
            const QPoint probe = view->viewport()->mapTo(&page, QPoint(vr.left() + 5, vr.bottom() - 6));
            if (!page.rect().contains(probe))
                continue;
            const QColor got = shot.pixelColor(probe);
            if (a->flags() & CAlertsData::Read)
                EXPECT_NE(got, QColor(242, 246, 251)) << r;
            else
                EXPECT_EQ(got, QColor(242, 246, 251)) << r;
        }
        if (c.picture)
            zvgui_test::savePicture(shot, c.picture);
    }
    // By date: the four alerts before midnight share a header, the next day starts one.
    QAbstractItemModel* m = view->model();
    int starts = 0;
    for (int r = 0; r < m->rowCount(); ++r)
        starts += CAlertNameDelegate::isGroupStart(m->index(r, 0));
    EXPECT_EQ(starts, 2);
}

// Group headers: a program keeps its own spelling, dates and titles are capitalised.
TEST(AlertGroupHeader, NamesKeepTheirSpelling)
{
    struct {
        const char* text;
        int role;
        const char* want;
    } cases[] = {
        {"curl", CAlertsInfoModel::AppIdRole, "curl"},
        {"VLC media player", CAlertsInfoModel::AppIdRole, "VLC media player"},
        {"python3.11", CAlertsInfoModel::AppIdRole, "python3.11"},
        {"Firefox ESR", CAlertsInfoModel::AppIdRole, "Firefox ESR"},
        {"SATURDAY, MARCH 14", CAlertsInfoModel::TimeRole, "Saturday, march 14"},
        {"First Network Activity", CAlertsInfoModel::TypeRole, "First network activity"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(CAlertNameDelegate::headerLabel(QString::fromUtf8(k.text), k.role), QString::fromUtf8(k.want))
            << k.text;
}

TEST_F(AlertsPage, ShowingMarksSeenAndSelectingMarksOneRead)
{
    feedAll();
    s.sent();
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    pp::alerts_data_modify_request_t req;
    ASSERT_EQ(count143(commit(), &req), 1);
    ASSERT_EQ(req.actions_size(), int(alerts.size()));
    for (const auto& act : req.actions()) {
        EXPECT_TRUE(act.alert().flags().value() & 4u) << act.alert().id();
        // Read only where the service had it read.
        EXPECT_EQ(act.alert().flags().value() & 2u, act.alert().id() % 2 ? 2u : 0u) << act.alert().id();
    }
    // Committing again sends nothing.
    EXPECT_EQ(count143(commit()), 0);

    // A click on an unread row (the newest is id 15, type 6 last in time: unread).
    QAbstractItemModel* m = view->model();
    int row = -1;
    for (int r = 0; r < m->rowCount() && row < 0; ++r)
        if (auto a = alertOf(m->index(r, 0)); a && !(a->flags() & CAlertsData::Read))
            row = r;
    ASSERT_GE(row, 0);
    const quint32 id = m->index(row, 0).data(CAlertsInfoModel::AlertIdRole).value<quint32>();
    view->scrollTo(m->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(m->index(row, 0)).center());
    ASSERT_EQ(count143(commit(), &req), 1);
    ASSERT_EQ(req.actions_size(), 1);
    EXPECT_EQ(req.actions(0).alert().id(), id);
    EXPECT_EQ(req.actions(0).alert().flags().value(), 2u | 4u);
}

TEST_F(AlertsPage, EmptyThenRowsOneTickLaterAndTheMarkAllButton)
{
    auto* stack = page.findChild<QStackedWidget*>("stackedWidget");
    QPushButton* markAll = button("markAllReadButton");
    page.show();
    page.refresh();
    EXPECT_EQ(stack->currentWidget()->objectName(), "pageNoAlerts");
    samples::feedAlerts(s, alerts);
    page.refresh();
    // The page is chosen on the row count from before the tick.
    EXPECT_EQ(stack->currentWidget()->objectName(), "pageNoAlerts");
    EXPECT_TRUE(markAll->isVisible());
    page.refresh();
    EXPECT_EQ(stack->currentWidget()->objectName(), "pageAlertsTable");
    QTest::mouseClick(markAll, Qt::LeftButton);
    EXPECT_EQ(s.proxy->alerts()->notReadCount(), 0u);
    page.refresh();
    EXPECT_FALSE(markAll->isVisible());

    // A newer alert of the same day arrives with a row selected: it takes the header row,
    // the old first row shrinks to a plain one, the selection stays on its alert.
    QAbstractItemModel* m = view->model();
    view->selectRow(2);
    const quint32 selected = view->currentIndex().data(CAlertsInfoModel::AlertIdRole).value<quint32>();
    const quint32 oldFirst = m->index(0, 0).data(CAlertsInfoModel::AlertIdRole).value<quint32>();
    samples::feedAlerts(s, {samples::record(90, 9, alerts.back().timestamp() + 30, nullptr, 2)});
    page.refresh();
    ASSERT_EQ(m->rowCount(), int(alerts.size()) + 1);
    EXPECT_EQ(m->index(0, 0).data(CAlertsInfoModel::AlertIdRole).value<quint32>(), 90u);
    EXPECT_EQ(m->index(1, 0).data(CAlertsInfoModel::AlertIdRole).value<quint32>(), oldFirst);
    EXPECT_EQ(view->rowHeight(0), 102);
    EXPECT_EQ(view->rowHeight(1), 72);
    EXPECT_EQ(view->currentIndex().data(CAlertsInfoModel::AlertIdRole).value<quint32>(), selected);
}

TEST_F(AlertsPage, SelectAlertFindsItUnlessTheAppsFilterHidesIt)
{
    feedAll();
    page.show();
    AlertInfo proxyAlert = *s.proxy->alerts()->alert(9);  // proxy settings: no application
    page.selectAlert(proxyAlert);
    EXPECT_EQ(view->currentIndex().data(CAlertsInfoModel::AlertIdRole).value<quint32>(), 9u);
    EXPECT_TRUE(s.proxy->alerts()->alert(9)->flags() & CAlertsData::Read);
    QTest::mouseClick(button("appsButton"), Qt::LeftButton);
    view->clearSelection();
    view->setCurrentIndex(QModelIndex());
    page.selectAlert(proxyAlert);
    EXPECT_FALSE(view->currentIndex().isValid());
}

// Resting on a row's application or host asks for its bubble; the texts ask for nothing.
TEST_F(AlertsPage, HoveringTheDetailsAsksForTheirBubble)
{
    alerts = {alerts.front()};  // the first activity of firefox towards example.com
    feedAll();
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QModelIndex i = view->model()->index(0, 0);
    const QRect item = view->visualRect(i).adjusted(0, 30, 0, 0);
    const QRect d = CAlertNameDelegate::detailsRect(item);
    auto* delegate = static_cast<CAlertNameDelegate*>(view->itemDelegateForColumn(0));
    const auto a = alertOf(i);
    ASSERT_TRUE(a);
    // Moves without a button, as the window system reports them (QTest's move goes through
    // the pointer, which this X server does not report back as a move).
    const auto moveTo = [&](const QPoint& p) {
        QMouseEvent move(QEvent::MouseMove, p, view->viewport()->mapToGlobal(p), Qt::NoButton, {}, {});
        QApplication::sendEvent(view->viewport(), &move);
    };
    moveTo(item.topLeft() + QPoint(80, 20));
    EXPECT_FALSE(CDelayedPopup::instance().pending());
    moveTo(delegate->appLineRect(d, *a).center());
    EXPECT_TRUE(CDelayedPopup::instance().pending());
    EXPECT_TRUE(CDelayedPopup::instance().timer().isActive());
}

// A payload that does not parse: the row shows the title and an empty details column.
TEST_F(AlertsPage, UnparsablePayloadShowsTheTitleAndNoDetails)
{
    pd::alert_data_t bad = samples::record(40, 1, lateEvening(), nullptr, 2);
    // Field 2 (the remote end) says five bytes and brings two.
    bad.set_data(std::string("\x12\x05\x0a\x01", 4));
    alerts = {bad};
    feedAll();
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QModelIndex i = view->model()->index(0, 0);
    EXPECT_EQ(i.data().toString(), "First network activity");
    const auto a = alertOf(i);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->networkAccessPayload(), nullptr);
    const QImage shot = view->viewport()->grab().toImage();
    zvgui_test::savePicture(shot, "alerts_page_bad_payload.png");
    QRect d = CAlertNameDelegate::detailsRect(view->visualRect(i).adjusted(0, 29, 0, 0)).adjusted(0, 2, 0, -2);
    const QColor bg = shot.pixelColor(d.topLeft());
    int other = 0;
    for (int y = d.top(); y <= d.bottom(); ++y)
        for (int x = d.left(); x <= d.right(); ++x)
            other += shot.pixelColor(x, y) != bg;
    EXPECT_EQ(other, 0);
}

}  // namespace

namespace {

// A selected row keeps the card's own background, so its texts (dark and skin blue) stay
// readable: the selection is the read mark, not a fill, as the window's style sheet would
// otherwise paint it with the palette's blue.
TEST_F(AlertsPage, ASelectedRowKeepsItsTextsReadable)
{
    feedAll();
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QAbstractItemModel* m = view->model();
    const int row = 1;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(m->index(row, 0)).center());
    ASSERT_EQ(view->currentIndex().row(), row);
    QCoreApplication::processEvents();
    const QImage shot = page.grab().toImage();
    zvgui_test::savePicture(shot, "alerts_page_selected_row.png");
    const QRect vr = view->visualRect(m->index(row, 0));
    // Blank spots of the row: left of the icon and between the text and the details column.
    for (const QPoint& p : {QPoint(vr.left() + 5, vr.center().y()), QPoint(vr.left() + 5, vr.bottom() - 6)}) {
        const QColor got = shot.pixelColor(view->viewport()->mapTo(&page, p));
        EXPECT_GT(got.lightness(), 230) << "selected row filled with " << got.name().toStdString();
    }
}

}  // namespace
