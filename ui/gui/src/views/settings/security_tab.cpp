/*
 * Runs the alerts page of the settings dialog: a table of alerts and, beside it, the details of
 * the current row. The model holds the pending settings; showAlertDetails fills the widgets from
 * it, and the save methods copy them back when the row changes, a check box is toggled or
 * applySettings runs, which then commits. Showing the bandwidth alert reloads its widgets, so
 * edits not saved before a refresh are lost. Locking goes from the unlock button to an overlay
 * widget, and from that to the controls it disables.
 */
#include "security_tab.h"

#include "alert_on_off_delegate.h"
#include "alert_settings_label.h"
#include "settings_alert_table_model.h"
#include "settings_strings.h"
#include "ui_security_tab.h"
#include "unlock_button.h"

#include <catalogue/alert_catalogue.h>
#include <controls/elided_label.h>
#include <controls/grid_delegates.h>
#include <model/data_proxy.h>
#include <shell/formatting.h>
#include <shell/language_fonts.h>
#include <shell/skin_info.h>

#include <libpkt/proto/alerts/settings/settings.pb.h>

#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QIntValidator>
#include <QMouseEvent>

#include <algorithm>

namespace ps = zorvane::libpkt::alerts::settings;

namespace {

constexpr std::int32_t bandwidthId = 8;
constexpr std::int32_t networkDeviceId = 15;

QString elided(const QWidget* w, const QString& text, int room)
{
    return w->fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, room));
}

// A text cut to fit gets the whole of it as its tool tip.
void setElidedText(QAbstractButton* b, const QString& text, int room)
{
    const QString shown = elided(b, text, room);
    b->setText(shown);
    b->setToolTip(shown == text ? QString() : text);
}

// Measured against the maximum width, not the current one, so the cut does not depend on a layout
// having run.
void addElidedItem(QComboBox* combo, const QString& text, const QVariant& data, int margin)
{
    combo->addItem(elided(combo, text, combo->maximumWidth() - margin), data);
}

// Gives -1 when no item holds the value, which the callers take as a reason to leave the selection
// alone. An item without data reads as 0.
int indexOfData(const QComboBox* combo, int value)
{
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemData(i).toInt() == value)
            return i;
    return -1;
}

}  // namespace

CSecuritySettingsTab::CSecuritySettingsTab(CDataProxy* proxy, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::CSecuritySettingsTab>())
{
    // The order matters: setupUi creates the widgets the rest uses, and setupAlertsTab reads the
    // model. Passing true reserves room for the unlock button beside the label.
    ui->setupUi(this);
    model_ = new CSettingsAlertTableModel(proxy, this);
    setupAlertsTab();
    updateTexts(true);
}

CSecuritySettingsTab::~CSecuritySettingsTab() = default;

bool CSecuritySettingsTab::hasProxy() const { return model_->proxy() != nullptr; }

ZVUnlockButton* CSecuritySettingsTab::unlockButton() const { return ui->alertsUnlockButton; }

void CSecuritySettingsTab::setupAlertsTab()
{
    if (!hasProxy()) {
        setEnabled(false);
        ui->alertDescription->hide();
        ui->alertEnableCheckBox->hide();
        ui->alertTrayStateCheckBox->hide();
        ui->alertTitle->hide();
    }
    ui->alertDetailsStackedWidget->setCurrentWidget(ui->emptyAlertDetailsPage);
    ui->alertsLockWidget->raise();
    connect(ui->alertsUnlockButton, &ZVUnlockButton::lockChanged, ui->alertsLockWidget, &QWidget::setVisible);
    // These follow the overlay and not the button: lockChanged shows the overlay, whose shown
    // signal then sets them disabled.
    for (QWidget* w :
         {static_cast<QWidget*>(ui->alertDetailsStackedWidget), static_cast<QWidget*>(ui->alertEnableCheckBox),
          static_cast<QWidget*>(ui->allAlertsEnableButton)})
        connect(ui->alertsLockWidget, &CWidget::shown, w, &QWidget::setDisabled);

    // The switch: on while at least one alert is on.
    QIcon switchIcon;
    switchIcon.addPixmap(QPixmap(QStringLiteral(":/SettingsDialog/all_on.png")), QIcon::Normal, QIcon::On);
    switchIcon.addPixmap(QPixmap(QStringLiteral(":/SettingsDialog/all_off.png")), QIcon::Normal, QIcon::Off);
    // The disabled pictures are given too, as QIcon would otherwise make a greyed one; the dimming
    // is left to the opacity effect below.
    switchIcon.addPixmap(QPixmap(QStringLiteral(":/SettingsDialog/all_on.png")), QIcon::Disabled, QIcon::On);
    switchIcon.addPixmap(QPixmap(QStringLiteral(":/SettingsDialog/all_off.png")), QIcon::Disabled, QIcon::Off);
    ui->allAlertsEnableButton->setIcon(switchIcon);
    ui->allAlertsEnableButton->setIconSize(QSize(20, 12));
    ui->allAlertsEnableButton->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; }"));
    ui->allAlertsEnableButton->setChecked(model_->enabledCount() != 0);
    connect(model_, &CSettingsAlertTableModel::enabledCountChanged, ui->allAlertsEnableButton,
            [this](int count) { ui->allAlertsEnableButton->setChecked(count != 0); });
    // Uses clicked and not toggled, because setChecked in the count handler above emits toggled as
    // well. With toggled, turning on the first alert would set the switch and so turn on all the
    // others.
    connect(ui->allAlertsEnableButton, &QPushButton::clicked, model_, &CSettingsAlertTableModel::setAllEnabled);

    switchOpacity_ = new QGraphicsOpacityEffect(ui->allAlertsEnableButton);
    switchOpacity_->setOpacity(0.5);
    ui->allAlertsEnableButton->setGraphicsEffect(switchOpacity_);
    connect(ui->alertsUnlockButton, &ZVUnlockButton::lockChanged, this, [this](bool locked) {
        switchOpacity_->setOpacity(locked ? 0.5 : 1.0);
        ui->alertsTableView->viewport()->update();
    });

    QTableView* view = ui->alertsTableView;
    // Comes before the column settings and the selection connection below: the header sections
    // exist once there is a model, and setModel replaces the selection model.
    view->setModel(model_);
    view->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    view->horizontalHeader()->resizeSection(0, 37);
    view->verticalHeader()->setDefaultSectionSize(23);
    // A light selection, so the row's grey text stays legible.
    QPalette selection = view->palette();
    selection.setColor(QPalette::Highlight, QColor(0xdc, 0xee, 0xfc));
    selection.setColor(QPalette::HighlightedText, QColor(114, 114, 114));
    view->setPalette(selection);

    CSkinInfo& skin = CSkinInfo::instance();
    auto* rows = new CCustomSpacingItemDelegate(view, skin.color(117), skin.color(118), GridBottomLine);
    rows->leftSpacing = 0;
    view->setItemDelegate(rows);
    onOffDelegate_ = new CAlertOnOffDelegate(view, skin.color(117), skin.color(118), GridBottomLine);
    view->setItemDelegateForColumn(0, onOffDelegate_);
    connect(ui->alertsLockWidget, &CWidget::shown, onOffDelegate_, &CAlertOnOffDelegate::setReadOnly);
    ui->disableAlertDetailsWidget->raise();

    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &CSecuritySettingsTab::showAlertDetails);
    // Refreshes the details when the changed range covers the current row, as rows 2 to 5 do for a
    // current row 3. The empty previous index means nothing is saved first.
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                const QModelIndex current = ui->alertsTableView->currentIndex();
                if (current.isValid() && current.row() >= topLeft.row() && current.row() <= bottomRight.row())
                    showAlertDetails(current, QModelIndex());
            });
    connect(ui->alertEnableCheckBox, &QCheckBox::toggled, this, &CSecuritySettingsTab::onAlertEnableToggled);
    // Checking the box hides the cover over the details. Slots run in connection order, so this
    // comes after the handler above.
    connect(ui->alertEnableCheckBox, &QCheckBox::toggled, ui->disableAlertDetailsWidget, &QWidget::setHidden);
    connect(ui->alertTrayStateCheckBox, &QCheckBox::toggled, this, &CSecuritySettingsTab::onAlertTrayToggled);
    ui->alertDescription->installEventFilter(this);

    setupTrafficLimitOptions();
    setupNetworkDeviceOptions();
    // Comes last, because selecting a row runs showAlertDetails, which uses the limit labels and
    // combo items created by the setup calls above.
    if (model_->rowCount() > 0)
        view->setCurrentIndex(model_->index(0, 1));
}

void CSecuritySettingsTab::setupTrafficLimitOptions()
{
    QComboBox* interval = ui->otIntervalComboBox;
    // The item data are the interval values that saving casts to intervals_e, so they have to
    // match that enum.
    addElidedItem(interval, Strings::SettingsDialog::tr("Month", "Traffic limit period"), 3, 30);
    addElidedItem(interval, Strings::SettingsDialog::tr("Week", "Traffic limit period"), 1, 30);
    interval->setCurrentIndex(0);
    connect(interval, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { ui->otDayWidget->setVisible(ui->otIntervalComboBox->itemData(index).toInt() == 3); });

    struct Text {
        const char* source;
        const char* comment;
    };
    // QT_TRANSLATE_NOOP3 expands to a braced pair of source and comment, so the struct keeps its
    // members in that order. It marks the texts for extraction; tr translates them in the loop
    // below.
    static const Text days[] = {
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "1st", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "2nd", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "3th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "4th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "5th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "6th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "7th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "8th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "9th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "10th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "11th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "12th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "13th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "14th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "15th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "16th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "17th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "18th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "19th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "20th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "21st", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "22nd", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "23rd", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "24th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "25th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "26th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "27th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "28th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "29th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "30th", "Start day"),
        QT_TRANSLATE_NOOP3("Strings::SettingsDialog", "31st", "Start day"),
    };
    // No data here: the day is the item's position plus one, so the entries have to stay complete
    // and in order.
    for (const Text& day : days)
        addElidedItem(ui->otDayComboBox, Strings::SettingsDialog::tr(day.source, day.comment), QVariant(), 32);
    ui->otDayComboBox->setCurrentIndex(0);

    // Restricts typing to 1 to 999. setText in loadTrafficLimitOptions is not checked by it, so a
    // loaded amount may lie outside, such as 1000.
    ui->otLimitEdit->setValidator(new QIntValidator(1, 999, ui->otLimitEdit));

    // The data are shift counts, 20 for units of 2^20 bytes and so on. Loading steps one item per
    // factor of 1024, so the items have to ascend without a gap.
    addElidedItem(ui->otMultiplierComboBox, Strings::SettingsDialog::tr("Megabytes", "Traffic limit unit"), 20, 30);
    addElidedItem(ui->otMultiplierComboBox, Strings::SettingsDialog::tr("Gigabytes", "Traffic limit unit"), 30, 30);
    addElidedItem(ui->otMultiplierComboBox, Strings::SettingsDialog::tr("Terabytes", "Traffic limit unit"), 40, 30);
    ui->otMultiplierComboBox->setCurrentIndex(0);

    addElidedItem(ui->otTypeComboBox, Strings::SettingsDialog::tr("Total", "Traffic type"), 1, 30);
    addElidedItem(ui->otTypeComboBox, Strings::SettingsDialog::tr("In", "Traffic type"), 2, 30);
    addElidedItem(ui->otTypeComboBox, Strings::SettingsDialog::tr("Out", "Traffic type"), 3, 30);
    ui->otTypeComboBox->setCurrentIndex(0);

    // Both labels are children of the picture, so they draw over it and move with it. The number
    // covers y 2 to 25 and the unit 21 to 44, overlapping by five pixels.
    const int width = ui->alertSvgWidget->width();
    limitNumber_ = new CAlertSettingsLabel(ui->alertSvgWidget);
    limitNumber_->setObjectName(QStringLiteral("limitNumberLabel"));
    limitNumber_->setGeometry(0, 2, width, 24);
    limitUnit_ = new CAlertSettingsLabel(ui->alertSvgWidget);
    limitUnit_->setObjectName(QStringLiteral("limitUnitLabel"));
    limitUnit_->setGeometry(0, 21, width, 24);
    loadTrafficLimitOptions();
}

void CSecuritySettingsTab::setupNetworkDeviceOptions()
{
    QWidget* group = ui->networkDeviceAlertWidget;
    const QRect d = ui->alertDescription->geometry();
    // QRect::bottom is the last row inside, so + 1 gives the first one below it, and 10 is the
    // gap. showAlertDetails later changes y and keeps this x.
    group->move(ui->alertEnableCheckBox->x() + 24, d.bottom() + 1 + 10);
    setElidedText(
        ui->ndAllDevicesButton,
        Strings::SettingsDialog::tr("Report all devices joining or leaving.", "Network device monitor option"),
        ui->ndAllDevicesButton->maximumWidth() - 24);
    setElidedText(ui->ndNewDevicesOnlyButton,
                  Strings::SettingsDialog::tr("Report only new unknown devices.", "Network device monitor option"),
                  ui->ndNewDevicesOnlyButton->maximumWidth() - 24);
    group->setStyleSheet(QStringLiteral(
        "QRadioButton::indicator::checked {\n\timage: url(:/SettingsDialog/alert_radionutton_on.png);\n}\n"
        "QRadioButton::indicator::unchecked {\n\timage: url(:/SettingsDialog/alert_radionutton_off.png);\n}\n"));
}

void CSecuritySettingsTab::selectHandler(std::int32_t id)
{
    // The position in handlerOrder is used as the row, so the model has to list its rows in that
    // order. An unknown id leaves the selection as it is; a new row goes through showAlertDetails,
    // which saves the options of the old one.
    const auto& order = CSettingsAlertTableModel::handlerOrder();
    const auto it = std::find(order.begin(), order.end(), id);
    if (it != order.end() && model_->rowCount() > 0)
        ui->alertsTableView->setCurrentIndex(model_->index(int(it - order.begin()), 1));
}

void CSecuritySettingsTab::loadTrafficLimitOptions()
{
    const ps::overall_traffic_settings_t& m = model_->trafficLimitSettings();
    ui->otExcludeLocalCheckBox->setChecked(m.local_traffic() == 1);
    if (const int i = indexOfData(ui->otTypeComboBox, m.direction()); i >= 0)
        ui->otTypeComboBox->setCurrentIndex(i);
    QString number, unitText;
    splitBytes(m.limit(), &number, &unitText);
    limitNumber_->setTextAndFont(number, QFont(QString::fromLatin1(uiSecondFamily), 11, QFont::Normal));
    limitUnit_->setTextAndFont(unitText, QFont(QString::fromLatin1(uiSecondFamily), 8, QFont::Normal));
    // From bytes to whole megabytes, then up a unit while over 1023: 5 GB is 5120, then 5 with
    // unit 1. Division drops the rest, so 1536 MB shows as 1 GB. The loop stops at the last unit.
    std::uint64_t v = m.limit() >> 20;
    int unit = 0;
    while (v > 1023 && unit < ui->otMultiplierComboBox->count() - 1) {
        v /= 1024;
        ++unit;
    }
    ui->otMultiplierComboBox->setCurrentIndex(unit);
    ui->otLimitEdit->setText(QString::number(v));
    // Kept so that saving can tell an edit from a rounded display: 1536 MB shown as 1 GB would
    // otherwise be written back as 1024 MB.
    loadedLimitText_ = ui->otLimitEdit->text();
    loadedUnit_ = unit;
    if (const int i = indexOfData(ui->otIntervalComboBox, m.interval()); i >= 0)
        ui->otIntervalComboBox->setCurrentIndex(i);
    // Days count from 1 and items from 0; a day of 0 means unset and leaves the box alone.
    if (m.start_day() != 0)
        ui->otDayComboBox->setCurrentIndex(int(m.start_day()) - 1);
}

void CSecuritySettingsTab::saveTrafficLimitOptions()
{
    ps::overall_traffic_settings_t m = model_->trafficLimitSettings();
    // Each field is written only when it differs, so options the user left alone send
    // nothing to the service.
    const auto local = ui->otExcludeLocalCheckBox->isChecked() ? ps::overall_traffic_settings_t::exclude_local_k
                                                               : ps::overall_traffic_settings_t::all_traffic_k;
    if (m.local_traffic() != local)
        m.set_local_traffic(local);
    const int direction = ui->otTypeComboBox->currentData().toInt();
    if (ps::overall_traffic_settings_t::directions_e_IsValid(direction) && m.direction() != direction)
        m.set_direction(static_cast<ps::overall_traffic_settings_t::directions_e>(direction));
    bool ok = false;
    const std::uint64_t amount = ui->otLimitEdit->text().toULongLong(&ok);
    const bool edited =
        ui->otLimitEdit->text() != loadedLimitText_ || ui->otMultiplierComboBox->currentIndex() != loadedUnit_;
    // Empty text fails to parse, and both it and 0 keep the old limit. Unedited text is skipped
    // because the display may have been rounded on loading.
    if (ok && amount != 0 && edited) {
        // An entry of 2 with Gigabytes gives 2 << 30 = 2147483648. The largest amount that can be
        // typed, 999 << 40, still fits in 64 bits.
        const std::uint64_t limit = amount << ui->otMultiplierComboBox->currentData().toInt();
        if (m.limit() != limit)
            m.set_limit(limit);
    }
    const int interval = ui->otIntervalComboBox->currentData().toInt();
    if (ps::overall_traffic_settings_t::intervals_e_IsValid(interval) && m.interval() != interval)
        m.set_interval(static_cast<ps::overall_traffic_settings_t::intervals_e>(interval));
    // An unset day shows as the first; left there it stays unset.
    const std::uint32_t day = std::uint32_t(ui->otDayComboBox->currentIndex() + 1);
    if (m.start_day() != day && !(m.start_day() == 0 && day == 1))
        m.set_start_day(day);
    model_->setTrafficLimitSettings(m);
}

void CSecuritySettingsTab::saveNetworkDeviceOption()
{
    ps::ipnet_mntr_settings_t m = model_->networkDeviceSettings();
    const auto mode = ui->ndNewDevicesOnlyButton->isChecked() ? ps::ipnet_mntr_settings_t::new_devices_only_k
                                                              : ps::ipnet_mntr_settings_t::all_devices_k;
    if (m.mode() != mode)
        m.set_mode(mode);
    model_->setNetworkDeviceSettings(m);
}

void CSecuritySettingsTab::applySettings()
{
    if (!hasProxy())
        return;
    // Edits still in the widgets reach the model here; a commit placed before these saves would
    // miss them.
    saveTrafficLimitOptions();
    saveNetworkDeviceOption();
    model_->commit();
}

void CSecuritySettingsTab::saveOptionsOf(std::int32_t id)
{
    // Alerts without options of their own match neither branch, so callers need not check the id
    // first.
    if (id == bandwidthId)
        saveTrafficLimitOptions();
    else if (id == networkDeviceId)
        saveNetworkDeviceOption();
}

// Fills the right panel for the row and lays it out from top to bottom, since the heights of title
// and description vary. It runs for a new row, for changed data and after a toggle; the last two
// pass an empty previous, so nothing is saved here for them.
void CSecuritySettingsTab::showAlertDetails(const QModelIndex& current, const QModelIndex& previous)
{
    if (!current.isValid())
        return;
    const std::int32_t id = current.data(CSettingsAlertTableModel::IdRole).toInt();
    const bool enabled = current.data(CSettingsAlertTableModel::EnabledRole).toBool();
    const bool notification = current.data(CSettingsAlertTableModel::NotificationRole).toBool();

    limitNumber_->setVisible(id == bandwidthId);
    limitUnit_->setVisible(id == bandwidthId);
    // The widgets still hold the edits of the row being left at this point; this copies them to
    // the model.
    if (previous.isValid())
        saveOptionsOf(previous.data(CSettingsAlertTableModel::IdRole).toInt());
    if (id == bandwidthId) {
        loadTrafficLimitOptions();
        ui->alertDetailsStackedWidget->setCurrentWidget(ui->overallTrafficAlertDetailsPage);
        ui->networkDeviceAlertWidget->hide();
    } else {
        ui->alertDetailsStackedWidget->setCurrentWidget(ui->emptyAlertDetailsPage);
        if (id == networkDeviceId) {
            ui->networkDeviceAlertWidget->show();
            ui->ndNewDevicesOnlyButton->setChecked(true);
            if (model_->networkDeviceSettings().mode() == ps::ipnet_mntr_settings_t::all_devices_k)
                ui->ndAllDevicesButton->setChecked(true);
        } else {
            ui->networkDeviceAlertWidget->hide();
        }
    }

    // The title spans the panel to its right margin and elides there, the full name its
    // tool tip; sized to its text a long name ran past the panel's edge and was cut.
    CElidedLabel* title = ui->alertTitle;
    // Applies style sheet fonts now, so that the size hint and the text width below are measured
    // with them.
    title->ensurePolished();
    const QString name = alertHandlerName(id);
    const int panelWidth = std::max(ui->alertsRightPanel->width(), ui->alertsRightPanel->minimumWidth());
    title->setText(name);
    // A panel of 300 with the title at x 20 leaves 300 - 20 - 12 = 268.
    title->resize(std::max(0, panelWidth - title->x() - 12), title->sizeHint().height());
    title->setToolTip(title->fontMetrics().horizontalAdvance(name) > title->contentsRect().width() ? plainToolTip(name)
                                                                                                   : QString());
    const int titleBottom = title->geometry().bottom() + 1;
    ui->alertEnableCheckBox->move(ui->alertEnableCheckBox->x(), titleBottom + 13);
    QLabel* description = ui->alertDescription;
    description->move(description->x(), titleBottom + 15);

    description->setText(alertHandlerDescription(id));
    setElidedText(ui->alertTrayStateCheckBox, Strings::SettingsDialog::tr("Show desktop notification.", "Alert option"),
                  ui->alertTrayStateCheckBox->width() - 29);
    {
        // The row's own values, not a toggle by the user.
        const QSignalBlocker trayBlock(ui->alertTrayStateCheckBox);
        // With signals on, setChecked would emit toggled, and onAlertEnableToggled would write to
        // the model and call this method again.
        const QSignalBlocker enableBlock(ui->alertEnableCheckBox);
        ui->alertTrayStateCheckBox->setChecked(notification);
        ui->alertEnableCheckBox->setChecked(enabled);
    }
    // The blocked signal also drives this cover, so its state is set by hand.
    ui->disableAlertDetailsWidget->setHidden(enabled);
    ui->alertSvgWidget->load(alertTypeSettingsSvgPath(id));

    // The network device text gets at least 200 in width; the height then follows from wrapping at
    // the chosen width.
    const int width = std::max(id == networkDeviceId ? 200 : 0, description->width());
    description->resize(width, description->heightForWidth(width));
    const QRect d = description->geometry();
    const int dBottom = d.bottom() + 1;
    QWidget* tray = ui->alertTrayStateCheckBox;
    if (id == networkDeviceId) {
        QWidget* group = ui->networkDeviceAlertWidget;
        // 84 and 140 are floors that keep the positions steady under short texts: with dBottom at
        // 60 the group goes to max(69, 84) = 84, with 100 to 109. The cover starts where the
        // options do.
        group->move(group->x(), std::max(dBottom + 9, 84));
        tray->move(tray->x(), std::max(group->geometry().bottom() + 1 + 16, 140));
        ui->disableAlertDetailsWidget->move(0, group->y());
    } else {
        // Without the radio group the box follows the text directly, at 85 or lower down, and the
        // cover starts level with the box.
        tray->move(tray->x(), std::max(dBottom + 12, 85));
        ui->disableAlertDetailsWidget->move(0, tray->y());
    }
    // The bandwidth options follow the notification box.
    ui->alertDetailsStackedWidget->move(ui->alertDetailsStackedWidget->x(), tray->geometry().bottom() + 1 + 10);
    // Each raise puts its widget on top, so the order ends as box, cover, lock overlay, and the
    // overlay lies over the cover as well.
    tray->raise();
    ui->disableAlertDetailsWidget->raise();
    ui->alertsLockWidget->raise();
}

void CSecuritySettingsTab::onAlertEnableToggled(bool checked)
{
    const QModelIndex current = ui->alertsTableView->currentIndex();
    if (!current.isValid())
        return;
    // Saved first, as the refresh at the end reloads the bandwidth widgets from the model and
    // would drop typed values.
    saveOptionsOf(current.data(CSettingsAlertTableModel::IdRole).toInt());
    model_->setData(current, checked, CSettingsAlertTableModel::SetEnabledRole);
    showAlertDetails(current, QModelIndex());
}

void CSecuritySettingsTab::onAlertTrayToggled(bool checked)
{
    const QModelIndex current = ui->alertsTableView->currentIndex();
    if (!current.isValid())
        return;
    // The same order as in onAlertEnableToggled, and for the same reason; just the role written
    // differs.
    saveOptionsOf(current.data(CSettingsAlertTableModel::IdRole).toInt());
    model_->setData(current, checked, CSettingsAlertTableModel::SetNotificationRole);
    showAlertDetails(current, QModelIndex());
}

bool CSecuritySettingsTab::eventFilter(QObject* watched, QEvent* event)
{
    // A press on the description acts like one on the box: toggle emits toggled, so the model is
    // updated the same way. The event is still passed on.
    if (watched == ui->alertDescription && event->type() == QEvent::MouseButtonPress)
        ui->alertEnableCheckBox->toggle();
    return QWidget::eventFilter(watched, event);
}

void CSecuritySettingsTab::updateTexts(bool adminPasswordRequest)
{
    ZVUnlockButton* lock = ui->alertsUnlockButton;
    const QString unlockWord = Strings::SettingsDialog::tr("Unlock", "Unlock button of the protected settings");
    const QString lockWord = Strings::SettingsDialog::tr("Lock", "Lock button of the protected settings");
    const QFontMetrics fm = lock->fontMetrics();
    // Sized for the longer word, so the minimum suits both states of the button. 27 is added as
    // far as the maximum allows: with a maximum of 100, a word of 50 gives 77 and one of 80 gives
    // 100.
    const int wider = std::max(fm.horizontalAdvance(unlockWord), fm.horizontalAdvance(lockWord));
    // The button's own text follows its state; here only its width is set.
    lock->setMinimumWidth(wider <= lock->maximumWidth() - 27 ? wider + 27 : lock->maximumWidth());
    lock->updateText();

    // The table fills the left panel but for its border; the panel's width is fixed before
    // any layout runs, the table's is not.
    const int tableWidth = ui->alertsLeftPanel->width() - 1;
    // With a panel of 240, a switch of 24 and a button of 77 the label gets 239 - 24 - 23 - 77 =
    // 115. setMinimumWidth above has already widened a narrower button, so the width read here
    // includes that.
    int room = tableWidth - ui->allAlertsEnableButton->width() - 23;
    if (adminPasswordRequest || !hasProxy())
        room -= lock->width();
    ui->allAlertsLabel->setMaximumWidth(std::max(0, room));
    ui->allAlertsLabel->setText(Strings::SettingsDialog::tr("All Alerts", "Switch of every alert"));

    ui->otTypeLabel->setText(Strings::SettingsDialog::tr("Traffic type:", "Bandwidth option"));
    ui->otLimitLabel->setText(Strings::SettingsDialog::tr("Traffic amount:", "Bandwidth option"));
    ui->otIntervalLabel->setText(Strings::SettingsDialog::tr("Time period:", "Bandwidth option"));
    ui->otDayLabel->setText(Strings::SettingsDialog::tr("Start day:", "Bandwidth option"));
    setElidedText(ui->otExcludeLocalCheckBox,
                  Strings::SettingsDialog::tr("Exclude local network traffic", "Bandwidth option"),
                  ui->otExcludeLocalCheckBox->maximumWidth() - 29);
    QFont titleFont = ui->alertTitle->font();
    titleFont.setPixelSize(12);
    ui->alertTitle->setFont(titleFont);
}
