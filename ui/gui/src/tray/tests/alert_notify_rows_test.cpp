// What a notification shows by alert kind: the traffic limit written over the icon, the
// settings button of the kinds that have settings, the away period's applications and
// figures, and the clicks that only real alerts answer.
#include <alert_tray_notify.h>
#include <shell/testing/gui_test.h>
#include <shell/testing/quiet_root.h>

#include <controls/elided_label.h>
#include <libpkt/proto/alerts/alerts.pb.h>

#include <gtest/gtest.h>

#include <QPushButton>

// Lets a QVariant hold the alert type. QSignalSpy keeps signal arguments as QVariants, and the
// settings button test reads the type back with value().
Q_DECLARE_METATYPE(AlertInfo::AlertType_e)
#include <QSignalSpy>
#include <QTest>

namespace pa = zorvane::libpkt::alerts;
namespace pd = zorvane::libpkt::data;

namespace {

// Builds the alert from a stored record, with the type number as its handler id. The payload is
// serialized into the record here, so the caller's message need not outlive the call; without one
// the data field stays unset.
AlertInfo kind(int type, const google::protobuf::MessageLite* payload = nullptr)
{
    pd::alert_data_t d;
    d.set_id(7);
    d.set_hid(static_cast<pd::alert_handler_t::handlers_e>(type));
    d.set_timestamp(1'700'000'000);
    if (payload)
        d.set_data(payload->SerializeAsString());
    return AlertInfo(nullptr, d);
}

class NotifyRows : public ::testing::Test {
protected:
    // The second area is 40 pixels shorter at the bottom than the first (728 against 768). Both
    // are static state shared by all notification windows, which is why TearDown puts empty ones
    // back.
    void SetUp() override { CTrayNotifyWindow::setScreenAreas({0, 0, 1024, 768}, {0, 0, 1024, 728}); }
    // Also called by hand at the end of each loop pass, so that a case's window is gone before the
    // next one opens. The framework's own call after the test then finds nothing left to close.
    void TearDown() override
    {
        for (CTrayNotifyWindow* w : CTrayNotifyWindow::openWindows())
            w->deleteLater();
        // deleteLater only queues the deletion, so the windows leave the list some time after the
        // loop above has ended.
        zvgui_test::waitFor([] { return CTrayNotifyWindow::openWindows().isEmpty(); });
        CTrayNotifyWindow::setScreenAreas({}, {});
    }
};

TEST_F(NotifyRows, TrafficLimitFiguresOverTheIcon)
{
    // At the nearing level a 10 GB limit is shown as 7.5, three quarters of it; at the reached
    // level the limit itself is shown. 500 << 20 bytes stays below one GB and so reads 500 MB,
    // with no extra letter spacing in the unit.
    struct Case {
        const char* name;
        pa::overall_traffic_mntr_t::levels_e level;
        std::uint64_t limit;
        const char* number;
        const char* unit;
        int spacing;
        const char* picture;
    } cases[] = {
        {"warning of 10 GB", pa::overall_traffic_mntr_t::level_nearing_k, 10ull << 30, "7.5", "GB", 1,
         "notify_limit_warning_10gb.png"},
        {"reached 10 GB", pa::overall_traffic_mntr_t::level_reached_k, 10ull << 30, "10", "GB", 1, nullptr},
        {"reached 500 MB", pa::overall_traffic_mntr_t::level_reached_k, 500ull << 20, "500", "MB", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pa::overall_traffic_mntr_t p;
        p.set_limit(c.limit);
        p.set_level(c.level);
        CAlertInfoTrayNotifyWindow* w = showAlertTrayNotify(kind(8, &p));
        auto* number = w->findChild<CAlertInfoNotifyLabel*>("limitNumberLabel");
        auto* unit = w->findChild<CAlertInfoNotifyLabel*>("limitUnitLabel");
        // Stops the test here if a label is missing, since both pointers are dereferenced below.
        ASSERT_TRUE(number && unit);
        EXPECT_EQ(number->text(), c.number);
        EXPECT_EQ(unit->text(), c.unit);
        EXPECT_EQ(unit->font().letterSpacing(), c.spacing);
        EXPECT_EQ(number->geometry().topLeft(),
                  w->findChild<QLabel*>("iconLabel")->geometry().topLeft() + QPoint(1, 6));
        EXPECT_TRUE(w->findChild<QLabel*>("descLabel")->isVisible());
        EXPECT_TRUE(w->findChild<QPushButton*>("settingsButton")->isVisible());
        if (c.picture) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
            // Fast transformation enlarges without smoothing, so single pixels stay recognisable
            // in the saved picture.
            const QImage shot = w->grab().toImage().scaled(w->size() * 3, Qt::KeepAspectRatio, Qt::FastTransformation);
            zvgui_test::savePicture(shot, c.picture);
        }
        TearDown();
    }
}

TEST_F(NotifyRows, SettingsButtonOnlyForKindsWithSettings)
{
    // The spy on settingsRequested needs the type known to the meta-object system at run time, so
    // this comes before the first spy is made.
    qRegisterMetaType<AlertInfo::AlertType_e>();
    for (int type : {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 100, -1, -2, -3, -4}) {
        SCOPED_TRACE(type);
        // Negative types and 100 are made directly from the type with id 0; the others go through
        // a record.
        const AlertInfo a =
            type < 0 || type == 100 ? AlertInfo(nullptr, 0, AlertInfo::AlertType_e(type), 1'700'000'000) : kind(type);
        CAlertInfoTrayNotifyWindow* w = showAlertTrayNotify(a);
        const bool settings = type >= 1 && type <= 15;
        EXPECT_EQ(w->findChild<QPushButton*>("settingsButton")->isVisible(), settings);
        // Type 100 has no settings button but still answers clicks, so only the negative types
        // keep the arrow.
        EXPECT_EQ(w->cursor().shape(), type < 0 ? Qt::ArrowCursor : Qt::PointingHandCursor);
        // Both spies are new in each pass, so their counts start from zero even though the second
        // watches a shared instance.
        QSignalSpy clicks(w, &CAlertInfoTrayNotifyWindow::clicked);
        QSignalSpy settingsAsked(&CAlertTrayNotifyClicks::instance(), &CAlertTrayNotifyClicks::settingsRequested);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(150, 60));
        EXPECT_EQ(clicks.count(), type < 0 ? 0 : 1);
        if (settings) {
            QTest::mouseClick(w->findChild<QPushButton*>("settingsButton"), Qt::LeftButton);
            ASSERT_EQ(settingsAsked.count(), 1);
            EXPECT_EQ(int(settingsAsked[0][0].value<AlertInfo::AlertType_e>()), type);
        }
        TearDown();
    }
}

TEST_F(NotifyRows, AwayPeriodNamesTheFirstApplicationAndCountsTheOthers)
{
    // The ids count up from 42, and the first one is the name expected in the row. With four
    // applications that gives 42 and three more; with none the row is hidden.
    struct Case {
        int apps;
        const char* shown;
    } cases[] = {{0, nullptr}, {1, "42"}, {4, "42 + 3 more"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apps);
        AlertInfo a(nullptr, 0, AlertInfo::AwayReport, 1'700'000'000);
        auto* r = new IntervalDetails;
        r->from = 1'700'000'000 - 3 * 3600;
        r->to = 1'700'000'000;
        // The first sum is expected in the download label (5 << 20 bytes, 5 MB), the second in the
        // upload label (300 << 10 bytes, 300 KB).
        r->apps.sums[0] = 5ull << 20;
        r->apps.sums[1] = 300ull << 10;
        for (int i = 0; i < c.apps; ++i) {
            AppHostsRow row;
            row.id = std::uint32_t(42 + i);
            r->apps.rows.push_back(row);
        }
        a.setIntervalDetails(r);
        CAlertInfoTrayNotifyWindow* w = showAlertTrayNotify(a);
        auto* row = w->findChild<QWidget*>("appNameWidget");
        auto* name = w->findChild<CElidedLabel*>("appNameLabel");
        EXPECT_EQ(row->isVisible(), c.shown != nullptr);
        if (c.shown) {
            EXPECT_EQ(name->text(), c.shown);
            // A single application needs no tooltip; one is expected only when the text stands for
            // several.
            EXPECT_EQ(name->toolTip().isEmpty(), c.apps == 1);
        }
        // The figures come from the sums, not the rows, so they show even when no application is
        // listed.
        EXPECT_TRUE(w->findChild<QWidget*>("traffInfoWidget")->isVisible());
        EXPECT_FALSE(w->findChild<QLabel*>("descLabel")->isVisible());
        EXPECT_EQ(w->findChild<CElidedLabel*>("downlLabel")->text(), "5 MB");
        EXPECT_EQ(w->findChild<CElidedLabel*>("uplLabel")->text(), "300 KB");
        if (c.apps == 4)
            zvgui_test::savePicture(w->grab().toImage(), "notify_away_four_apps.png");
        TearDown();
    }
}

}  // namespace
