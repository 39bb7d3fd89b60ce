/*
 * Runs the usage page: the mode and period buttons, the span slider and the options menu choose
 * what is counted, and the left table, the three lists and the summary show it. The handlers
 * mostly end in the same chain: updateInterval sets the slider's range, updateLeftList refills the
 * left table and restores its current row, and updateStatistics builds a filter from that row and
 * refreshes the rest. The order matters, as each step reads what the one before has set. The three
 * list models are shared: the one for the chosen mode feeds the left table, the others the lists
 * beside it.
 */
#include "usage_page.h"
#include "ui_usage_page.h"

#include <connection_controller.h>
#include <data_proxy.h>

#include <controls/grid_delegates.h>
#include <controls/local_data_proxy.h>
#include <controls/text_metrics.h>
#include <shell/formatting.h>
#include <shell/language_fonts.h>
#include <shell/root_gui_manager.h>
#include <shell/skin_info.h>
#include <views/info/app_list_popup.h>
#include <views/info/host_list_popup.h>
#include <views/info/info_common.h>

#include <libcore/time/clock.h>

#include <QActionGroup>
#include <QHeaderView>
#include <QSignalMapper>

#include <initializer_list>
#include <tuple>

namespace {

// Local time from the program's one clock, so that tests set the day.
QDateTime nowLocal() { return QDateTime::fromSecsSinceEpoch(zorvane::libcore::clock::wall_seconds()); }

QDateTime midnight(const QDate& date) { return QDateTime(date, QTime(0, 0)); }

// The options buttons: the text's width plus the frame, or the widest size with the text elided.
void sizeOptionsButton(QPushButton* b)
{
    const QFontMetrics fm(b->font());
    const int w = fm.horizontalAdvance(b->text());
    if (b->maximumWidth() - 16 >= w) {
        b->setFixedWidth(w + 16);
    } else {
        b->setFixedWidth(b->maximumWidth());
        b->setText(fm.elidedText(b->text(), Qt::ElideRight, b->width() - 16));
    }
}

const char* const headerSheet = "#%1 {\n  background-color: rgb(245, 245, 245);\n}\nQWidget {\n  color: %2;\n}\nQLabel "
                                "{\n  font: bold 12px \"Arial\";\n}";
const char* const elidedLabelSheet =
    "CElidedLabel {\n  font-family: %1;\n  font-size: 12px;\n  font-weight: bold;\n}\n";

}  // namespace

// The font and the width limits must be set before the call, and the fixed width replaces those
// limits. With limits of 40 and 60 and a padding of 10, a text of 45 gives 55, a text of 25 gives
// the minimum of 40, and a text of 55 is elided in the middle to fit 50.
void fitButtonTextWithToolTip(QPushButton* button, const QString& text, int padding)
{
    const QFontMetrics fm(button->font());
    const int w = fm.horizontalAdvance(text);
    QString shown = text;
    const int maxW = button->maximumWidth();
    if (maxW - padding < w) {
        button->setFixedWidth(maxW);
        shown = fm.elidedText(text, Qt::ElideMiddle, maxW - padding);
    } else {
        const int minW = button->minimumWidth();
        button->setFixedWidth(w < minW - padding ? minW : w + padding);
    }
    button->setText(shown);
    if (shown != text)
        button->setToolTip(text);
}

CUsagePage::CUsagePage(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::CUsagePage>())
{
    ui->setupUi(this);
    initTexts();
    createOptionsMenu();
    const QString text0 = CSkinInfo::instance().color(0).name();
    for (QWidget* w : {ui->leftPanelHeaderWidget, ui->summaryStatHeaderWidget})
        w->setStyleSheet(QString::fromLatin1(headerSheet).arg(w->objectName(), text0));
    ui->modeHostsButton->hide();
    ui->summaryLeftBorderWidget->hide();
    // Checked before the signals are connected, so nothing runs yet; the constructor calls the
    // handlers itself once the models are in place.
    ui->modeAllButton->setChecked(true);
    ui->dayButton->setChecked(true);

    ui->appsStatWidget->nameLabel()->setText(QCoreApplication::translate(
        "Strings::UsagePage", "Apps",
        "Header of column with apps statistics in main usage table and header of left panel table"));
    ui->hostsStatWidget->nameLabel()->setText(QCoreApplication::translate(
        "Strings::UsagePage", "Hosts",
        "Header of column with hosts statistics in main usage table and header of left panel table"));
    ui->protosStatWidget->nameLabel()->setText(QCoreApplication::translate(
        "Strings::UsagePage", "Traffic Type", "Header of left panel table when \"Traffic\" button is pressed"));
    ui->appsStatWidget->setModel(&apps_);
    ui->hostsStatWidget->setModel(&hosts_);
    ui->protosStatWidget->setModel(&protos_);

    QTableView* lv = ui->leftPanelListView;
    lv->setModel(&leftModel_);
    lv->verticalHeader()->setDefaultSectionSize(22);
    lv->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    lv->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    lv->setAutoScroll(false);
    auto* delegate = new CCustomSpacingItemDelegate(lv, QColor(236, 236, 236), QColor(200, 224, 185), 2);
    delegate->iconSpacing = 4;
    lv->setItemDelegate(delegate);
    setFont(leftModel_.data(QModelIndex(), CStatItemListModel::ValueFontRole).value<QFont>());
    lv->setColumnWidth(1, numberColumnWidth(this, delegate, 1));

    onModeToggled();
    updateInterval();
    // The handles can be spread only after updateInterval has set the range. An upper handle at
    // the maximum also tells later updateInterval calls to keep following the present.
    ui->boundsSlider->setLowerValue(ui->boundsSlider->minimum());
    ui->boundsSlider->setUpperValue(ui->boundsSlider->maximum());
    updateLeftList();
    updateStatistics();
    // Called by hand, as the slider's signals are connected further down. It brings the date
    // labels and the graph in line with the handles.
    onSpanChanged();

    const QDateTime now = nowLocal();
    ui->intervalStartLabel->setMinimumTime(time_t(now.addMonths(-1).toSecsSinceEpoch()));
    ui->intervalEndLabel->setMaximumTime(time_t(now.toSecsSinceEpoch()));
    // Start and end meet at today's midnight: the start can't be chosen later than that, nor the
    // end earlier. Later changes of the span replace both limits.
    ui->intervalStartLabel->setMaximumTime(time_t(midnight(now.date()).toSecsSinceEpoch()));
    ui->intervalEndLabel->setMinimumTime(ui->intervalStartLabel->maximumTime());

    sizeOptionsButton(ui->summaryStatOptionsButton);
    sizeOptionsButton(ui->leftPanelOptionsButton);

    // toggled is emitted for a button that loses its check as well as for the one that gains it,
    // so one change of mode can run the handler twice.
    for (QPushButton* b : {ui->modeAllButton, ui->modeAppsButton, ui->modeHostsButton, ui->modeTrafficButton})
        QObject::connect(b, &QPushButton::toggled, this, [this] { onModeToggled(); });
    // clicked rather than toggled: selectIntervalForStart checks these buttons from code, and that
    // must not run onIntervalClicked, which would spread the handles over the whole range again.
    for (QPushButton* b :
         {ui->unlimitedButton, ui->yearButton, ui->halfYearButton, ui->monthButton, ui->weekButton, ui->dayButton})
        QObject::connect(b, &QPushButton::clicked, this, [this] { onIntervalClicked(); });
    QObject::connect(ui->boundsSlider, &QxtSpanSlider::lowerValueChanged, this, [this] { onSpanChanged(); });
    QObject::connect(ui->boundsSlider, &QxtSpanSlider::upperValueChanged, this, [this] { onSpanChanged(); });
    // Must follow setModel, since the view gets a new selection model with each model it is given.
    QObject::connect(lv->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { updateStatistics(); });
    QObject::connect(ui->intervalStartLabel, &CDateTimeLabel::timeChanged, this, &CUsagePage::onStartTimeChanged);
    QObject::connect(ui->intervalEndLabel, &CDateTimeLabel::timeChanged, this, &CUsagePage::onEndTimeChanged);
    QObject::connect(ui->appsStatWidget, &CTrafficStatListWidget::needShowInfo, this, &CUsagePage::showAppsInfo);
    QObject::connect(ui->hostsStatWidget, &CTrafficStatListWidget::needShowInfo, this, &CUsagePage::showHostsInfo);
}

CUsagePage::~CUsagePage() = default;

void CUsagePage::initTexts()
{
    struct Mode {
        QPushButton* button;
        QString text;
    };
    // The font goes first, because fitButtonTextWithToolTip measures the text with the button's
    // current font.
    const auto label = [](const auto& buttons, int pixelSize, int margin) {
        for (const Mode& m : buttons) {
            QFont f = m.button->font();
            f.setPixelSize(pixelSize);
            m.button->setFont(f);
            fitButtonTextWithToolTip(m.button, m.text, margin);
        }
    };
    const Mode modes[] = {
        {ui->modeAllButton,
         QCoreApplication::translate(
             "Strings::UsagePage", "All",
             "\"All\" button text. Button hides left panel with apps/traffic/hosts table on usage page")},
        {ui->modeAppsButton,
         QCoreApplication::translate("Strings::UsagePage", "Apps",
                                     "\"Apps\" button text. Button shows left panel with apps table")},
        {ui->modeHostsButton,
         QCoreApplication::translate("Strings::UsagePage", "Hosts",
                                     "\"Hosts\" button text. Button shows left panel with hosts table")},
        {ui->modeTrafficButton,
         QCoreApplication::translate("Strings::UsagePage", "Traffic",
                                     "\"Traffic\" button text. Button shows left panel with traffic types table")},
    };
    label(modes, 11, 10);
    // These three stay hidden, yet they are still labelled below and keep their entries in
    // updateInterval's table.
    ui->unlimitedButton->hide();
    ui->yearButton->hide();
    ui->halfYearButton->hide();
    const Mode periods[] = {
        {ui->unlimitedButton,
         QCoreApplication::translate("Strings::UsagePage", "Unlimited",
                                     "Button text; button selects unlimited interval for statistics")},
        {ui->yearButton,
         QCoreApplication::translate("Strings::UsagePage", "Year",
                                     "Button text; button selects one year time interval for statistics")},
        {ui->halfYearButton,
         QCoreApplication::translate("Strings::UsagePage", "6 months",
                                     "Button text; button selects six months time interval for statistics")},
        {ui->monthButton,
         QCoreApplication::translate("Strings::UsagePage", "Month",
                                     "Button text; button selects one month time interval for statistics")},
        {ui->weekButton,
         QCoreApplication::translate("Strings::UsagePage", "Week",
                                     "Button text; button selects one week time interval for statistics")},
        {ui->dayButton,
         QCoreApplication::translate("Strings::UsagePage", "Day",
                                     "Button text; button selects one day time interval for statistics")},
    };
    label(periods, 9, 14);
    const QString allUsage = QCoreApplication::translate("Strings::UsagePage", "All Usage",
                                                         "Header of left panel table when \"All\" button is pressed");
    ui->allUsageLabel->setStyleSheet(QString::fromLatin1(elidedLabelSheet).arg(uiFont(-1, -1).family()));
    setTextWithTip(ui->allUsageLabel, allUsage);
    const QString options = QCoreApplication::translate(
        "Strings::UsagePage", "Options", "Button text; button opens context menu with some statistics settings");
    ui->leftPanelOptionsButton->setText(options);
    if (ui->leftPanelOptionsButton->text() != options)
        ui->leftPanelOptionsButton->setToolTip(options);
    QFont f = uiFont(-1, -1);
    f.setPixelSize(11);
    ui->summaryStatOptionsButton->setFont(f);
    ui->summaryStatOptionsButton->setText(options);
    if (ui->summaryStatOptionsButton->text() != options)
        ui->summaryStatOptionsButton->setToolTip(options);
    ui->intervalHyphenLabel->setText(QCoreApplication::translate(
        "Strings::UsagePage", "-", "Just a hyphen between two dates, making them time interval"));
}

void CUsagePage::createOptionsMenu()
{
    menu_.setObjectName(QStringLiteral("optionsMenu"));
    setupMenuStyle(&menu_);
    const QFontMetrics fm(menu_.font());
    // Keeps 56 pixels of the menu's maximum width free of text; longer entries are elided.
    const int textWidth = menu_.maximumWidth() - 56;
    // With a group the action becomes one of its checkable choices; with a null group it stays a
    // plain command.
    const auto add = [&](const QString& text, QActionGroup* group) {
        QAction* a = menu_.addAction(fm.elidedText(text, Qt::ElideRight, textWidth));
        if (group) {
            a->setCheckable(true);
            group->addAction(a);
        }
        return a;
    };

    // One group of exclusive choices, each action mapped to its value; the first starts checked.
    const auto addChoices = [&](std::initializer_list<std::tuple<QAction**, QString, int>> choices,
                                void (CUsagePage::*chosen)(int)) {
        auto* group = new QActionGroup(&menu_);
        // The mapper turns an action's triggered signal into its number and hands that to the
        // chosen handler. triggered comes from the user's choice and not from setChecked, so
        // checking the first entry here, or syncing the marks when the menu opens, changes no
        // setting.
        auto* mapper = new QSignalMapper(&menu_);
        for (const auto& [action, text, value] : choices) {
            *action = add(text, group);
            mapper->setMapping(*action, value);
            QObject::connect(*action, &QAction::triggered, mapper, qOverload<>(&QSignalMapper::map));
        }
        (*std::get<0>(*choices.begin()))->setChecked(true);
        QObject::connect(mapper, &QSignalMapper::mappedInt, this, chosen);
        menu_.addSeparator();
    };
    // The numbers are the direction codes the list models, their delegate and the summary compare
    // against.
    addChoices(
        {{&bothDirectionsAction,
          QCoreApplication::translate("Strings::UsagePage", "Incoming && Outgoing",
                                      "Usage options menu item: show both incoming and outgoing data statistics"),
          2},
         {&incomingAction,
          QCoreApplication::translate("Strings::UsagePage", "Incoming Only",
                                      "Usage options menu item: show incoming data statistics only"),
          0},
         {&outgoingAction,
          QCoreApplication::translate("Strings::UsagePage", "Outgoing Only",
                                      "Usage options menu item: show outgoing data statistics only"),
          1}},
        &CUsagePage::onDirectionChosen);
    // These numbers are bits: 1 for local, 2 for external, 3 for both. They become the low two
    // bits of the filter's flags.
    addChoices({{&bothLocalitiesAction,
                 QCoreApplication::translate("Strings::UsagePage", "External && Local",
                                             "Usage options menu item: show both extern and local data statistics"),
                 3},
                {&externalAction,
                 QCoreApplication::translate("Strings::UsagePage", "External",
                                             "Usage options menu item: show both extern data statistics only"),
                 2},
                {&localAction,
                 QCoreApplication::translate("Strings::UsagePage", "Local",
                                             "Usage options menu item: show local data statistics only"),
                 1}},
               &CUsagePage::onLocalityChosen);

    usageAlertsAction = add(
        QCoreApplication::translate(
            "Strings::UsagePage", "Usage Alerts",
            "Usage options menu item: opens Settings window on \"Security\" page and selects bandwidth_overage alert"),
        nullptr);
    QObject::connect(usageAlertsAction, &QAction::triggered, this, &CUsagePage::openUsageAlertSettings);
    QObject::connect(&menu_, &QMenu::aboutToShow, this, &CUsagePage::onOptionsMenuAboutToShow);

    ui->leftPanelOptionsButton->setStyleSheet(
        QStringLiteral(
            "QPushButton {\n  font: 11px %1;\n  text-align: top left;\n  padding-left: 1px;\n  border-image: "
            "url(:/UsageTab/option_bg.png) 2px 3px 2px 3px repeat;\n  border-width: 2px 3px 2px 3px "
            "none;\n}\n\nQPushButton:hover {\n  border-image: url(:/UsageTab/option_bg_hover.png) 2px 3px 2px 3px "
            "repeat;\n  border-width: 2px 3px 2px 3px none;\n}\n\nQPushButton:pressed QPushButton:checked {\n  "
            "border-image: url(:/UsageTab/option_bg_pressed.png) 2px 3px 2px 3px repeat;\n  border-width: 2px 3px 2px "
            "3px none;\n}\n\nQPushButton::menu-indicator {\n  image: url(:/Shared/PopupMenu/menu_button_arrow.png);\n  "
            "subcontrol-position: right center;\n  left: -1px;\n}\n")
            .arg(uiFont(-1, -1).family()));
    // Both buttons open the same menu, so the choices can't differ between the two headers.
    ui->leftPanelOptionsButton->setMenu(&menu_);
    ui->summaryStatOptionsButton->setMenu(&menu_);
}

// Asks whether the table would show if the page did, so the answer also holds while the page
// itself is hidden, as during construction. isVisibleTo takes a non-const pointer, hence the cast.
bool CUsagePage::leftPanelShown() const { return ui->leftPanelListView->isVisibleTo(const_cast<CUsagePage*>(this)); }

void CUsagePage::onModeToggled()
{
    const bool all = ui->modeAllButton->isChecked();
    ui->leftPanel->setVisible(!all);
    ui->summaryStatHeaderWidget->setVisible(all);
    ui->summaryLeftBorderWidget->setVisible(!all);
    ui->summaryRightBorderWidget->setVisible(all);

    QString header;
    if (ui->modeAppsButton->isChecked())
        header = QCoreApplication::translate("Strings::UsagePage", "Apps",
                                             "\"Apps\" button text. Button shows left panel with apps table");
    else if (ui->modeHostsButton->isChecked())
        header = QCoreApplication::translate("Strings::UsagePage", "Hosts",
                                             "\"Hosts\" button text. Button shows left panel with hosts table");
    else if (ui->modeTrafficButton->isChecked())
        header =
            QCoreApplication::translate("Strings::UsagePage", "Traffic",
                                        "\"Traffic\" button text. Button shows left panel with traffic types table");
    ui->leftPanelNameLabel->setStyleSheet(QString::fromLatin1(elidedLabelSheet).arg(uiFont(-1, -1).family()));
    setTextWithTip(ui->leftPanelNameLabel, header);
    // The first row, which sums up the others, is one pixel taller than the default: 23 instead of
    // 22. It is set again on each switch to a mode with a left table.
    if (!all)
        ui->leftPanelListView->setRowHeight(0, ui->leftPanelListView->verticalHeader()->defaultSectionSize() + 1);

    // The category listed on the left isn't repeated beside it; its model is serving the left
    // table at that time.
    ui->appsStatWidget->setVisible(!ui->modeAppsButton->isChecked());
    ui->hostsStatWidget->setVisible(!ui->modeHostsButton->isChecked());
    ui->protosStatWidget->setVisible(!ui->modeTrafficButton->isChecked());
    // The list goes first, because updateStatistics takes its filter from the list's current row.
    updateLeftList();
    updateStatistics();
}

void CUsagePage::onIntervalClicked()
{
    updateInterval();
    // Picking a period always selects all of it. A handle that moves reports through
    // onSpanChanged; the two calls at the end also cover the case where neither value changes.
    ui->boundsSlider->setLowerValue(ui->boundsSlider->minimum());
    ui->boundsSlider->setUpperValue(ui->boundsSlider->maximum());
    updateLeftList();
    updateStatistics();
}

// The upper value is exclusive. With the upper handle at midnight on 11 March, the end label shows
// 10 March, 23:59:59, and the graph still gets the bound itself.
void CUsagePage::onSpanChanged()
{
    const time_t lower = ui->boundsSlider->lowerValue();
    const time_t upper = ui->boundsSlider->upperValue();
    ui->intervalStartLabel->setTime(lower);
    ui->intervalEndLabel->setTime(upper - 1);
    const QDate today = nowLocal().date();
    // The start may go up to the last second counted, or to the bound itself if that second falls
    // on today.
    ui->intervalStartLabel->setMaximumTime(QDateTime::fromSecsSinceEpoch(upper - 1).date() != today ? upper - 1
                                                                                                    : upper);
    ui->intervalEndLabel->setMinimumTime(lower);
    ui->boundsGraphView->setBounds(lower, upper);
    updateLeftList();
    updateStatistics();
}

void CUsagePage::onStartTimeChanged(time_t t)
{
    const QDateTime s = midnight(QDateTime::fromSecsSinceEpoch(t).date());
    // The period is chosen before the handle moves, so that the slider's range can reach back to
    // the new start.
    selectIntervalForStart(s);
    ui->boundsSlider->setLowerValue(int(s.toSecsSinceEpoch()));
}

// Checks the shortest period that reaches back to s. With now at 15 March, 10:00, a start of 20
// February checks the month, 8 March or 14 March at midnight the week, and 15 March at midnight
// the day. The week's limit compares dates, as that period begins at midnight and not at 10:00. A
// start before 15 February leaves the buttons as they are.
void CUsagePage::selectIntervalForStart(const QDateTime& s)
{
    const QDateTime now = nowLocal();
    const QDateTime weekAgo = now.addDays(-7);
    const QDateTime dayAgo = now.addDays(-1);
    const QDateTime monthAgo = now.addMonths(-1);
    if (s.date() >= monthAgo.date()) {
        if (s.date() < weekAgo.date())
            ui->monthButton->setChecked(true);
        else if (s <= dayAgo)
            ui->weekButton->setChecked(true);
        else if (s <= now)
            ui->dayButton->setChecked(true);
    }
    updateInterval();
    updateLeftList();
    updateStatistics();
}

void CUsagePage::onEndTimeChanged(time_t t)
{
    // The exclusive end is the midnight after the chosen day. addDays rather than 86400 seconds
    // keeps it at midnight when a clock change makes the day shorter or longer.
    const QDateTime e = midnight(QDateTime::fromSecsSinceEpoch(t).date()).addDays(1);
    ui->boundsSlider->setUpperValue(int(e.toSecsSinceEpoch()));
    // Set here as well, because the slider sends no signal when its value stays the same, and the
    // label would keep the time of day that was picked.
    ui->intervalEndLabel->setTime(time_t(e.toSecsSinceEpoch() - 1));
}

void CUsagePage::updateInterval()
{
    CBoundsSpanSlider* slider = ui->boundsSlider;
    // Read before the range changes: once a new maximum is set, the old upper value no longer
    // tells whether the user had left the handle at the end.
    const bool follows = slider->upperValue() == slider->maximum();
    const QDateTime now = nowLocal();
    const qint64 tNow = now.toSecsSinceEpoch();
    QDateTime dayStart = midnight(now.date());
    // At exactly midnight the day would start at the present moment and the range would be empty,
    // so it goes back one day.
    if (now.time().hour() == 0 && now.time().minute() == 0 && now.time().second() == 0)
        dayStart = dayStart.addDays(-1);
    const QDateTime monthStart = midnight(now.addMonths(-1).date());
    ui->intervalStartLabel->setMinimumTime(time_t(monthStart.toSecsSinceEpoch()));
    if (ui->intervalEndLabel->date() == now.date())
        ui->intervalEndLabel->setMaximumTime(time_t(tNow));

    struct Period {
        QPushButton* button;
        QDateTime start;
        // Passed to minimumSpan for the smallest distance between the handles; the range itself
        // comes from start. The unlimited period uses the same value as the year.
        std::int32_t spanCode;
    };
    // Periods begin at a midnight, not a fixed number of hours ago. With now at 15 March, 10:00,
    // the day covers 10 hours and the week runs from 8 March, 00:00.
    const Period periods[] = {
        {ui->dayButton, dayStart, 86400},
        {ui->weekButton, midnight(now.addDays(-7).date()), 604800},
        {ui->monthButton, monthStart, 2678400},
        {ui->halfYearButton, midnight(now.addMonths(-6).date()), 15724800},
        {ui->yearButton, midnight(now.addYears(-1).date()), 31622400},
        {ui->unlimitedButton, midnight(now.addYears(-30).date()), 31622400},
    };
    qint64 start = tNow;
    for (const Period& p : periods)
        if (p.button->isChecked()) {
            start = p.start.toSecsSinceEpoch();
            slider->minimumSpan = int(minimumSpan(p.spanCode));
            break;
        }
    slider->setRange(int(start), int(tNow));
    // A handle at the end moves along with the present; one the user has pulled back isn't pushed
    // forward here.
    if (follows)
        slider->setUpperValue(slider->maximum());
    ui->boundsGraphView->setInterval(start, tNow, 0, 0, -1, -1);
}

void CUsagePage::updateLeftList()
{
    if (!leftPanelShown())
        return;
    // Starts over without an application or type, keeps the two locality bits and sets bit 4,
    // which leaves hidden applications out. Flags of 2 become 6, and application mode clears bit 4
    // again for a result of 2.
    filter_ = {-1, -1, (filter_.flags & 3u) | 4u};
    const qint64 lower = ui->boundsSlider->lowerValue();
    const qint64 upper = ui->boundsSlider->upperValue();
    CDataProxy* proxy = rootLocalDataProxy();
    QTableView* lv = ui->leftPanelListView;
    // Remembered by key and not by row, since the refill can put the same entry in another place.
    QVariant key;
    if (lv->currentIndex().isValid())
        key = lv->currentIndex().data(CTraffStatBaseModel::StatKeyRole);

    CTrafficHistory::Filter f = filter_;
    if (ui->modeAppsButton->isChecked()) {
        // Hidden applications are listed here too, greyed.
        f.flags &= ~4u;
        apps_.update(proxy, 0, lower, upper, f);
        // The left model puts its summary row in front of the source's rows, which is why index 0
        // serves as the default choice below.
        leftModel_.setSource(
            &apps_,
            QCoreApplication::translate(
                "Strings::UsagePage", "All apps",
                "Name of the first row of apps table element, this row shows summary statistics of all apps"),
            QPixmap(QStringLiteral(":/Shared/all_apps.png")));
    } else if (ui->modeHostsButton->isChecked()) {
        hosts_.update(proxy, 0, lower, upper, f);
        leftModel_.setSource(
            &hosts_,
            QCoreApplication::translate(
                "Strings::UsagePage", "All hosts",
                "Name of the first row of hosts table element, this row shows summary statistics of all hosts"),
            QPixmap());
    } else if (ui->modeTrafficButton->isChecked()) {
        protos_.update(proxy, 0, lower, upper, f);
        leftModel_.setSource(&protos_,
                             QCoreApplication::translate("Strings::UsagePage", "All traffic",
                                                         "Name of the first row of traffic table element, this row "
                                                         "shows summary statistics of all traffic types"),
                             QPixmap());
    }
    // A remembered key is looked up again and made current if found. Without a valid key, as when
    // no row was current, the first row is taken. A change of the current row runs
    // updateStatistics through the selection model's signal.
    if (key.isValid()) {
        const QModelIndexList hits =
            leftModel_.match(leftModel_.index(0, 0), CTraffStatBaseModel::StatKeyRole, key, -1, Qt::MatchExactly);
        if (!hits.isEmpty())
            lv->selectionModel()->setCurrentIndex(hits.first(),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        lv->selectionModel()->setCurrentIndex(leftModel_.index(0, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

void CUsagePage::updateStatistics()
{
    CDataProxy* proxy = rootLocalDataProxy();
    if (!proxy)
        return;
    const qint64 lower = ui->boundsSlider->lowerValue();
    const qint64 upper = ui->boundsSlider->upperValue();
    // Rebuilt on each call, so an application or type picked earlier can't linger after the mode
    // or the row has changed.
    filter_ = {-1, -1, (filter_.flags & 3u) | 4u};
    const bool appsMode = ui->modeAppsButton->isChecked();
    const bool hostsMode = ui->modeHostsButton->isChecked();
    const bool trafficMode = ui->modeTrafficButton->isChecked();
    const QModelIndex current = ui->leftPanelListView->currentIndex();
    if (leftPanelShown() && current.isValid()) {
        const QVariant key = current.data(CTraffStatBaseModel::StatKeyRole);
        // A row without a valid key narrows nothing, and the figures then cover the whole window.
        if (key.isValid()) {
            if (appsMode) {
                // Hidden applications are listed on the left too, so one that is picked there has
                // to be counted.
                filter_.flags &= ~4u;
                filter_.appId = std::int32_t(key.toUInt());
            } else if (trafficMode) {
                filter_.typeId = key.toInt();
            }
        }
    }
    // The summary counts on a worker thread and repaints when it is done, while the lists are
    // updated by direct calls here.
    ui->summaryStatWidget->updateData(proxy, lower, upper, filter_);
    // The chosen mode's model is left alone: updateLeftList has filled it for the left table,
    // without this row's filter and without the lists' row capacity.
    if (!appsMode)
        apps_.update(proxy, ui->appsStatWidget->rowCapacity(), lower, upper, filter_);
    if (!hostsMode)
        hosts_.update(proxy, ui->hostsStatWidget->rowCapacity(), lower, upper, filter_);
    if (!trafficMode)
        protos_.update(proxy, ui->protosStatWidget->rowCapacity(), lower, upper, filter_);
}

// Refreshes the page for the present time while keeping the mode, the period and the current row
// where it still exists.
void CUsagePage::updateAll()
{
    updateInterval();
    updateLeftList();
    updateStatistics();
}

// Reaches the graph alone; the lists and the summary get their proxy from rootLocalDataProxy at
// each update.
void CUsagePage::setDataProxy(CDataProxy* proxy) { ui->boundsGraphView->setDataProxy(proxy); }

void CUsagePage::onDirectionChosen(int v)
{
    // Direction isn't part of the filter. The models and the summary each hold their own copy, so
    // all four must be set together before the refresh.
    apps_.direction = v;
    hosts_.direction = v;
    protos_.direction = v;
    ui->summaryStatWidget->setDirection(v);
    updateInterval();
    updateLeftList();
    updateStatistics();
}

void CUsagePage::onLocalityChosen(int v)
{
    // This drops bit 4 for the moment; updateLeftList and updateStatistics put it back when they
    // rebuild the filter.
    filter_.flags = std::uint32_t(v);
    ui->summaryStatWidget->setLocality(v);
    updateLeftList();
    updateInterval();
    updateLeftList();
    updateStatistics();
}

void CUsagePage::onOptionsMenuAboutToShow()
{
    // Brings the check marks in line with the filter each time the menu opens; any value other
    // than 1 or 2 counts as both.
    switch (filter_.flags & 3u) {
    case 1:
        localAction->setChecked(true);
        break;
    case 2:
        externalAction->setChecked(true);
        break;
    default:
        bothLocalitiesAction->setChecked(true);
        break;
    }
    CRootGUIManager& root = CRootGUIManager::instance();
    // The alerts entry is offered only while the active connection is the local one.
    usageAlertsAction->setVisible(root.localConnection() == root.activeConnection());
}

void CUsagePage::openUsageAlertSettings()
{
    CConnectionController* active = CRootGUIManager::instance().activeConnection();
    // Without a connected peer the entry does nothing, and no settings window is asked for.
    if (!active || !active->isConnected())
        return;
    emit settingsRequested(AlertInfo::OverallTraffic);
}

void CUsagePage::showAppsInfo(const QVariant& data, QRect showNear, QRect hotRect, bool forceShow)
{
    // The variant comes from a model role, so its type is checked first; anything else opens no
    // pop-up.
    if (data.userType() != qMetaTypeId<CDetiledAppsSummary>())
        return;
    // The rectangles arrive in the list widget's coordinates, and the pop-up gets them in screen
    // coordinates. Both take the same shift, so the icon keeps its place within the row.
    const QPoint shift = ui->appsStatWidget->mapToGlobal(QPoint(0, 0));
    showAppInfoListPopupDelayed(nullptr, showNear.translated(shift), hotRect.translated(shift), unsigned(-1),
                                data.value<CDetiledAppsSummary>(), forceShow, 20);
}

void CUsagePage::showHostsInfo(const QVariant& data, QRect showNear, QRect hotRect, bool forceShow)
{
    if (data.userType() != qMetaTypeId<CDetiledHostsSummary>())
        return;
    // The shift must come from the hosts widget, the sender of this signal; another list's origin
    // would put the pop-up beside the wrong row.
    const QPoint shift = ui->hostsStatWidget->mapToGlobal(QPoint(0, 0));
    showHostInfoListPopupDelayed(nullptr, showNear.translated(shift), hotRect.translated(shift), unsigned(-1),
                                 data.value<CDetiledHostsSummary>(), forceShow, 20);
}
