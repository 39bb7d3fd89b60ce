/*
 * Fills a bubble from an alert looked up by id in the shown page's store, and holds the main
 * window paused while the bubble is open. The constructor takes the pause, wires the closing
 * signals and calls fill(), which passes the detail rows to fillAlertDetailRows(). Closing gives
 * the pause back only if this bubble took it.
 */
#include "alert_info_popup.h"
#include "ui_alert_info_popup.h"

#include "alert_cells.h"
#include "alert_detail_rows.h"
#include "alert_window_port.h"

#include <alerts_data.h>
#include <data_proxy.h>
#include <controls/elided_label.h>
#include <shell/formatting.h>

#include <libpkt/proto/alerts/alerts.pb.h>

#include <QCoreApplication>
#include <QEvent>

namespace {

const QPixmap& defaultFlag()
{
    // Built on first use, because a QPixmap needs the application object to exist.
    static const QPixmap pm(QStringLiteral(":/GeoIP_Flags/default.png"));
    return pm;
}

}  // namespace

void setElidedWithTip(CElidedLabel* l, const QString& text)
{
    l->setText(text);
    // Before the layout has run, width() may not be the final one, so the minimum width serves as
    // a lower bound. A text 180 wide in a label of 150 gets a tip; one that fits clears any
    // earlier tip.
    const int room = std::max(l->width(), l->minimumWidth());
    l->setToolTip(l->fontMetrics().horizontalAdvance(text) > room ? plainToolTip(text) : QString());
}

CAlertInfoWidget::CAlertInfoWidget(QWidget* parent, std::uint32_t alertId)
    : CPopupInfoBaseWidget(parent, 2), alertId_(alertId), ui(std::make_unique<Ui::CAlertInfoWidget>())
{
    ui->setupUi(this);
    // Titles and names are shown as written; a label left to detect the format could take them for
    // rich text.
    for (QLabel* l : findChildren<QLabel*>())
        l->setTextFormat(Qt::PlainText);
    // fill() calls fillAlertDetailRows() without paging, which does not hide the application and
    // host rows, so they must start hidden.
    ui->appNameWidget->hide();
    ui->hostNameWidget->hide();
    ui->macAddrWidget->hide();
    setBackground(QPixmap(QStringLiteral(":/PopupWindow/AlertInfoTabWindow/background.png")), QMargins(10, 63, 10, 15),
                  QMargins(0, 0, 0, 5));
    setArrowPixmap(QPixmap(QStringLiteral(":/PopupWindow/AlertInfoTabWindow/background_bottom_arrow.png")), 2);
    CAlertWindowPort& port = CAlertWindowPort::instance();
    // Only a bubble that found the window running takes the pause, and only that one ends it in
    // onInfoClosing().
    if (!port.isPaused()) {
        pausedMainWindow_ = true;
        port.setPause(true);
    }
    // Connected after setPause() above, or the bubble's own pause could close it at once. From
    // here on, a change of the pause closes it.
    connect(&port, &CAlertWindowPort::pauseChanged, this, &QWidget::close);
    connect(this, &CPopupInfoBaseWidget::infoClosing, this, &CAlertInfoWidget::onInfoClosing);
    connect(ui->learnMore, &QPushButton::clicked, this, &CAlertInfoWidget::gotoAlertTab);
    connect(ui->closeButton, &QPushButton::clicked, this, &QWidget::close);
    fill();
}

CAlertInfoWidget::~CAlertInfoWidget() = default;

void CAlertInfoWidget::fill()
{
    CDataProxy* store = shownDataProxy();
    const std::optional<AlertInfo> a = store ? store->alerts()->alert(alertId_) : std::nullopt;
    // There may be no store, or the alert may have left it. The bubble then stays open with empty
    // labels.
    if (!a) {
        ui->dateLabel->clear();
        ui->iconLabel->clear();
        ui->nameLabel->clear();
        ui->descLabel->clear();
        // Nothing to lead to.
        ui->learnMoreWidget->hide();
        return;
    }
    ui->dateLabel->setText(formatDateTime(a->time(), 3));
    ui->iconLabel->setPixmap(a->icon());
    setElidedWithTip(ui->nameLabel, a->title());
    ui->descLabel->setText(a->trayDescription());

    fillAlertDetailRows({ui->learnMoreWidget, ui->learnMore, ui->macAddrWidget, ui->macAddrLabel, ui->appNameWidget,
                         ui->appIconLabel, ui->appNameLabel, ui->hostNameWidget, ui->hostFlagLabel, ui->hostNameLabel},
                        *a, false, CAlertWindowPort::instance().alertsTabHolds(store));
}

void fillAlertDetailRows(const AlertDetailRows& ui, const AlertInfo& alert, bool paging, bool onAlertsTab)
{
    const AlertInfo* a = &alert;
    ui.learnMoreWidget->hide();
    ui.macAddrWidget->hide();
    if (paging) {
        ui.appNameWidget->hide();
        ui.hostNameWidget->hide();
    }
    // With paging the application is looked up even when hasApp() is false; the row still appears
    // only if app() succeeds.
    if (paging || a->hasApp()) {
        AppDescriptor app;
        if (a->app(app)) {
            ui.appNameWidget->show();
            ui.appIconLabel->setPixmap(appPixmap(app));
            setElidedWithTip(ui.appNameLabel, app.displayName());
        }
    }
    const auto showHost = [&](const HostDescriptor& host) {
        ui.hostNameWidget->show();
        if (paging)
            ui.hostNameLabel->setText(host.displayName());
        else
            setElidedWithTip(ui.hostNameLabel, host.displayName());
        ui.hostFlagLabel->setPixmap(hostFlagPixmap(host));
    };
    switch (a->type()) {
    case AlertInfo::NetworkAccess:
        if (const auto* p = a->networkAccessPayload())
            showHost(HostDescriptor::fromRecordAndEndpoint(p->hostname(), p->remote()));
        break;
    case AlertInfo::DnsAddrs: {
        // The link was hidden at the top, so leaving here keeps it hidden.
        if (!onAlertsTab)
            break;
        ui.learnMoreWidget->show();
        const QString text = QCoreApplication::translate(
            "Strings::Alerts", "Learn more.", "Link, moving to full DNS alert description (from graph to alerts tab)");
        ui.learnMore->setText(ui.learnMore->fontMetrics().elidedText(text, Qt::ElideRight, 150));
        break;
    }
    case AlertInfo::RemoteClients:
        if (const auto* p = a->remoteClientPayload())
            showHost(HostDescriptor::fromEndpoint(p->action().client().remote()));
        break;
    case AlertInfo::SuspiciousHosts:
        // A report without host names passes an empty one, and the endpoint is left to identify
        // the host.
        if (const auto* p = a->suspiciousHostPayload())
            showHost(
                HostDescriptor::fromNameAndEndpoint(p->hosts_size() > 0 ? p->hosts(0) : std::string(), p->remote()));
        break;
    case AlertInfo::Ipnet:
        if (const auto* p = a->networkDevicePayload()) {
            ui.macAddrWidget->show();
            ui.macAddrLabel->setText(a->deviceMac());
            // The host row is reused for the device's IP address, with the default flag since no
            // country is looked up.
            ui.hostNameWidget->show();
            ui.hostNameLabel->setText(IpAdress(p->address()).toString());
            ui.hostFlagLabel->setPixmap(defaultFlag());
        }
        break;
    default:
        break;
    }
}

bool CAlertInfoWidget::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        // Accepted and not passed on, so a click or drag on the bubble reaches neither the base
        // class nor the widget beneath it.
        e->accept();
        return true;
    default:
        return CPopupInfoBaseWidget::event(e);
    }
}

void CAlertInfoWidget::onInfoClosing()
{
    if (pausedMainWindow_) {
        // Cleared before the call, because pauseChanged is connected to close() and may lead back
        // here; a second pass then does nothing.
        pausedMainWindow_ = false;
        CAlertWindowPort::instance().setPause(false);
    }
}

void CAlertInfoWidget::gotoAlertTab()
{
    CDataProxy* store = shownDataProxy();
    CAlertWindowPort& port = CAlertWindowPort::instance();
    // Asked again at the click: the shown page may have changed since fill() offered the link. The
    // alert is looked up anew as well, and nothing happens if it is gone.
    if (!port.alertsTabHolds(store))
        return;
    if (const std::optional<AlertInfo> a = store->alerts()->alert(alertId_))
        port.showAlert(*a);
}
