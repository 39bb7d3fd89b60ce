/*
 * Fills the details of one application and puts them in a bubble. setApp or setData stores the
 * application id, then sets the page buttons, the table models and the Info page from the shown
 * data proxy, which the methods fetch anew and which may be null. A timer re-reads the application
 * while a scan result is awaited. The free functions at the end open the bubble at once or after a
 * delay, keep an open one that already shows the same application, and close it when the store is
 * reset.
 */
#include "app_info_popup.h"

#include "app_alerts.h"
#include "app_ip_info_delegate.h"
#include "app_ip_info_model.h"
#include "mouse_hover_row_updater.h"
#include "ui_app_info_widget.h"

#include <alerts_data.h>
#include <apps_data.h>
#include <controls/grid_delegates.h>
#include <controls/local_data_proxy.h>
#include <controls/text_metrics.h>
#include <data_proxy.h>
#include <shell/formatting.h>
#include <shell/language_fonts.h>
#include <shell/root_gui_manager.h>
#include <shell/skin_info.h>

#include <libpkt/proto/common/common.pb.h>

#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QPointer>
#include <QScopedValueRollback>

namespace {

// Set only while toggleHidden changes the store and read by closeInfoPopupForReset. It helps only
// against a reset raised inside that call; one delivered after the guard has ended closes the
// bubble as usual.
bool g_togglingHidden = false;

// Margin 0 means 8. A text wider than the button's room is elided in the middle.
void fitButtonText(QAbstractButton* button, const QString& text, int margin)
{
    if (margin == 0)
        margin = 8;
    const QFontMetrics fm = button->fontMetrics();
    const int w = fm.horizontalAdvance(text);
    // With limits of 60 and 100 and a margin of 8, a text of 95 exceeds 92, so the button becomes
    // 100 wide and the text is elided to 92. A text of 40 is below 52 and gives the minimum of 60;
    // a text of 70 gives 78.
    if (w > button->maximumWidth() - margin) {
        button->setFixedWidth(button->maximumWidth());
        button->setText(fm.elidedText(text, Qt::ElideMiddle, button->maximumWidth() - margin));
    } else {
        button->setFixedWidth(w < button->minimumWidth() - margin ? button->minimumWidth() : w + margin);
        button->setText(text);
    }
}

int titleLabelWidth(const QLabel* label, const QString& text) { return fittedLabelWidth(label, text); }

QString versionText(const std::array<std::uint32_t, 4>& v)
{
    // A first number of 0 counts as no version at all; updateInfo then shows its "none" word for
    // the empty text.
    if (v[0] == 0)
        return QString();
    QString t = QStringLiteral("%1.%2").arg(v[0]).arg(v[1]);
    // The fourth number is looked at only behind a nonzero third one: 1, 2, 3, 0 gives "1.2.3",
    // while 1, 2, 0, 5 gives "1.2".
    if (v[2] != 0) {
        t += QStringLiteral(".%1").arg(v[2]);
        if (v[3] != 0)
            t += QStringLiteral(".%1").arg(v[3]);
    }
    return t;
}

// The button shows its text; the tool tip holds the whole text when it is shortened.
void tipWhenShortened(QAbstractButton* button, const QString& full)
{
    // Compares against the text the button holds now, so it has to run after fitButtonText. A text
    // that fits clears the tip left by an earlier application.
    button->setToolTip(button->text() != full ? plainToolTip(full) : QString());
}

}  // namespace

CAppInfoWidget::CAppInfoWidget(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::CAppInfoWidget>()), alertsModel(new CAppAlertsInfoModel(this)),
      hostsModel(new CAppIpInfoModel(this))
{
    // Only the interval is set here; updateInfo and requestScan start the timer, and poll stops
    // it.
    poll_.setInterval(500);
    ui->setupUi(this);
    retranslate();
    applyFonts();
    // Kept before anything changes it: updateBandwidth sets the minimum height to this value or to
    // 20 less, and working from the current minimum would shrink the widget again on each call.
    baseMinimumHeight = minimumHeight();
    setPage(0);
    ui->backButton->hide();
    ui->infoButton->hide();
    ui->hostsButton->hide();
    ui->alertsButton->hide();
    ui->bandwidthWidget->hide();
    connect(ui->alertsButton, &QPushButton::clicked, this, &CAppInfoWidget::showAlerts);
    connect(ui->hostsButton, &QPushButton::clicked, this, &CAppInfoWidget::showHosts);
    connect(ui->infoButton, &QPushButton::clicked, this, &CAppInfoWidget::showInfo);
    showInfo();
    ui->tableView->setModel(alertsModel);
    ui->hostsTableView->setModel(hostsModel);

    const QColor grid = CSkinInfo::instance().color(120);
    ui->tableView->setItemDelegate(new CAppAlertDelegate(ui->tableView, grid, grid, 6));
    ui->hostsTableView->setItemDelegate(new CCustomGridItemDelegate(ui->hostsTableView, grid, grid, 6));
    // A column's delegate takes precedence over the one set for the whole view, so the names get
    // their own spacing and the two byte columns below their arrows.
    auto* names = new CCustomSpacingItemDelegate(ui->hostsTableView, grid, grid, 6);
    names->leftSpacing = 7;
    names->iconSpacing = 5;
    ui->hostsTableView->setItemDelegateForColumn(0, names);
    const QPixmap down(QStringLiteral(":/Shared/arrow_down.png")), up(QStringLiteral(":/Shared/arrow_up.png"));
    auto* received = new CAppIpInfoDelegate(ui->hostsTableView, down, grid, 6);
    auto* sent = new CAppIpInfoDelegate(ui->hostsTableView, up, grid, 6);
    for (auto* d : {received, sent}) {
        d->leftSpacing = 3;
        d->iconSpacing = 1;
        d->rightSpacing = 3;
    }
    ui->hostsTableView->setItemDelegateForColumn(1, received);
    ui->hostsTableView->setItemDelegateForColumn(2, sent);
    // The delegate of columns 1 and 2 draws its arrow only on the row under the mouse, so what
    // these two columns show depends on the mouse position.
    auto* hover = new MouseHoverRowUpdater(ui->hostsTableView);
    hover->setView(ui->hostsTableView);
    hover->addColumn(1);
    hover->addColumn(2);

    QHeaderView* h = ui->hostsTableView->horizontalHeader();
    h->setSectionResizeMode(0, QHeaderView::Stretch);
    h->setSectionResizeMode(1, QHeaderView::Fixed);
    h->setSectionResizeMode(2, QHeaderView::Fixed);
    // The arrow's width is added because the delegate keeps its place free in every row, even
    // where no arrow is drawn.
    ui->hostsTableView->setColumnWidth(1, numberColumnWidth(this, received, 0) + down.width());
    ui->hostsTableView->setColumnWidth(2, numberColumnWidth(this, sent, 0) + up.width());
    ui->tableView->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    // An invalid index has column -1, so the model answers with its number font; it handles the
    // font role before it checks the index.
    setFont(hostsModel->data(QModelIndex(), Qt::FontRole).value<QFont>());
    updateBandwidth();
    connect(ui->virusScanButton, &QPushButton::clicked, this, &CAppInfoWidget::requestScan);
    connect(ui->hideAppButton, &QPushButton::clicked, this, &CAppInfoWidget::toggleHidden);
    connect(&poll_, &QTimer::timeout, this, &CAppInfoWidget::poll);
}

CAppInfoWidget::~CAppInfoWidget() = default;

bool CAppInfoWidget::togglingHidden() { return g_togglingHidden; }

QAbstractButton* CAppInfoWidget::backButton() const { return ui->backButton; }

void CAppInfoWidget::revealBackButton()
{
    ui->backButton->show();
    // A layout does not notice a changed spacer by itself; the invalidate call on the next line
    // makes the new size count.
    ui->backSpacer->changeSize(5, ui->backSpacer->sizeHint().height(), QSizePolicy::Minimum, QSizePolicy::Minimum);
    ui->horizontalLayout_4->invalidate();
}

int CAppInfoWidget::currentPage() const { return ui->stackedWidget->currentIndex(); }

// Leaves the hosts button and the hosts model alone; setData handles those after calling this.
void CAppInfoWidget::setApp(int appId)
{
    appId_ = appId;
    std::size_t n = 0;
    // Without a proxy the count stays 0, which hides the alerts button just as for an application
    // without alerts.
    if (CDataProxy* proxy = shownDataProxy())
        n = proxy->alerts()->countBetween(0, CDataProxy::openIntervalEnd, appId, -1);
    if (n > 0) {
        // 99 alerts give "Alerts (99)", 100 or more give "Alerts (+99)", which keeps the button
        // narrow.
        const QString text = QCoreApplication::translate("Strings::AppInfoWidget", "Alerts (%1)",
                                                         "\"Alerts\" button text (%1 - number of alerts)")
                                 .arg(n > 99 ? QStringLiteral("+99") : QString::number(n));
        fitButtonText(ui->alertsButton, text, 0);
        tipWhenShortened(ui->alertsButton, text);
        ui->alertsButton->show();
    } else {
        ui->alertsButton->hide();
    }
    // isHidden tells whether the button itself was hidden. isVisible would also be false while the
    // bubble is not on screen yet, and this usually runs before it is shown. The Info button is of
    // use only when there is another page to come back from.
    ui->infoButton->setVisible(!ui->alertsButton->isHidden());
    alertsModel->setApplication(appId);
    updateHideButton();
    updateInfo();
}

void CAppInfoWidget::setData(const AppTrafficSummary& summary)
{
    // Has to come first: it stores the id that updateHideButton uses and settles the alerts
    // button, whose state the Info button's condition below reads.
    setApp(std::int32_t(summary.id));
    const std::size_t m = summary.hosts.size();
    if (m > 0) {
        const QString text = QCoreApplication::translate("Strings::AppInfoWidget", "Hosts (%1)",
                                                         "\"Hosts\" button text (%1 - number of hosts)")
                                 .arg(m > 999 ? QStringLiteral("+999") : QString::number(m));
        fitButtonText(ui->hostsButton, text, 8);
        tipWhenShortened(ui->hostsButton, text);
        ui->hostsButton->show();
    } else {
        ui->hostsButton->hide();
    }
    // Repeats the decision made in setApp, now with the hosts: an application with hosts but no
    // alerts needs the Info button too.
    ui->infoButton->setVisible(!ui->alertsButton->isHidden() || !ui->hostsButton->isHidden());
    updateHideButton();
    // updateBandwidth reads its totals from this model, so the summary must be in place before it
    // is called.
    hostsModel->setSummary(summary);
    updateBandwidth();
}

void CAppInfoWidget::updateBandwidth()
{
    // One nonzero total is enough to show the row. With both at zero the row goes and the minimum
    // height drops by 20, so a base of 200 becomes 180.
    if (hostsModel->bytesReceived() != 0 || hostsModel->bytesSent() != 0) {
        ui->bandwidthWidget->show();
        ui->downlLabel->setText(formatBytes(hostsModel->bytesReceived()));
        ui->uplLabel->setText(formatBytes(hostsModel->bytesSent()));
        setMinimumHeight(baseMinimumHeight);
    } else {
        ui->bandwidthWidget->hide();
        setMinimumHeight(baseMinimumHeight - 20);
    }
}

void CAppInfoWidget::updateInfo()
{
    CDataProxy* proxy = shownDataProxy();
    AppDescriptor d(appId_);
    // Without a store, or when the application is not found, the fields are emptied so that
    // nothing of the previous application stays in them. The early return leaves the scan button
    // and the hide button as they were.
    if (!proxy || !proxy->findApp(appId_, d)) {
        ui->appIcon->clear();
        ui->appDescription->clear();
        ui->appName->clear();
        ui->appPath->clear();
        ui->appVersion->clear();
        ui->appPublisher->clear();
        ui->appVirusCheckStatus->clear();
        ui->appVirusCheckedIcon->hide();
        ui->appInfectedIcon->hide();
        return;
    }
    ui->appIcon->setPixmap(appPixmap(d));
    setTextWithTip(ui->appDescription, d.displayName());

    const struct {
        CElidedLabel* label;
        QString value;
        QString none;
    } fields[] = {
        {ui->appName, d.fileName,
         QCoreApplication::translate("Strings::AppInfoWidget", "none", "\"none\" status for app's \"name\" field")},
        {ui->appPath, d.path,
         QCoreApplication::translate("Strings::AppInfoWidget", "none", "\"none\" status for app's \"path\" field")},
        {ui->appVersion, versionText(d.version),
         QCoreApplication::translate("Strings::AppInfoWidget", "none", "\"none\" status for app's \"version\" field")},
        {ui->appPublisher, d.publisher,
         QCoreApplication::translate("Strings::AppInfoWidget", "none",
                                     "\"none\" status for app's \"publisher\" field")},
    };
    for (const auto& f : fields) {
        const QString text = f.value.isEmpty() ? f.none : f.value;
        setTextWithTip(f.label, text);
    }

    // Tests one bit, so types 2, 3 and 6 come here while 1 and 4 do not.
    if (d.appType().type() & 2) {
        // The system's stand-in has no executable file to scan.
        ui->virusScanTitle->hide();
        ui->virusScanInfoWidget->hide();
    } else {
        ui->virusScanTitle->show();
        ui->virusScanInfoWidget->show();
        QString status;
        // Defaults for a status the switch does not know: empty text, neither icon, and the scan
        // button offered.
        bool checked = false, infected = false, button = true;
        const QString date = formatDateTime(time_t(d.verification().timestamp()), 8);
        // Checked before the stored result, so a new scan of an application already found clean
        // reads "Scanning..." and not the old verdict.
        if (d.scanPending) {
            status = QCoreApplication::translate("Strings::AppInfoWidget", "Scanning...",
                                                 "\"App is scanning right now\" status");
            button = false;
        } else {
            using Verification = zorvane::libpkt::data::application_t::verification_t;
            switch (d.verification().status()) {
            case Verification::not_checked_k:
                status = QCoreApplication::translate("Strings::AppInfoWidget", "Unscanned", "App unscanned");
                // Keeps reading an unscanned application, so a result that arrives while the
                // bubble is open appears without a press. Starting a running timer only restarts
                // its interval.
                poll_.start();
                break;
            case Verification::passed_k:
                status = QCoreApplication::translate("Strings::AppInfoWidget", "Clean (%1)",
                                                     "App is clean. (%1) - place for date of last scan")
                             .arg(date);
                checked = true;
                break;
            case Verification::failed_k:
                status = QCoreApplication::translate("Strings::AppInfoWidget", "Infected (%1)",
                                                     "App is infected. (%1) - place for date of last scan")
                             .arg(date);
                infected = true;
                break;
            default:
                break;
            }
        }
        ui->appVirusCheckedIcon->setVisible(checked);
        ui->appInfectedIcon->setVisible(infected);
        ui->virusScanButton->setVisible(button);
        setElidedText(ui->appVirusCheckStatus, status, ui->appVirusCheckStatus->maximumWidth() - 2);
    }
    updateHideButton();
}

// The button names the action, not the state: a hidden application gets "Show App". Without a
// proxy the earlier text stays.
void CAppInfoWidget::updateHideButton()
{
    ui->hideAppButton->show();
    CDataProxy* proxy = shownDataProxy();
    if (!proxy)
        return;
    const QString text =
        proxy->apps()->isHidden(appId_)
            ? QCoreApplication::translate("Strings::AppInfoWidget", "Show App", "\"Hide App\" button text")
            : QCoreApplication::translate("Strings::AppInfoWidget", "Hide App", "\"Hide App\" button text");
    setElidedText(ui->hideAppButton, text, ui->hideAppButton->width() - 12);
}

void CAppInfoWidget::requestScan()
{
    CDataProxy* proxy = shownDataProxy();
    if (!proxy)
        return;
    proxy->apps()->requestVirusScan(appId_);
    // Started here because updateInfo starts the timer only for an unscanned application with no
    // scan pending; once the scan is pending it never reaches that branch.
    poll_.start();
    updateInfo();
}

void CAppInfoWidget::poll()
{
    // Refreshes before deciding to stop, so the last tick still shows the final verdict. The stop
    // also has to come after it, since updateInfo may start the timer again.
    updateInfo();
    CDataProxy* proxy = shownDataProxy();
    AppDescriptor d(appId_);
    // Goes on while a scan is pending or the status is 0, and ends when the application can no
    // longer be found.
    if (!proxy || !proxy->findApp(appId_, d) || (!d.scanPending && int(d.verification().status()) != 0))
        poll_.stop();
}

void CAppInfoWidget::toggleHidden()
{
    CDataProxy* proxy = shownDataProxy();
    if (!proxy)
        return;
    {
        // Restores the flag when the block ends, also on an exception, so later resets close the
        // bubble again.
        QScopedValueRollback<bool> guard(g_togglingHidden, true);
        proxy->apps()->setHidden(appId_, !proxy->apps()->isHidden(appId_));
    }
    updateHideButton();
}

void CAppInfoWidget::setPage(int page)
{
    ui->stackedWidget->setCurrentIndex(page);
    // Pages are 0 for Info, 1 for Hosts and 2 for Alerts. The button is checked by hand because
    // the page is also set without a click; setChecked does not emit clicked, so this does not
    // call itself again.
    QPushButton* b = page == 0 ? ui->infoButton : page == 1 ? ui->hostsButton : ui->alertsButton;
    if (!b->isChecked())
        b->setChecked(true);
}

void CAppInfoWidget::showInfo() { setPage(0); }

void CAppInfoWidget::showHosts() { setPage(1); }

void CAppInfoWidget::showAlerts() { setPage(2); }

bool CAppInfoWidget::event(QEvent* event)
{
    // Each show event goes back to the Info page, so another page has to be chosen after showing,
    // as showAppInfoPopup does.
    if (event->type() == QEvent::Show)
        showInfo();
    return QWidget::event(event);
}

void CAppInfoWidget::retranslate()
{
    fitButtonText(ui->infoButton, QCoreApplication::translate("Strings::AppInfoWidget", "Info", "\"Info\" button text"),
                  0);
    const struct {
        CElidedLabel* label;
        QString text;
    } titles[] = {
        {ui->appBandwidthTitle,
         QCoreApplication::translate("Strings::AppInfoWidget", "Bandwidth:", "App's bandwidth info (label)")},
        {ui->appNameTitle, QCoreApplication::translate("Strings::AppInfoWidget", "Name:", "App's name (label)")},
        {ui->appPathTitle, QCoreApplication::translate("Strings::AppInfoWidget", "Path:", "App's path (label)")},
        {ui->appVersionTitle, QCoreApplication::translate("Strings::AppInfoWidget", "Version:", "App's path (label)")},
        {ui->appPublisherTitle,
         QCoreApplication::translate("Strings::AppInfoWidget", "Publisher:", "App's publisher (label)")},
        {ui->virusScanTitle,
         QCoreApplication::translate("Strings::AppInfoWidget", "Virus Scan:", "App's scan result (label)")},
    };
    // The widest title sets the width of all of them, so the values beside them start at one line:
    // widths of 40, 62 and 55 make every title 62 wide.
    int w = 0;
    for (const auto& t : titles)
        w = qMax(w, titleLabelWidth(t.label, t.text));
    for (const auto& t : titles) {
        t.label->setFixedWidth(w);
        t.label->setText(t.label->fontMetrics().elidedText(t.text, Qt::ElideRight, t.label->maximumWidth()));
    }
    setElidedText(ui->appVirusCheckStatus,
                  QCoreApplication::translate("Strings::AppInfoWidget", "Unscanned", "App unscanned"),
                  ui->appVirusCheckStatus->maximumWidth() - 2);
    setElidedText(ui->virusScanButton,
                  QCoreApplication::translate("Strings::AppInfoWidget", "Virus Scan", "\"Virus Scan\" button text"),
                  ui->virusScanButton->maximumWidth() - 12);
}

void CAppInfoWidget::applyFonts()
{
    const QString f = uiFont(-1, -1).family();
    ui->bandwidthWidget->setStyleSheet(
        QStringLiteral(".QLabel {\n  font-family: %1;\n}\n#appBandwidthTitle {\n  font-family: %2;\n}\n")
            .arg(QStringLiteral("Arial"), f));
    ui->appDescription->setStyleSheet(
        QStringLiteral("#appDescription {\n  font-family: %1;\n  padding: -1px 0px 0px 2px;\n}\n").arg(f));
    ui->alertsButton->setStyleSheet(QStringLiteral("#alertsButton {\n  font-family: %1;\n}\n").arg(f));
    ui->hostsButton->setStyleSheet(QStringLiteral("#hostsButton {\n  font-family: %1;\n}\n").arg(f));
    ui->infoButton->setStyleSheet(QStringLiteral("#infoButton {\n  font-family: %1;\n}\n").arg(f));
    // setStyleSheet replaces the whole sheet, so the page's existing rules are put in front of the
    // new ones.
    ui->infoPage->setStyleSheet(
        ui->infoPage->styleSheet() +
        QStringLiteral("\nCElidedLabel {\n  font-family: %1;\n}\nQPushButton {\n  font-family: %1;\n}\n").arg(f));
}

CAppInfoPopupWidget::CAppInfoPopupWidget(QWidget* parent, int appId, qint64 from, qint64 to, int sides)
    : CPopupInfoBaseWidget(parent, sides), content_(new CAppInfoWidget(this))
{
    CDataProxy* proxy = shownDataProxy();
    // Equal bounds, such as the 0 and 0 of callers without a range, skip the statistics. The
    // summary then has no rows and setApp is used, as it is when the range holds nothing for the
    // application.
    if (proxy && from < to)
        proxy->appsStatistics(from, to, summary_, true, appId, -1, false, 4, false);
    if (!summary_.rows.empty())
        content_->setData(summary_.rows.front());
    else
        content_->setApp(appId);
    setPopupFrameAllArrows(this, false);
    // Comes after the data is filled in, because updateBandwidth has changed the minimum height by
    // then; the bubble takes its size from the content.
    content_->setFixedSize(content_->minimumSize());
    resize(content_->size());
    setFixedSize(content_->minimumSize());
}

CAppInfoPopupWidget* showAppInfoPopup(QWidget* anchorWidget, QRect placeRect, QRect anchorRect,
                                      const CAppInfoPopupWidget::ShowArguments& args, int sides,
                                      std::function<void()> onClosing, bool alertsPage)
{
    if (auto* current = qobject_cast<CAppInfoPopupWidget*>(CPopupInfoBaseWidget::currentPopup())) {
        // The open bubble is returned as it stands: the new time range, the wanted page and
        // onClosing are not applied to it.
        if (current->content()->appId() == args.appId)
            return current;
        CPopupInfoBaseWidget::closeCurrentPopup(false);
    }
    auto* popup = new CAppInfoPopupWidget(anchorWidget, args.appId, args.from, args.to, sides);
    popup->showInfo(placeRect, anchorRect);
    if (alertsPage)
        popup->content()->showAlerts();
    else
        popup->content()->showInfo();
    // The bubble is also the context object, so the connection ends with it.
    if (onClosing)
        QObject::connect(popup, &CPopupInfoBaseWidget::infoClosing, popup, std::move(onClosing));
    return popup;
}

namespace {
void showDelayed(QWidget* anchorWidget, QRect placeRect, QRect anchorRect, int appId, qint64 from, qint64 to, int sides,
                 std::function<void()> onClosing, bool alertsPage)
{
    // Only the delay helper gets screen coordinates; the bubble gets the rectangles as passed in.
    // A rectangle at 10, 20 in a widget whose corner is at 300, 100 on screen moves to 310, 120
    // and keeps its size.
    QRect global = anchorRect;
    if (anchorWidget)
        global.moveTopLeft(anchorWidget->mapToGlobal(anchorRect.topLeft()));
    // The guard is null both when no anchor was given and when the anchor was destroyed during the
    // delay. This flag tells them apart: the first still opens a bubble, the second does not.
    const bool parented = anchorWidget != nullptr;
    QPointer<QWidget> guard(anchorWidget);
    const CAppInfoPopupWidget::ShowArguments args{appId, from, to};
    showPopupDelayed(
        [=, onClosing = std::move(onClosing)] {
            if (parented && !guard)
                return;
            showAppInfoPopup(guard, placeRect, anchorRect, args, sides, onClosing, alertsPage);
        },
        global);
}
}  // namespace

void showAppInfoPopupDelayed(QWidget* anchorWidget, QRect placeRect, QRect anchorRect, int appId, qint64 from,
                             qint64 to, int sides, std::function<void()> onClosing)
{
    showDelayed(anchorWidget, placeRect, anchorRect, appId, from, to, sides, std::move(onClosing), false);
}

void showAppAlertsPopupDelayed(QWidget* anchorWidget, QRect placeRect, QRect anchorRect, int appId, qint64 from,
                               qint64 to, int sides, std::function<void()> onClosing)
{
    showDelayed(anchorWidget, placeRect, anchorRect, appId, from, to, sides, std::move(onClosing), true);
}

void closeInfoPopupForReset()
{
    if (!CAppInfoWidget::togglingHidden())
        CPopupInfoBaseWidget::closeCurrentPopup(true);
}

void closeInfoPopupsOnReset(CRootGUIManager& root)
{
    // A repeated call with the same manager adds no second connection. The pointer clears itself
    // when the manager is destroyed, so a new one gets connected even at the same address.
    static QPointer<CRootGUIManager> connected;
    if (connected == &root)
        return;
    connected = &root;
    QObject::connect(&root, &CRootGUIManager::resetNeeded, &root, &closeInfoPopupForReset);
}
