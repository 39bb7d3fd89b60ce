// The security tab on a proxy signed in on a recording sink: the fixed rows, the All
// Alerts switch, the bandwidth options loaded and saved, the lock, and what OK sends.
#include <views/settings/security_tab.h>
#include <views/settings/settings_alert_table_model.h>
#include <views/settings/unlock_button.h>

#include <shell/testing/gui_test.h>
#include <state/settings_lock.h>

#include <libplatform/authority/fake/fake_authority.h>
#include <libpkt/proto/alerts/settings/settings.pb.h>

#include "../../../model/tests/wire.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTranslator>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;
namespace ps = zorvane::libpkt::alerts::settings;
using Model = CSettingsAlertTableModel;

namespace {

// One handler as a test wants the service to report it. The id is a plain number that the Tab
// constructor casts to the protocol's enum. The settings are serialized bytes, and an empty string
// leaves that field unset in the message.
struct Handler {
    int id;
    bool on;
    bool tray;
    std::string settings;
};

// A proxy whose service reported the given handlers, and the tab on it, shown.
struct Tab {
    // Declared before the tab so that it is destroyed after it: the tab is built on a raw pointer
    // to this link's proxy.
    wire::Signed s;
    std::unique_ptr<CSecuritySettingsTab> tab;
    // Borrowed from the tab and filled in by the constructor. Both pointers are good for as long
    // as the tab lives.
    QTableView* view = nullptr;
    Model* model = nullptr;

    // Feeds the report first and builds the tab afterwards, so the tab finds the handlers already
    // in the proxy. The checks here are EXPECT because gtest's fatal assertions cannot be used in
    // a constructor.
    explicit Tab(const std::vector<Handler>& handlers)
    {
        pp::alert_handlers_reply_t r;
        for (const Handler& h : handlers) {
            auto* x = r.add_handlers();
            x->set_id(static_cast<pd::alert_handler_t_handlers_e>(h.id));
            x->set_state(h.on ? pd::alert_handler_t::state_on_k : pd::alert_handler_t::state_off_k);
            x->set_tray_state(h.tray ? pd::alert_handler_t::state_on_k : pd::alert_handler_t::state_off_k);
            if (!h.settings.empty())
                x->set_settings(h.settings);
        }
        EXPECT_TRUE(s.feed(151, r));
        // Takes and drops what the link has sent so far, so that apply() later sees just the
        // packets the test itself caused.
        s.sent();
        tab = std::make_unique<CSecuritySettingsTab>(s.proxy.get());
        tab->show();
        // The tests click at pixel positions and ask isVisible(), and both need a window that is
        // really on the screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
        view = tab->findChild<QTableView*>("alertsTableView");
        model = tab->model();
    }
    // Finds a child by its object name. A missing one is recorded as a failure with that name and
    // null is still returned, as a function with a return value cannot use ASSERT_NE.
    template <typename T>
    T* get(const char* name) const
    {
        T* w = tab->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Turns a handler id into its row by searching the model's fixed order. With the order 15, 14,
    // 1, ... id 1 gives row 2. An id without a row gives the size of the order, one past the last
    // row.
    int row(int id) const
    {
        const auto& order = Model::handlerOrder();
        return int(std::find(order.begin(), order.end(), id) - order.begin());
    }
    // Reads the model, so the answer includes edits that have not been sent to the service yet.
    bool enabled(int id) const { return model->index(row(id), 0).data(Model::EnabledRole).toBool(); }
    // Makes the row current without a mouse click and through column 1, so the on/off picture in
    // column 0 is not touched.
    void select(int id) { view->setCurrentIndex(model->index(row(id), 1)); }
    // A real click in column 0, at the centre of the cell unless an offset moves it off the
    // picture. visualRect() answers in viewport coordinates, which is why the viewport gets the
    // click and not the view.
    void clickSwitch(int id, QPoint offset = {})
    {
        const QRect cell = view->visualRect(model->index(row(id), 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center() + offset);
    }
    // Unlocks the way a user does, by a click on the button, with a fake authority that grants the
    // request. The fake is set on the shared lock instance and its answer is queued before the
    // click that asks for it.
    void unlock()
    {
        auto fake = std::make_shared<zorvane::libplatform::authority::fake_authority_t>();
        CSettingsLock& lock = CSettingsLock::instance();
        lock.setAuthority(fake);
        fake->push(zorvane::libplatform::authority::answer_e::granted_k);
        // wait() counts just the signals that arrive while it runs, so this depends on the answer
        // coming from the event loop after the click has returned.
        QSignalSpy answered(&lock, &CSettingsLock::answered);
        QTest::mouseClick(tab->unlockButton(), Qt::LeftButton);
        // A fatal assertion in a helper leaves the helper, not the test that called it. A failure
        // here is reported and the test goes on with a locked tab.
        ASSERT_TRUE(answered.wait(10000));
        ASSERT_FALSE(tab->unlockButton()->isLocked());
    }
    // OK: the tab's steps, then the one commit of the dialog.
    std::vector<CRecordingSink::Sent> apply()
    {
        tab->applySettings();
        // applySettings() alone does not finish the job: the tab's edits go out with this commit,
        // as one request. Taking the sent packets empties the record, so a second apply() shows
        // whether something is sent twice.
        s.proxy->commitChanges();
        std::vector<CRecordingSink::Sent> out;
        for (auto& m : s.sent())
            if (m.type == 153)
                out.push_back(m);
        return out;
    }
};

// Serialized bandwidth settings for a Handler, the limit in bytes. A day of 0 leaves the start day
// unset. traffic(2ull << 30, 3, 5) is a limit of 2 GiB with start day 5.
std::string traffic(std::uint64_t limit, int interval = 3, std::uint32_t day = 0)
{
    ps::overall_traffic_settings_t t;
    t.set_limit(limit);
    t.set_interval(static_cast<ps::overall_traffic_settings_t::intervals_e>(interval));
    if (day)
        t.set_start_day(day);
    return t.SerializeAsString();
}

TEST(SecurityTab, FourteenRowsInTheFixedOrderWhateverTheServiceReported)
{
    // Three of the fourteen handlers are reported, and in another order than the rows. Row count
    // and order must come from the model and not from the reply.
    Tab t({{1, true, false, ""}, {8, true, true, traffic(1u << 30)}, {15, false, true, ""}});
    ASSERT_TRUE(t.tab->hasProxy());
    ASSERT_EQ(t.model->rowCount(), 14);
    // Written out rather than taken from Model::handlerOrder(), so that a change of the model's
    // order fails here. There is no id 3, and from id 4 to 13 the row number equals the id.
    const int order[] = {15, 14, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    for (int row = 0; row < 14; ++row) {
        const QModelIndex i = t.model->index(row, 1);
        EXPECT_EQ(i.data(Model::IdRole).toInt(), order[row]);
        EXPECT_FALSE(i.data(Qt::DisplayRole).toString().isEmpty());
    }
    EXPECT_EQ(t.model->index(0, 1).data().toString(), "Network device monitor");
    EXPECT_EQ(t.model->index(8, 1).data().toString(), "Bandwidth overage monitor");
    EXPECT_TRUE(t.enabled(1));
    EXPECT_FALSE(t.model->index(t.row(1), 0).data(Model::NotificationRole).toBool());
    // Not reported: off, without notification.
    EXPECT_FALSE(t.enabled(14));
    EXPECT_FALSE(t.model->index(t.row(14), 0).data(Model::NotificationRole).toBool());
    // Handlers 1 and 8. Handler 15 was reported off, and the eleven that were not reported count
    // as off.
    EXPECT_EQ(t.model->enabledCount(), 2);

    // No proxy: a disabled tab with an empty table.
    CSecuritySettingsTab none(nullptr);
    EXPECT_FALSE(none.hasProxy());
    EXPECT_FALSE(none.isEnabled());
    EXPECT_EQ(none.model()->rowCount(), 0);
}

// Follows the edits from the locked tab to the request. The request must hold the difference from
// the service's report, not the clicks made on the way.
TEST(SecurityTab, AllAlertsSwitchAndOneHandlerToggleSendOneRequest)
{
    Tab t({{1, true, true, ""}, {2, true, true, ""}, {4, false, true, ""}});
    auto* all = t.get<QPushButton>("allAlertsEnableButton");
    // Locked: the switch and the on/off column do nothing.
    ASSERT_TRUE(t.tab->unlockButton()->isLocked());
    EXPECT_FALSE(all->isEnabled());
    t.clickSwitch(4);
    EXPECT_FALSE(t.enabled(4));
    EXPECT_TRUE(t.apply().empty());  // OK with nothing changed sends no 153

    t.unlock();
    EXPECT_TRUE(all->isEnabled());
    // Checked although handler 4 is off: the switch shows on while at least one handler is on, not
    // just when all of them are.
    EXPECT_TRUE(all->isChecked());
    // A click on the checked switch turns the handlers off, which takes the enabled count from 2
    // to 0.
    QTest::mouseClick(all, Qt::LeftButton);
    EXPECT_EQ(t.model->enabledCount(), 0);
    EXPECT_FALSE(all->isChecked());
    EXPECT_FALSE(t.enabled(1) || t.enabled(2));
    // Puts handler 1 back to what the service reported, so it must drop out of the request again.
    // One enabled handler is also enough to check the All Alerts switch.
    t.clickSwitch(1);
    EXPECT_TRUE(t.enabled(1));
    EXPECT_TRUE(all->isChecked());
    // A click in the cell beside the picture changes nothing.
    t.clickSwitch(1, QPoint(16, 0));
    // The click landed 16 pixels right of the cell's centre. Had it counted as a toggle, handler 1
    // would be off now and would show up in the request below.
    EXPECT_TRUE(t.enabled(1));

    const auto sent = t.apply();
    ASSERT_EQ(sent.size(), 1u);
    const auto req = wire::parse<pp::alert_handlers_modify_request_t>(sent[0].bytes);
    // Only handler 2 differs from the service's report.
    ASSERT_EQ(req.actions_size(), 1);
    EXPECT_EQ(req.actions(0).handler().id(), 2);
    EXPECT_EQ(req.actions(0).handler().state(), pd::alert_handler_t::state_off_k);
    // The notification state goes along with its reported value although just the on/off state was
    // changed. Handler 4 was off before and after, so it has no action.
    EXPECT_EQ(req.actions(0).handler().tray_state(), pd::alert_handler_t::state_on_k);
    EXPECT_TRUE(t.apply().empty());  // sent once
}

// The details panel and the table edit the same model row, so a change made in the panel is
// checked through the model as well.
TEST(SecurityTab, DetailsToggleTheSelectedAlertAndItsNotification)
{
    Tab t({{5, true, true, ""}});
    t.unlock();
    t.select(5);
    auto* enable = t.get<QCheckBox>("alertEnableCheckBox");
    auto* tray = t.get<QCheckBox>("alertTrayStateCheckBox");
    auto* description = t.get<QLabel>("alertDescription");
    auto* cover = t.get<QWidget>("disableAlertDetailsWidget");
    EXPECT_EQ(t.get<QLabel>("alertTitle")->text(), "Application info monitor");
    EXPECT_TRUE(enable->isChecked());
    // isHidden() tells the widget's own hide state and does not depend on its parents being shown,
    // which suits a cover that is put on and off by itself.
    EXPECT_TRUE(cover->isHidden());
    // A press on the description toggles the alert.
    QTest::mouseClick(description, Qt::LeftButton);
    EXPECT_FALSE(enable->isChecked());
    EXPECT_FALSE(t.enabled(5));
    EXPECT_FALSE(cover->isHidden());
    // The second toggle brings the alert back to on, as reported. What is left to send is the
    // notification, which the next click turns off.
    QTest::mouseClick(enable, Qt::LeftButton);
    EXPECT_TRUE(t.enabled(5));
    QTest::mouseClick(tray, Qt::LeftButton);
    EXPECT_FALSE(t.model->index(t.row(5), 0).data(Model::NotificationRole).toBool());
    const auto sent = t.apply();
    ASSERT_EQ(sent.size(), 1u);
    const auto req = wire::parse<pp::alert_handlers_modify_request_t>(sent[0].bytes);
    // One action carries both states: the unchanged on/off state and the changed notification
    // state.
    ASSERT_EQ(req.actions_size(), 1);
    EXPECT_EQ(req.actions(0).handler().state(), pd::alert_handler_t::state_on_k);
    EXPECT_EQ(req.actions(0).handler().tray_state(), pd::alert_handler_t::state_off_k);
}

TEST(SecurityTab, LimitsLoadInTheirLargestWholeUnit)
{
    struct Case {
        const char* name;
        std::uint64_t limit;
        const char* amount;
        const char* unit;
    };
    // The limits are bytes. 1024 MiB is exactly 1 GiB and moves up a unit, while 1023 MiB falls
    // short of it and stays in megabytes. 1000 bytes is less than 1 MiB and shows as 0. 5000 TiB
    // keeps its four digits because terabytes is the largest unit shown.
    const Case cases[] = {
        {"1024 MiB", 1024ull << 20, "1", "Gigabytes"},
        {"1023 MiB", 1023ull << 20, "1023", "Megabytes"},
        {"below 1 MiB", 1000, "0", "Megabytes"},
        {"3 TiB", 3ull << 40, "3", "Terabytes"},
        {"5000 TiB stays in terabytes", 5000ull << 40, "5000", "Terabytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tab t({{8, true, true, traffic(c.limit)}});
        t.select(8);
        EXPECT_EQ(t.get<QLineEdit>("otLimitEdit")->text(), c.amount);
        EXPECT_EQ(t.get<QComboBox>("otMultiplierComboBox")->currentText(), c.unit);
        // Matters most for the 1000 byte case: the edit shows 0, and reading that back as an edit
        // would replace the service's limit. A value that was loaded and not touched must count as
        // unchanged.
        EXPECT_TRUE(t.apply().empty());  // loaded, untouched: nothing to send
    }
}

// Edits sit in the details widgets until the tab stores them. The test leaves the row in several
// ways and checks that nothing typed is lost before OK.
TEST(SecurityTab, BandwidthEditsSurviveLeavingTheRowAndReachTheService)
{
    Tab t({{8, true, true, traffic(2ull << 30, 3, 5)}, {15, true, true, ""}, {1, true, true, ""}});
    t.unlock();
    t.select(8);
    auto* amount = t.get<QLineEdit>("otLimitEdit");
    auto* unit = t.get<QComboBox>("otMultiplierComboBox");
    auto* interval = t.get<QComboBox>("otIntervalComboBox");
    auto* day = t.get<QComboBox>("otDayComboBox");
    auto* dayWidget = t.get<QWidget>("otDayWidget");
    auto* type = t.get<QComboBox>("otTypeComboBox");
    EXPECT_EQ(amount->text(), "2");
    // The list counts from 0 and the start day from 1, so the reported day 5 is index 4.
    EXPECT_EQ(day->currentIndex(), 4);
    EXPECT_TRUE(dayWidget->isVisible());

    // Selecting the old text makes the first key replace the 2 instead of adding to it.
    amount->selectAll();
    QTest::keyClicks(amount, "1500");  // the validator stops at 150
    EXPECT_EQ(amount->text(), "150");
    // Index 0 is megabytes here: with the amount 150 the request must carry 150 << 20 bytes.
    unit->setCurrentIndex(0);
    type->setCurrentIndex(2);
    day->setCurrentIndex(9);
    interval->setCurrentIndex(1);  // Week hides the start day, which is still saved
    EXPECT_FALSE(dayWidget->isVisible());
    t.get<QCheckBox>("otExcludeLocalCheckBox")->setChecked(true);
    // Toggling the row's own boxes saves the edits before the details are shown again.
    auto* tray = t.get<QCheckBox>("alertTrayStateCheckBox");
    // Two clicks leave the notification state as it was reported, so handler 8 gets into the
    // request for its settings alone.
    QTest::mouseClick(tray, Qt::LeftButton);
    QTest::mouseClick(tray, Qt::LeftButton);
    EXPECT_EQ(amount->text(), "150");
    EXPECT_EQ(day->currentIndex(), 9);
    EXPECT_FALSE(dayWidget->isVisible());

    t.select(15);
    // Handler 15 was reported without settings, and the panel then shows the choice for all
    // devices.
    EXPECT_TRUE(t.get<QRadioButton>("ndAllDevicesButton")->isChecked());
    QTest::mouseClick(t.get<QRadioButton>("ndNewDevicesOnlyButton"), Qt::LeftButton);
    t.select(1);
    t.select(8);
    EXPECT_EQ(amount->text(), "150");
    EXPECT_EQ(unit->currentIndex(), 0);
    t.select(15);
    EXPECT_TRUE(t.get<QRadioButton>("ndNewDevicesOnlyButton")->isChecked());

    const auto sent = t.apply();
    ASSERT_EQ(sent.size(), 1u);
    const auto req = wire::parse<pp::alert_handlers_modify_request_t>(sent[0].bytes);
    // Handlers 8 and 15. Handler 1 was selected on the way, but visiting a row is no change.
    ASSERT_EQ(req.actions_size(), 2);
    ps::overall_traffic_settings_t got;
    ps::ipnet_mntr_settings_t nd;
    // Matched by id, so the order of the actions does not matter. If one were missing, its message
    // would keep its defaults and the checks below would fail.
    for (const auto& a : req.actions()) {
        if (a.handler().id() == 8) {
            ASSERT_TRUE(got.ParseFromString(a.handler().settings()));
        } else if (a.handler().id() == 15) {
            ASSERT_TRUE(nd.ParseFromString(a.handler().settings()));
        }
    }
    // 150 * 1048576 = 157286400 bytes.
    EXPECT_EQ(got.limit(), 150ull << 20);
    EXPECT_EQ(got.interval(), ps::overall_traffic_settings_t::interval_week_k);
    // Index 9 in the list. The day is sent although the weekly interval hides its widget.
    EXPECT_EQ(got.start_day(), 10u);
    EXPECT_EQ(got.direction(), ps::overall_traffic_settings_t::direction_out_k);
    EXPECT_EQ(got.local_traffic(), ps::overall_traffic_settings_t::exclude_local_k);
    EXPECT_EQ(nd.mode(), ps::ipnet_mntr_settings_t::new_devices_only_k);
}

// Two pictures of the same tab, one taken locked and one unlocked, are compared at a point, since
// the dimming is painted and no widget property tells of it.
TEST(SecurityTab, LockCoversTheDetailsAndHidingTheButtonLiftsIt)
{
    Tab t({{8, true, true, traffic(1ull << 30)}});
    t.select(8);
    auto* cover = t.get<QWidget>("alertsLockWidget");
    auto* details = t.get<QWidget>("alertDetailsStackedWidget");
    EXPECT_TRUE(cover->isVisible());
    EXPECT_FALSE(details->isEnabled());
    const QImage locked = t.tab->grab().toImage();
    zvgui_test::savePicture(locked, "security_tab_locked.png");
    // The on/off picture of the selected row, dimmed while locked, at full strength after.
    const QRect cell = t.view->visualRect(t.model->index(t.row(8), 0));
    // The cell lies in viewport coordinates and the picture covers the whole tab, so the point is
    // mapped to the tab. Eight pixels left of the centre is still on the on/off picture.
    const QPoint knobSide = t.view->viewport()->mapTo(t.tab.get(), cell.center() - QPoint(8, 0));
    // The dialog hides the button when the administrator request is off.
    t.tab->unlockButton()->hide();
    // No authority was asked: hiding the button is enough to take the cover away and to enable the
    // details and the All Alerts switch.
    EXPECT_FALSE(cover->isVisible());
    EXPECT_TRUE(details->isEnabled());
    EXPECT_TRUE(t.get<QPushButton>("allAlertsEnableButton")->isEnabled());
    t.tab->updateTexts(false);
    const QImage shot = t.tab->grab().toImage();
    zvgui_test::savePicture(shot, "security_tab_bandwidth.png");
    // Widget positions are logical and image positions are device pixels. At a ratio of 2 the
    // point (10, 20) is read at (20, 40).
    const QColor dim = locked.pixelColor(knobSide * locked.devicePixelRatio());
    const QColor full = shot.pixelColor(knobSide * shot.devicePixelRatio());
    // Dimming washes the colour out, so the same point must be more saturated once unlocked.
    EXPECT_GT(full.saturation(), dim.saturation()) << dim.name().toStdString() << " " << full.name().toStdString();
    // The details panel is not dimmed once unlocked: its background stays light.
    const QPoint at = t.get<QWidget>("alertsRightPanel")->geometry().topLeft() + QPoint(300, 340);
    // lightness() runs from 0 to 255, so above 200 is a light background. A dimming layer left
    // over the panel would pull it down.
    EXPECT_GT(shot.pixelColor(at * shot.devicePixelRatio()).lightness(), 200);
}

// Checks that selecting handler 15 brings up its own details page, and leaves a picture for
// looking at.
TEST(SecurityTab, NetworkDevicePicture)
{
    Tab t({{15, true, false, ""}, {1, true, true, ""}});
    t.tab->unlockButton()->hide();
    t.select(15);
    EXPECT_TRUE(t.get<QWidget>("networkDeviceAlertWidget")->isVisible());
    zvgui_test::savePicture(t.tab->grab().toImage(), "security_tab_network_device.png");
}

}  // namespace

namespace {

// The dialog sets its lock policy before it is first shown.
TEST(SecurityTab, ButtonHiddenBeforeTheTabShowsLeavesNothingCovered)
{
    // Tab is not used here because its constructor shows the tab at once, and this case needs the
    // button hidden before that.
    wire::Signed s;
    pp::alert_handlers_reply_t r;
    auto* h = r.add_handlers();
    h->set_id(pd::alert_handler_t::hid_overall_traffic_mntr_k);
    h->set_state(pd::alert_handler_t::state_on_k);
    ASSERT_TRUE(s.feed(151, r));
    CSecuritySettingsTab tab(s.proxy.get());
    tab.unlockButton()->setVisible(false);
    // Sets the lock state directly, without an authority. Together with the hidden button this is
    // the state the tab must take over when it is first shown.
    tab.unlockButton()->setLocked(false);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    EXPECT_FALSE(tab.unlockButton()->isLocked());
    // isVisible() is false for each child of a window that is not shown, so without the wait above
    // this check would pass for the wrong reason.
    EXPECT_FALSE(tab.findChild<QWidget*>("alertsLockWidget")->isVisible());
    EXPECT_TRUE(tab.findChild<QWidget*>("alertDetailsStackedWidget")->isEnabled());
    EXPECT_TRUE(tab.findChild<QPushButton*>("allAlertsEnableButton")->isEnabled());
}

}  // namespace

namespace {

// Every text twice as long as the English one: a translation that must be elided.
class CDoublingTranslator : public QTranslator {
public:
    QString translate(const char*, const char* source, const char* = nullptr, int = -1) const override
    {
        const QString s = QString::fromUtf8(source);
        // "Alert" becomes "Alert Alert". An empty text stays empty instead of turning into a
        // single space.
        return s.isEmpty() ? s : s + QLatin1Char(' ') + s;
    }
};

// The details title spans the panel up to its right margin: a name that fits is shown
// whole, a longer one ends in an ellipsis with the full name as its tool tip; never cut at
// the panel's edge. Looked at at 1x and 2x.
TEST(SecurityTab, TheDetailsTitleFitsThePanelOrIsElided)
{
    struct Case {
        const char* what;
        bool doubled;
        const char* picture;
    } cases[] = {{"English", false, "security_tab_title"}, {"twice as long", true, "security_tab_title_long"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives outside the inner scope, so it is installed before the tab reads its texts and
        // still there when the tab is destroyed.
        CDoublingTranslator doubling;
        if (c.doubled)
            QCoreApplication::installTranslator(&doubling);
        {
            Tab t({{15, true, false, ""}, {5, true, true, ""}});
            t.tab->unlockButton()->hide();
            t.select(15);
            // Lets the pending layout work run, as the checks below read geometry.
            QCoreApplication::processEvents();
            QLabel* title = t.get<QLabel>("alertTitle");
            QWidget* panel = t.get<QWidget>("alertsRightPanel");
            const QString full = c.doubled ? "Network device monitor Network device monitor" : "Network device monitor";
            // QLabel's own text is what the label draws.
            const QString shown = title->QLabel::text();
            EXPECT_LE(title->geometry().right(), panel->width() - 12) << "title runs into the panel's margin";
            // Compares the drawn text, measured in the label's own font, with the room inside the
            // label. A name that is cut without an ellipsis fails here.
            EXPECT_LE(title->fontMetrics().horizontalAdvance(shown), title->contentsRect().width())
                << shown.toStdString();
            if (c.doubled) {
                EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
                EXPECT_EQ(title->toolTip(), full);
            } else {
                EXPECT_EQ(shown, full);
                EXPECT_TRUE(title->toolTip().isEmpty());
            }
            // The notification switch below it: its text elided before the switch's edge.
            auto* tray = t.get<QCheckBox>("alertTrayStateCheckBox");
            const QString trayFull =
                c.doubled ? "Show desktop notification. Show desktop notification." : "Show desktop notification.";
            EXPECT_LE(tray->fontMetrics().horizontalAdvance(tray->text()) + 29, tray->width())
                << tray->text().toStdString();
            EXPECT_EQ(tray->text().endsWith(QChar(0x2026)), c.doubled) << tray->text().toStdString();
            // The tool tip is there just when the text had to be shortened; for a text that fits
            // it must be empty.
            EXPECT_EQ(tray->toolTip(), c.doubled ? trayFull : QString());
            for (const qreal ratio : {1.0, 2.0}) {
                // The image is sized in device pixels, and the ratio set on it lets the panel
                // paint in its logical coordinates. It is filled first because a new QImage has
                // undefined content. The second file for the English title is
                // security_tab_title_2x.png.
                QImage shot(panel->size() * ratio, QImage::Format_ARGB32_Premultiplied);
                shot.setDevicePixelRatio(ratio);
                shot.fill(Qt::white);
                panel->render(&shot);
                zvgui_test::savePicture(shot, QStringLiteral("%1_%2x.png").arg(c.picture).arg(int(ratio)));
            }
        }
        // The tab of this round is already gone. In the English round the translator was not
        // installed, and removing it then does nothing.
        QCoreApplication::removeTranslator(&doubling);
    }
}

}  // namespace
