/*
 * Runs the graph page: the interval buttons and the bounds slider choose a time range, and both
 * graphs and the app and traffic panels follow it. updateGraphBounds is the centre: it works out
 * the end of the range from the clock, moves the slider along and hands the result to the graphs.
 * Interval and span offsets live in the settings of connection_, while the traffic comes from
 * shown_, which may be another server. A row picked in a panel becomes an id that goes to the
 * graphs with the next interval. While paused, the end of the range stands still.
 */
#include "graph_page_controller.h"
#include "ui_main_window.h"

#include "button_texts.h"

#include <apps_data.h>
#include <app_descriptor.h>
#include <connection_controller.h>
#include <data_proxy.h>

#include <controls/app_pixmap.h>
#include <controls/gui_state.h>
#include <controls/popup_info_base.h>
#include <views/traffic/app_traff_table.h>
#include <social/social_uploader.h>

#include <libcore/time/clock.h>

#include <QEvent>
#include <QItemSelectionModel>
#include <QPainter>
#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace gs = ZV::Gui::Settings;

namespace {

// Lengths in seconds that also serve as the stored TimeScale values, so both must change together.
// 2678400 is 31 days and 31622400 is 366. The unlimited button has one second more than the year,
// which keeps the two apart in comparisons and in the switch.
constexpr int intervals[] = {300, 10800, 86400, 604800, 2678400, 15724800, 31622400, 31622401};

bool isKnownInterval(int s)
{
    for (int i : intervals)
        if (i == s)
            return true;
    return false;
}

std::int64_t nowMs() { return zorvane::libcore::clock::wall_ms(); }

// The re-ranging moves the graphs' edge on a grid of frames: both graphs step in the same
// frame (one paint and one flush for both), at most five times a second, each by the whole
// pixels it moved. A second is a whole number of frames: its new data comes with a frame.
constexpr std::int64_t frameMs = 200;
static_assert(1000 % frameMs == 0);

// Rounds down to a multiple of 200: 10000350 gives 10000200. The second modulo keeps the remainder
// from being negative, so -50 gives -200, where plain truncation would round up to 0.
std::int64_t floorToFrame(std::int64_t ms) { return ms - ((ms % frameMs) + frameMs) % frameMs; }

}  // namespace

CGraphPageController::CGraphPageController(Ui::Zorvane* form, QObject* parent) : QObject(parent), ui(form)
{
    // A button that is switched off emits toggled too, so one choice can call
    // monitorIntervalChanged twice. The second call finds the interval already stored and changes
    // nothing.
    for (QPushButton* b :
         {ui->monitorUnlimitedButton, ui->monitorYearButton, ui->monitor6MonthsButton, ui->monitorMonthButton,
          ui->monitorWeekButton, ui->monitorDayButton, ui->monitor3HoursButton, ui->monitor5MinutesButton})
        QObject::connect(b, &QPushButton::toggled, this, [this] { monitorIntervalChanged(); });
    QObject::connect(ui->boundsSlider, &QxtSpanSlider::upperValueChanged, this,
                     &CGraphPageController::monitorAllUpperBoundChanged);
    QObject::connect(ui->boundsSlider, &QxtSpanSlider::lowerValueChanged, this,
                     &CGraphPageController::monitorAllLowerBoundChanged);
    QObject::connect(ui->monitorAppsButton, &QPushButton::toggled, this, &CGraphPageController::updateAppTraffPanel);
    QObject::connect(ui->monitorTrafficButton, &QPushButton::toggled, this, &CGraphPageController::updateAppTraffPanel);

    ui->monitorSplitter->setSizes({300, 500});
    QFont f = ui->monitorGraphNameLabel->font();
    f.setKerning(false);
    ui->monitorGraphNameLabel->setFont(f);
    ui->monitorAppTraffPanel->hide();
    ui->monitorAppPanel->hide();
    ui->monitorTraffPanel->hide();
    // There is no connection yet, so the current interval reads as 300 and this check does not
    // count as a change.
    ui->monitor5MinutesButton->setChecked(true);
    ui->pauseButton->setDisabled(true);
    ui->shareButton->setDisabled(true);
    ui->unhideAllButton->setDisabled(true);

    ui->monitorAllTrafficView->installEventFilter(this);
    QObject::connect(ui->monitorAllTrafficView, &MainTrafficView::selectionChanged, this,
                     &CGraphPageController::mainGraphSelectionChanged);
    QObject::connect(this, &CGraphPageController::pauseChanged, ui->monitorAllTrafficView,
                     &MainTrafficView::pauseChanged);
    QObject::connect(ui->shareButton, &QPushButton::clicked, this, &CGraphPageController::shareSnapshot);
    QObject::connect(ui->pauseButton, &CPauseButton::pauseChanged, this, &CGraphPageController::setPause);
    QObject::connect(ui->unhideAllButton, &QPushButton::clicked, this, [this] {
        if (connection_ && connection_->dataProxy())
            connection_->dataProxy()->apps()->clearAppMarks();
    });
    // A row picked in either panel narrows the graph to it.
    for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(ui->monitorAppPanel->appsView()),
                                 static_cast<QAbstractItemView*>(ui->monitorTraffPanel->traffView())})
        QObject::connect(v->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                         &CGraphPageController::updateCurrentAppTraff);
    QObject::connect(ui->boundsSlider, &QxtSpanSlider::lowerPositionChanged, this,
                     &CGraphPageController::miniViewerLowerBoundChanged);
    QObject::connect(ui->boundsSlider, &QxtSpanSlider::upperPositionChanged, this,
                     &CGraphPageController::miniViewerUpperBoundChanged);
}

void CGraphPageController::setConnection(CConnectionController* local, CConnectionController* active)
{
    connection_ = local;
    const bool has = !connection_.isNull();
    for (QPushButton* b :
         {ui->monitorUnlimitedButton, ui->monitorYearButton, ui->monitor6MonthsButton, ui->monitorMonthButton,
          ui->monitorWeekButton, ui->monitorDayButton, ui->monitor3HoursButton, ui->monitor5MinutesButton,
          ui->monitorAllButton, ui->monitorAppsButton, ui->monitorTrafficButton})
        b->setEnabled(has);
    ui->boundsSlider->setEnabled(has);
    // connection_ is already null at this point, so going back to five minutes writes no setting.
    if (!has) {
        ui->monitor5MinutesButton->setChecked(true);
        ui->monitorAllButton->setChecked(true);
    }
    CPopupInfoBaseWidget::closeCurrentPopup(true);
    // The graphs show the active server's traffic; the window's state stays the local one's.
    shown_ = active ? active : local;
    CDataProxy* d = shownProxy();
    ui->monitorAllTrafficView->setDataProxy(d);
    ui->monitorAllBoundsView->setDataProxy(d);
    // A reset that keeps the store keeps the panels' rows and selection; their next update
    // brings the rows up to date.
    if (ui->monitorAppPanel->model()->dataProxy() != d)
        ui->monitorAppPanel->setDataProxy(d);
    if (ui->monitorTraffPanel->model()->dataProxy() != d)
        ui->monitorTraffPanel->setDataProxy(d);
}

CDataProxy* CGraphPageController::shownProxy() const { return shown_ ? shown_->dataProxy() : nullptr; }

void CGraphPageController::refresh()
{
    // The slider may still hold the span of an earlier connection. Keeping the stored offsets
    // makes the settings win over it.
    updateGraphBounds(false, true, nullptr);
    updateMonitorPanels();
    updateCurrentAppTraff();
}

void CGraphPageController::secondTick()
{
    updateMonitorPanels();
    if (CDataProxy* d = connection_ ? connection_->dataProxy() : nullptr)
        ui->unhideAllButton->setEnabled(d->apps()->hasHiddenApps());
}

bool CGraphPageController::eventFilter(QObject* watched, QEvent* event)
{
    // Pause and snapshot are offered while the pointer is over the graph.
    if (watched == ui->monitorAllTrafficView) {
        if (event->type() == QEvent::Enter) {
            ui->pauseButton->setEnabled(true);
            ui->shareButton->setEnabled(true);
        } else if (event->type() == QEvent::Leave) {
            // While paused, the pause button stays enabled after the pointer has left, so that the
            // user can still resume with it.
            if (!ui->pauseButton->isChecked())
                ui->pauseButton->setEnabled(false);
            ui->shareButton->setEnabled(false);
        }
    }
    // The events are only watched: the base class returns false, and the graph still gets its own
    // enter and leave handling.
    return QObject::eventFilter(watched, event);
}

int CGraphPageController::currentGraphInterval() const
{
    if (!connection_)
        return 300;
    const int s = int(connection_->serverSettings()->graph().scale());
    // A stored scale outside the table reads as five minutes, so the range arithmetic and
    // intervalButton work with listed values alone.
    return isKnownInterval(s) ? s : 300;
}

void CGraphPageController::setGraphInterval(int seconds)
{
    if (!connection_ || !isKnownInterval(seconds))
        return;
    connection_->serverSettings()->mutable_graph()->set_scale(gs::TimeScale(seconds));
}

QPushButton* CGraphPageController::intervalButton(int seconds) const
{
    switch (seconds) {
    case 10800:
        return ui->monitor3HoursButton;
    case 86400:
        return ui->monitorDayButton;
    case 604800:
        return ui->monitorWeekButton;
    case 2678400:
        return ui->monitorMonthButton;
    case 15724800:
        return ui->monitor6MonthsButton;
    case 31622400:
        return ui->monitorYearButton;
    case 31622401:
        return ui->monitorUnlimitedButton;
    default:
        return ui->monitor5MinutesButton;
    }
}

void CGraphPageController::monitorIntervalChanged(CConnectionController* c)
{
    CPopupInfoBaseWidget::closeCurrentPopup(true);
    int seconds = 300;
    const std::pair<QPushButton*, int> order[] = {
        {ui->monitor5MinutesButton, 300},  {ui->monitor3HoursButton, 10800},      {ui->monitorDayButton, 86400},
        {ui->monitorWeekButton, 604800},   {ui->monitorMonthButton, 2678400},     {ui->monitor6MonthsButton, 15724800},
        {ui->monitorYearButton, 31622400}, {ui->monitorUnlimitedButton, 31622401}};
    // The first checked button in this order wins, and with none checked the interval stays 300.
    for (const auto& [b, s] : order)
        if (b->isChecked()) {
            seconds = s;
            break;
        }
    // Without this test a repeated toggled signal would reset a span the user has since narrowed.
    if (seconds != currentGraphInterval()) {
        setGraphInterval(seconds);
        updateGraphBounds(true, false, c);
        updateMonitorPanels();
    }
}

// Brings the shown range up to the present. resetSpan puts the slider at the default span of the
// interval. keepStored leaves the settings untouched and applies the offsets found there. onFrame
// puts the end on the 200 ms grid. The connection is merely passed along with the interval signal.
void CGraphPageController::updateGraphBounds(bool resetSpan, bool keepStored, CConnectionController* c, bool onFrame)
{
    const int interval = currentGraphInterval();
    QPushButton* b = intervalButton(interval);
    if (!b->isChecked()) {
        // Unblocked, this button's toggled signal would call monitorIntervalChanged, which can
        // enter this method again.
        const QSignalBlocker block(b);
        b->setChecked(true);
    }
    // The span is held as distances from the right edge, so it slides along with time. With a
    // maximum of 1000000, an upper value of 999940 and a lower one of 999700, the offsets are 60
    // and 300; when the maximum grows to 1000001, the same offsets give 999941 and 999701. They
    // must be read before setRange below moves the edge.
    std::int64_t rightOffset = std::int64_t(ui->boundsSlider->maximum()) - ui->boundsSlider->upperValue();
    std::int64_t leftOffset = std::int64_t(ui->boundsSlider->maximum()) - ui->boundsSlider->lowerValue();
    const std::int64_t minSpan = std::int64_t(minimumSpan(interval));
    // A span that is too narrow grows to the left; its right end stays where it was.
    if (leftOffset - rightOffset < minSpan)
        leftOffset = rightOffset + minSpan;
    if (connection_ && !keepStored) {
        gs::GraphView* g = connection_->serverSettings()->mutable_graph();
        // Comparing first keeps the regular re-ranging from announcing an interval when no offset
        // has moved.
        if (std::int64_t(g->lower_offset()) != leftOffset) {
            g->set_lower_offset(std::uint32_t(leftOffset));
            updateMiniViewer(ZV::Gui::Common::TimeInterval(interval), c);
        }
        if (std::int64_t(g->upper_offset()) != rightOffset) {
            g->set_upper_offset(std::uint32_t(rightOffset));
            updateMiniViewer(ZV::Gui::Common::TimeInterval(interval), c);
        }
    }
    // The end trails the clock by two seconds; msToNextStep subtracts the same 2000, so the two
    // must agree. On a frame, a clock of 10002350 gives 10000350 and then 10000200. The maximum
    // keeps the graphs from stepping back if the clock is set back. While paused the old end
    // stays, and the start computed from it stays with it.
    if (!CGuiState::instance().paused)
        graphEndMs_ = onFrame ? std::max(graphEndMs_, floorToFrame(nowMs() - 2000)) : nowMs() - 2000;
    graphStartMs_ = graphEndMs_ - std::int64_t(interval) * 1000;
    const time_t start = time_t(graphStartMs_ / 1000);
    const time_t end = time_t(graphEndMs_ / 1000);
    // The slider counts whole seconds, so the rest goes to the graphs separately and lets them
    // move by less than a second. The interval is a whole number of seconds, which makes both
    // remainders equal.
    const int startMs = int(graphStartMs_ % 1000);
    const int endMs = int(graphEndMs_ % 1000);
    ui->monitorAllBoundsView->setInterval(start, end, startMs, endMs, selectedAppId_, selectedTrafficType_);

    // Slider positions move while the range changes; the span is set right after.
    {
        // A signal from here would reach the bound handlers, which redraw the main graph with zero
        // milliseconds and a span that is half updated.
        const QSignalBlocker block(ui->boundsSlider);
        ui->boundsSlider->setRange(int(start), int(end));
    }
    ui->boundsSlider->minimumSpan = int(minSpan);
    {
        const QSignalBlocker block(ui->boundsSlider);
        if (resetSpan) {
            // Five minutes opens on the latest stretch of minimum length; the longer intervals
            // open on their whole range.
            if (interval == 300)
                ui->boundsSlider->setSpan(int(end - minSpan), int(end));
            else
                ui->boundsSlider->setSpan(int(start), int(end));
        } else {
            if (connection_) {
                // Absent offsets read as 0: the next re-ranging widens the span to the minimum.
                const gs::GraphView& g = connection_->serverSettings()->graph();
                // With keepStored the offsets computed from the slider above must not be used.
                // Otherwise these are the values just written, so reading them again changes
                // nothing.
                leftOffset = g.lower_offset();
                rightOffset = g.upper_offset();
            }
            ui->boundsSlider->setSpan(int(end - leftOffset), int(end - rightOffset));
        }
    }
    const std::int64_t lower = ui->boundsSlider->lowerValue();
    const std::int64_t upper = ui->boundsSlider->upperValue();
    // A span of 30 seconds or less leaves the graphs as they were: 100 to 130 is skipped, 100 to
    // 131 is shown. The handlers below keep the same limit.
    if (lower + 30 < upper) {
        ui->monitorAllBoundsView->setBounds(time_t(lower), time_t(upper));
        ui->monitorAllTrafficView->setInterval(time_t(lower), time_t(upper), startMs, endMs, selectedAppId_,
                                               selectedTrafficType_);
    }
}

// Tells how many milliseconds to wait before the range should move again, so that a step falls on
// a frame where something changes. While paused nothing moves, and a second is enough.
int CGraphPageController::msToNextStep() const
{
    if (CGuiState::instance().paused)
        return 1000;
    // The next second of the shown end is a frame of its own; a graph's next whole pixel
    // comes with the first frame past it.
    const std::int64_t second = graphEndMs_ - ((graphEndMs_ % 1000) + 1000) % 1000 + 1000;
    // The graph that needs to move sooner decides. With an end of 10000200 the next second is
    // 10001000. A move due in 250 ms points to 10000450, and the first frame past that is
    // 10000600.
    const double move =
        std::min(ui->monitorAllTrafficView->secondsToNextMove(), ui->monitorAllBoundsView->secondsToNextMove()) * 1000;
    // The move is compared as a double before it is converted, so a very large value stays out of
    // the integer arithmetic and the next second is used.
    std::int64_t at = second;
    if (move < double(second - graphEndMs_))
        at = floorToFrame(graphEndMs_ + std::int64_t(std::floor(move)) + frameMs);
    // A millisecond into the frame, so that it is there when the step comes.
    const std::int64_t wait = at - (nowMs() - 2000) + 1;
    // A step that is already overdue still waits 30 ms, which keeps a timer from spinning. A clock
    // that was set back cannot stretch the wait past one second.
    return int(std::clamp<std::int64_t>(wait, 30, 1000));
}

// Follows the slider at once, in whole seconds. The settings are not written here: the next
// updateGraphBounds without keepStored takes the new offsets from the slider.
void CGraphPageController::monitorAllLowerBoundChanged(int lower)
{
    const int upper = ui->boundsSlider->upperValue();
    if (std::int64_t(lower) + 30 < upper) {
        ui->monitorAllBoundsView->setBounds(lower, upper);
        ui->monitorAllTrafficView->setInterval(lower, upper, 0, 0, selectedAppId_, selectedTrafficType_);
    }
}

void CGraphPageController::monitorAllUpperBoundChanged(int upper)
{
    const int lower = ui->boundsSlider->lowerValue();
    if (std::int64_t(lower) + 30 < upper) {
        ui->monitorAllBoundsView->setBounds(lower, upper);
        ui->monitorAllTrafficView->setInterval(lower, upper, 0, 0, selectedAppId_, selectedTrafficType_);
    }
}

void CGraphPageController::monitorAllGraphIntervalChanged(time_t from, time_t to, ushort startMSecs, ushort endMSecs)
{
    if (std::int64_t(from) + 30 < std::int64_t(to)) {
        ui->monitorAllBoundsView->setBounds(from, to);
        ui->monitorAllTrafficView->setInterval(from, to, startMSecs, endMSecs, selectedAppId_, selectedTrafficType_);
    }
}

void CGraphPageController::updateMonitorPanels()
{
    // The rows stay as they are while a popup is open over the page.
    if (CGuiState::instance().popupShown)
        return;
    if (ui->monitorAppPanel->isVisible())
        ui->monitorAppPanel->update(ui->boundsSlider->lowerValue(), ui->boundsSlider->upperValue());
    if (ui->monitorTraffPanel->isVisible())
        ui->monitorTraffPanel->update(ui->boundsSlider->lowerValue(), ui->boundsSlider->upperValue());
}

void CGraphPageController::updateAppTraffPanel()
{
    CPopupInfoBaseWidget::closeCurrentPopup(true);
    updateCurrentAppTraff();
    if (ui->monitorAppsButton->isChecked()) {
        // Updated before it is shown: updateMonitorPanels passes over hidden panels, so the rows
        // may belong to an older span.
        ui->monitorAppPanel->update(ui->boundsSlider->lowerValue(), ui->boundsSlider->upperValue());
        ui->monitorTraffPanel->hide();
        ui->monitorAppPanel->show();
        ui->monitorAppTraffPanel->show();
    } else if (ui->monitorTrafficButton->isChecked()) {
        ui->monitorTraffPanel->update(ui->boundsSlider->lowerValue(), ui->boundsSlider->upperValue());
        ui->monitorAppPanel->hide();
        ui->monitorTraffPanel->show();
        ui->monitorAppTraffPanel->show();
    } else {
        ui->monitorAppTraffPanel->hide();
        ui->monitorAppPanel->hide();
        ui->monitorTraffPanel->hide();
    }
}

// Takes the filter for the graphs from the panel in use; -1 means none. Both ids are cleared
// first, so at most one is set: going from app 7 to traffic type 3 leaves -1 and 3. No graph is
// redrawn here.
void CGraphPageController::updateCurrentAppTraff()
{
    const std::int32_t prevApp = selectedAppId_;
    const std::int32_t prevType = selectedTrafficType_;
    selectedAppId_ = -1;
    selectedTrafficType_ = -1;
    // The ids are the shown server's: its store names them.
    CDataProxy* d = shownProxy();
    if (ui->monitorAppsButton->isChecked() && ui->monitorAppPanel->currentAppId() != -1) {
        selectedAppId_ = ui->monitorAppPanel->currentAppId();
        // The same app as before keeps its name and icon, which saves a lookup in the store at
        // every refresh.
        if (selectedAppId_ == prevApp)
            return;
        AppDescriptor app;
        if (d && d->findApp(selectedAppId_, app)) {
            ui->monitorGraphNameLabel->setText(app.displayName());
            ui->monitorGraphIconLabel->setPixmap(appPixmap(app));
        } else {
            // The store may not know the app; the labels then go blank, but the id still filters
            // the graph.
            ui->monitorGraphNameLabel->clear();
            ui->monitorGraphIconLabel->clear();
        }
    } else if (ui->monitorTrafficButton->isChecked() && ui->monitorTraffPanel->currentTypeId() != -1) {
        selectedTrafficType_ = ui->monitorTraffPanel->currentTypeId();
        if (selectedTrafficType_ == prevType)
            return;
        QString name;
        if (d)
            d->trafficType(std::uint32_t(selectedTrafficType_), name);
        ui->monitorGraphNameLabel->setText(name);
        ui->monitorGraphIconLabel->clear();
    } else {
        // Clearing labels that are already empty would make them update for nothing, as this
        // branch runs at every refresh with no row picked.
        if (!ui->monitorGraphNameLabel->text().isEmpty())
            ui->monitorGraphNameLabel->clear();
        if (!ui->monitorGraphIconLabel->pixmap(Qt::ReturnByValue).isNull())
            ui->monitorGraphIconLabel->clear();
    }
}

void CGraphPageController::setPause(bool p)
{
    // Checking the button below leads back here with the same value, and this test ends that loop.
    // It also means pauseChanged is emitted once for each real change.
    if (CGuiState::instance().paused == p)
        return;
    // The state first: checking the button comes back here through its toggled handler.
    CGuiState::instance().paused = p;
    ui->pauseButton->setChecked(p);
    emit pauseChanged(p);
}

void CGraphPageController::pause() { setPause(true); }

void CGraphPageController::unPause() { setPause(false); }

void CGraphPageController::mainGraphSelectionChanged(bool selecting)
{
    if (selecting) {
        // Noted at the first signal of a selection alone: at a later one the graph is already
        // paused by the selection itself, which would look like the user's own pause. If the user
        // had paused before, the flag is false and the pause outlasts the selection.
        if (!graphSelecting_)
            pausedBySelection_ = !CGuiState::instance().paused;
        if (!CGuiState::instance().paused)
            setPause(true);
        graphSelecting_ = true;
    } else {
        if (pausedBySelection_)
            setPause(false);
        graphSelecting_ = false;
    }
}

void CGraphPageController::updateMiniViewer(CConnectionController* c)
{
    if (!c)
        return;
    const gs::GraphView& g = c->serverSettings()->graph();
    const time_t now = time_t(nowMs() / 1000);
    // The offsets count back from the present: 300 and 0 give the last five minutes. This uses the
    // clock itself, without the two seconds the graphs trail by.
    emit miniViewerBoundsChanged(now - time_t(g.lower_offset()), now - time_t(g.upper_offset()), c);
}

void CGraphPageController::updateMiniViewer(ZV::Gui::Common::TimeInterval i, CConnectionController* c)
{
    emit miniViewerIntervalChanged(i, c);
}

void CGraphPageController::miniViewerLowerBoundChanged(int v) { miniViewerUpdateBounds(v, -1); }

void CGraphPageController::miniViewerUpperBoundChanged(int v) { miniViewerUpdateBounds(-1, v); }

// The handlers above pass -1 for the bound that did not move, and the connection is null. Whoever
// receives the signal must not take -1 for a time.
void CGraphPageController::miniViewerUpdateBounds(time_t start, time_t end)
{
    emit miniViewerBoundsChanged(start, end, nullptr);
}

void CGraphPageController::shareSnapshot()
{
    const bool paused = CGuiState::instance().paused;
    // The graph has to stand still until the upload dialog closes, since exec() below keeps the
    // event loop running. The earlier state is kept so that a pause the user made is not lifted
    // afterwards.
    setPause(true);
    ui->buttonsWidget->hide();
    // The picture is 9 pixels taller than the page and the page is drawn 9 pixels down. The 47
    // pixel header therefore covers just the top 38 pixels of the page.
    QPixmap pm(ui->monitorPage->size() + QSize(0, 9));
    pm.fill(Qt::white);
    ui->monitorPage->render(&pm, QPoint(0, 9), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    {
        QPainter p(&pm);
        // The header strip: the name, a grey rule and the time range shown.
        p.fillRect(0, 0, pm.width(), 47, Qt::white);
        p.drawPixmap(11, 9, QPixmap(":/SocialUploader/snapshot_header.png"));
        QColor rule("#969696");
        rule.setAlphaF(0.6);
        p.fillRect(0, 46, pm.width(), 1, rule);
        // The colour at the left edge, three rows from the bottom, is spread over the last three
        // rows and gives the picture an even lower border. It must be read before the fill.
        const QColor bottom = pm.toImage().pixelColor(0, pm.height() - 3);
        p.fillRect(0, pm.height() - 3, pm.width(), 3, bottom);
        auto date = [](int seconds) {
            return QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds).date(), QLocale::ShortFormat);
        };
        const QString range = date(ui->boundsSlider->lowerValue()) + " - " + date(ui->boundsSlider->upperValue());
        QFont f = p.font();
        f.setPointSize(8);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor("#a6a6a6"));
        // The range is aligned to the right with a margin of 13 pixels: in a picture 600 wide, a
        // text of 100 starts at 487.
        p.drawText(pm.width() - 13 - p.fontMetrics().horizontalAdvance(range), 29, range);
    }
    {
        SocialUploader uploader(pm, ui->monitorPage->window());
        uploader.exec();
        // The buttons come back only now, because the page remains visible behind the dialog.
        ui->buttonsWidget->show();
        setPause(paused);
    }
}

void CGraphPageController::applyTexts()
{
    // QT_TRANSLATE_NOOP3 expands to a braced pair of source and comment, which fills the inner
    // struct; its two members must keep this order.
    struct Fit {
        QPushButton* button;
        struct {
            const char* source;
            const char* comment;
        } text;
        int padding;
    };
    const Fit fits[] = {
        {ui->monitorAllButton,
         QT_TRANSLATE_NOOP3("Strings::GraphPage", "All",
                            "\"All\" button text. Button hides left panel with apps/traffic table on graph page"),
         16},
        {ui->monitorAppsButton,
         QT_TRANSLATE_NOOP3("Strings::GraphPage", "Apps",
                            "\"Apps\" button text. Button shows left panel with apps table on graph page"),
         16},
        {ui->monitorTrafficButton,
         QT_TRANSLATE_NOOP3("Strings::GraphPage", "Traffic",
                            "\"Traffic\" button text. Button shows left panel with traffic types table on graph page"),
         16},
        {ui->monitorUnlimitedButton,
         QT_TRANSLATE_NOOP3("Strings::GraphPage", "Unlimited",
                            "Button text; button selects graph time interval to one year interval"),
         8},
        {ui->monitorYearButton,
         QT_TRANSLATE_NOOP3("Strings::GraphPage", "Year",
                            "Button text; button selects graph time interval to unlimited interval"),
         8},
        {ui->monitor6MonthsButton,
         QT_TRANSLATE_NOOP3("Strings::GraphPage", "6 Months",
                            "Button text; button selects graph time interval to half a year interval"),
         8},
        {ui->monitorMonthButton,
         QT_TRANSLATE_NOOP3("Strings::GraphPage", "Month",
                            "Button text; button selects graph time interval to one month interval"),
         8},
        {ui->monitorWeekButton,
         QT_TRANSLATE_NOOP3("Strings::GraphPage", "Week",
                            "Button text; button selects graph time interval to one week interval"),
         8},
        {ui->monitorDayButton,
         QT_TRANSLATE_NOOP3("Strings::GraphPage", "24 Hours",
                            "Button text; button selects graph time interval to one day interval"),
         8},
        {ui->monitor3HoursButton,
         QT_TRANSLATE_NOOP3("Strings::GraphPage", "3 Hours",
                            "Button text; button selects graph time interval to 3 hours interval"),
         8},
        {ui->monitor5MinutesButton,
         QT_TRANSLATE_NOOP3("Strings::GraphPage", "5 Minutes",
                            "Button text; button selects graph time interval to 5 minutes interval"),
         8},
    };
    for (const Fit& f : fits) {
        // The comment is part of the key a translation is found by, so it has to be passed exactly
        // as it was marked in the table.
        const QString text = QCoreApplication::translate("Strings::GraphPage", f.text.source, f.text.comment);
        // The padding is taken off the button's maximum width: with 16 and a maximum of 100, a
        // text wider than 84 is cut. The tip is decided by comparing the button's text with the
        // full one, so it must come after the fitting.
        fitButtonText(f.button, text, f.padding);
        tipIfElided(f.button, text);
    }
    ui->unhideAllButton->setToolTip(QCoreApplication::translate("Strings::GraphPage", "Unhide all apps",
                                                                "Hint for 'Unhide all' button on main Graph page"));
}
