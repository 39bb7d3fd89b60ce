#include "main_window.h"
#include "ui_main_window.h"

#include "graph_page_controller.h"
#include "main_tab_bar.h"
#include "remote_tabs.h"
#include "startup_animation.h"
#include "window_visibility_watch.h"

#include <alert_tray_notify.h>
#include <connection_controller.h>
#include <connection_state_controller.h>
#include <data_proxy.h>

#include <controls/graph_source_proxy.h>
#include <controls/gui_state.h>
#include <controls/local_data_proxy.h>
#include <controls/pixmap_utils.h>
#include <controls/popup_info_base.h>
#include <controls/tab_bar_buttons.h>
#include <shell/language_fonts.h>
#include <shell/root_gui_manager.h>
#include <shell/skin_info.h>
#include <shell/style_sheets.h>
#include <views/alerts/alert_window_port.h>
#include <views/alerts/alerts_page.h>
#include <views/info/app_alerts.h>
#include <views/firewall/firewall_page.h>
#include <views/info/app_info_popup.h>
#include <views/network/network_page.h>
#include <views/traffic/graph_page_views.h>
#include <views/usage/usage_page.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QKeyEvent>
#include <QShortcut>
#include <QStackedWidget>
#include <QWindowStateChangeEvent>

namespace gs = ZV::Gui::Settings;

namespace {

Zorvane* g_instance = nullptr;

}  // namespace

Zorvane* Zorvane::instance() { return g_instance; }

Zorvane::Zorvane(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags), ui(std::make_unique<Ui::Zorvane>())
{
    g_instance = this;
    buildForm();
    graphPage_ = new CGraphPageController(ui.get(), this);
    QObject::connect(graphPage_, &CGraphPageController::miniViewerIntervalChanged, this,
                     &Zorvane::miniViewerIntervalChanged);
    QObject::connect(graphPage_, &CGraphPageController::miniViewerBoundsChanged, this,
                     &Zorvane::miniViewerBoundsChanged);
    tabBar_ = std::make_unique<CMainTabBar>(ui.get(), this);
    tabBar_->applyTexts();
    graphPage_->applyTexts();
    // The overlay over the pages that says what the local connection is doing.
    connectionState_ = new ConnectionStateController(ui->mainBorderWidget, ui->mainStackedWidget);
    QObject::connect(&CAlertTrayNotifyClicks::instance(), &CAlertTrayNotifyClicks::clicked, this,
                     &Zorvane::showForTrayNotify);
    QObject::connect(&CAlertTrayNotifyClicks::instance(), &CAlertTrayNotifyClicks::settingsRequested, this,
                     &Zorvane::showForTrayNotifySettings);
    // The alert pop-ups pause the graph while open and open their alert on the alerts page.
    CAlertWindowPort& port = CAlertWindowPort::instance();
    QObject::connect(&port, &CAlertWindowPort::pauseRequested, graphPage_, &CGraphPageController::setPause);
    QObject::connect(graphPage_, &CGraphPageController::pauseChanged, &port, &CAlertWindowPort::pauseChanged);
    QObject::connect(&port, &CAlertWindowPort::alertRequested, this, &Zorvane::showForTrayNotify);

    if (window() != this)
        window()->installEventFilter(this);
    visibility_ = new CWindowVisibilityWatch(this);
    visibility_->setObjectName(QStringLiteral("windowVisibilityWatch"));
    // Covered: the next step stops the timer. Shown again: the graphs catch up at once.
    QObject::connect(visibility_, &CWindowVisibilityWatch::obscuredChanged, this, &Zorvane::reRange);
    // Bubbles without a parent close when the window they belong to moves or resizes.
    CPopupInfoBaseWidget::setMainWindow(window());
    QObject::connect(&CInfoAlertRequests::instance(), &CInfoAlertRequests::selectAlert, this, &Zorvane::selectAlert);

    QObject::connect(ui->mainStackedWidget, &QStackedWidget::currentChanged, this, &Zorvane::setActiveView);
    // The pop-ups read the store of the page they were opened from: only the graph page
    // follows the active connection.
    setShownDataProxyProvider([this]() -> CDataProxy* {
        if (ui->mainStackedWidget->currentWidget() == ui->monitorPage)
            return graphPage_->shownProxy();
        return localConnection_ ? localConnection_->dataProxy() : nullptr;
    });
    reset();

    CRootGUIManager& root = CRootGUIManager::instance();
    // The animation timer is re-armed at each step for the graphs' next move (see reRange):
    // precise, so that it does not come before the move.
    root.animationTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&root.animationTimer, &QTimer::timeout, this, &Zorvane::onTimer);
    QObject::connect(graphPage_, &CGraphPageController::pauseChanged, this, &Zorvane::reRange);
    QObject::connect(&root.secondTimer, &QTimer::timeout, this, &Zorvane::onTimer);
    QObject::connect(&CSkinInfo::instance(), &CSkinInfo::skinUpdated, this, &Zorvane::skinUpdated);
    ui->monitorAllTrafficView->update();
    ui->monitorAllBoundsView->update();

    auto* next = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Tab")), this);
    next->setContext(Qt::WindowShortcut);
    QObject::connect(next, &QShortcut::activated, tabBar_.get(), &CMainTabBar::showNextTab);
    auto* prev = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Tab")), this);
    prev->setContext(Qt::WindowShortcut);
    QObject::connect(prev, &QShortcut::activated, tabBar_.get(), &CMainTabBar::showPreviousTab);

    startupAnimation_ = new CStartupAnimationController(this, ui->mainStackedWidget);
    QObject::connect(startupAnimation_.data(), &CStartupAnimationController::animationFinished, this,
                     &Zorvane::startupAnimationFinished);

    tabBar_->setupCustomizers();

    QObject::connect(&root, &CRootGUIManager::activeConnectionChanged, this, &Zorvane::reset);
    QObject::connect(&root, &CRootGUIManager::resetNeeded, this, &Zorvane::reset);
    closeInfoPopupsOnReset(root);
    // The local connection is made on the first pass of the event loop.
    QObject::connect(&root, &CRootGUIManager::localConnectionAdded, this, &Zorvane::reset);
}

Zorvane::~Zorvane()
{
    setLocalGraphSourceProvider({});
    setShownDataProxyProvider({});
    tabBar_.reset();
    if (g_instance == this)
        g_instance = nullptr;
}

CStartupAnimationController* Zorvane::startupAnimation() const { return startupAnimation_.data(); }

void Zorvane::buildForm()
{
    ui->setupUi(this);
    // The badge's face and the slider's own highlight, set before the style sheets: a sheet's
    // polish keeps the font and palette it finds and puts them back at every later polish.
    QFont badgeFont(QString::fromLatin1(uiSecondFamily));
    badgeFont.setPointSize(7);
    ui->alertCountLabel->setFont(badgeFont);
    QPalette sp = ui->boundsSlider->palette();
    sp.setBrush(QPalette::Active, QPalette::Highlight, QColor(52, 255, 249, 0));
    sp.setBrush(QPalette::Inactive, QPalette::Highlight, QColor(52, 255, 249, 0));
    sp.setBrush(QPalette::Disabled, QPalette::Highlight, QColor(51, 153, 255));
    ui->boundsSlider->setPalette(sp);
    // The sheets each widget of the form carries.
    for (QWidget* w : std::initializer_list<QWidget*>{
             ui->tabBarWidget, ui->alertCountLabel, ui->tabBarSpacerWidget, ui->mainBorderWidget, ui->monitorPage,
             ui->monitorButtons, ui->monitorAllTrafficViewHeaderWidget, ui->monitorGraphNameLabel, ui->unhideAllButton,
             ui->shareButton, ui->pauseButton, ui->monitorAllBounds})
        w->setStyleSheet(appStyleSheet(("main_window." + w->objectName().toLatin1()).constData()));

    // What a form does not hold: the tab icons drawn for every mode, and the pages
    // made by name.
    ui->firewallButton->setIcon(iconForAllModes(QPixmap(QStringLiteral(":/FirewallTab/blocked.png"))));
    ui->usageButton->setIcon(iconForAllModes(QPixmap(QStringLiteral(":/UsageTab/tab_icon.png"))));
    ui->networkButton->setIcon(iconForAllModes(QPixmap(QStringLiteral(":/NetworkTab/networktab_ico.png"))));
    ui->alertsButton->setIcon(iconForAllModes(QPixmap(QStringLiteral(":/AlertsTab/tab_icon.png"))));
    firewallPage = new CFirewallPage;
    firewallPage->setObjectName(QStringLiteral("firewallPage"));
    usagePage = new CUsagePage;
    usagePage->setObjectName(QStringLiteral("usagePage"));
    QObject::connect(usagePage, &CUsagePage::settingsRequested, this, &Zorvane::settingsRequested);
    networkPage = new CNetworkPage;
    networkPage->setObjectName(QStringLiteral("networkPage"));
    alertsPage = new CAlertsPage;
    alertsPage->setObjectName(QStringLiteral("alertsPage"));
    ui->mainStackedWidget->addWidget(firewallPage);
    ui->mainStackedWidget->addWidget(usagePage);
    ui->mainStackedWidget->addWidget(networkPage);
    ui->mainStackedWidget->addWidget(alertsPage);
    ui->monitorButton->setButtonText(QCoreApplication::translate("Zorvane", "Graph"));

    for (QPushButton* b : {static_cast<QPushButton*>(ui->monitorButton), static_cast<QPushButton*>(ui->firewallButton),
                           static_cast<QPushButton*>(ui->usageButton), static_cast<QPushButton*>(ui->networkButton),
                           static_cast<QPushButton*>(ui->alertsButton)})
        QObject::connect(b, &QPushButton::toggled, this, &Zorvane::updateCurrentMainPage);
}

bool Zorvane::isOverTabBarSpace(const QPoint& globalPos) const
{
    const QRect r(ui->tabBarSpacerWidget->mapToGlobal(QPoint(0, 0)), ui->tabBarSpacerWidget->size());
    return r.contains(globalPos);
}

bool Zorvane::isTabBarBackground(const QWidget* w) const
{
    return w == ui->tabBarSpacerWidget || w == ui->tabBarWidget;
}

void Zorvane::reset()
{
    localConnection_ = CRootGUIManager::instance().localConnection();
    graphPage_->setConnection(localConnection_, CRootGUIManager::instance().activeConnection());
    CDataProxy* d = localConnection_ ? localConnection_->dataProxy() : nullptr;
    if (!graphSource_ || graphSource_->proxy() != d) {
        auto source = d ? std::make_unique<CDataProxyGraphSource>(d) : nullptr;
        const CGraphSource* shown = source.get();
        setLocalGraphSourceProvider([shown] { return shown; });
        graphSource_ = std::move(source);
    }
    firewallPage->setDataProxy(d);
    usagePage->setDataProxy(d);
    alertsPage->setDataProxy(d);
    networkPage->setDataProxy(d);
    if (localConnection_) {
        const int view = int(localConnection_->serverSettings()->active_view());
        if (view >= 0 && view <= 4)
            ui->mainStackedWidget->setCurrentIndex(view);
    }
    tabBar_->setConnection(localConnection_);
    graphPage_->refresh();
    tabBar_->updateAlertCountLabel();
    tabBar_->updateFirewallTabIcon();
    tabBar_->updateAlertsTabIcon();
    if (connectionState_)
        connectionState_->setConnectionController(localConnection_);
}

void Zorvane::updateCurrentMainPage()
{
    CPopupInfoBaseWidget::closeCurrentPopup(true);
    QWidget* page = ui->monitorPage;
    if (ui->firewallButton->isChecked()) {
        page = firewallPage;
        if (ui->mainStackedWidget->currentWidget() != page) {
            firewallPage->updateFirewallState();
            firewallPage->checkAppsInactivity();
            firewallPage->updateMenuIcons();
        }
    } else if (ui->usageButton->isChecked()) {
        page = usagePage;
        if (ui->mainStackedWidget->currentWidget() != page)
            usagePage->updateAll();
    } else if (ui->networkButton->isChecked())
        page = networkPage;
    else if (ui->alertsButton->isChecked()) {
        page = alertsPage;
        updateAlertsPage();
    }
    if (ui->mainStackedWidget->currentWidget() != page) {
        ui->mainStackedWidget->setCurrentWidget(page);
        CPopupInfoBaseWidget::closeCurrentPopup(false);
    }
}

void Zorvane::setActiveView()
{
    const int index = ui->mainStackedWidget->currentIndex();
    QAbstractButton* buttons[] = {ui->monitorButton, ui->firewallButton, ui->usageButton, ui->networkButton,
                                  ui->alertsButton};
    if (index >= 0 && index < 5 && !buttons[index]->isChecked())
        buttons[index]->setChecked(true);
    if (localConnection_ && index >= 0 && index < 5)
        localConnection_->serverSettings()->set_active_view(gs::ViewKind(index));
    if (index == 0)
        reRange();
}

void Zorvane::onTimer()
{
    QWidget* current = ui->mainStackedWidget->currentWidget();
    QObject* s = sender();
    CRootGUIManager& root = CRootGUIManager::instance();
    CDataProxy* d = localConnection_ ? localConnection_->dataProxy() : nullptr;
    if (s == &root.secondTimer) {
        if (current == ui->monitorPage) {
            graphPage_->secondTick();
            // The steps stopped while the page was away: whatever brought it back, they go on.
            if (!root.animationTimer.isActive())
                reRange();
        }
        if (current == alertsPage)
            updateAlertsPage();
        // The usage lists stay as they are while an information pop-up shows one of their rows.
        if (current == usagePage && !CGuiState::instance().popupShown)
            usagePage->updateAll();
        // The firewall page follows the service whichever page is on show, before the
        // commit sends what it recorded.
        firewallPage->updateFirewallState();
        firewallPage->updateBlockedApps();
        if (current == firewallPage)
            firewallPage->updateMenuIcons();
        if (current != firewallPage)
            tabBar_->updateFirewallTabIcon();
        networkPage->updateDevices();
        if (d) {
            d->commitChanges();
            tabBar_->updateAlertCountLabel();
            tabBar_->updateAlertsTabIcon();
        }
        return;
    }
    if (s == &root.animationTimer || s == nullptr)
        reRange();
}

void Zorvane::reRange()
{
    // The next step comes with the frame in which a graph next moves, not every 30 ms whatever
    // the graphs' pixel rate; none while the graph page is not on show or the window is covered
    // (showing the page, the window, or the window restored or uncovered steps at once).
    QWidget* top = window();
    QTimer& timer = CRootGUIManager::instance().animationTimer;
    if (ui->mainStackedWidget->currentWidget() != ui->monitorPage || top->isMinimized() || top->isHidden() ||
        (visibility_ && visibility_->isObscured())) {
        timer.stop();
        return;
    }
    graphPage_->updateGraphBounds(false, false, nullptr, true);
    timer.start(graphPage_->msToNextStep());
}

void Zorvane::updateAlertsPage()
{
    alertsPage->refresh();
    tabBar_->updateAlertCountLabel();
    tabBar_->updateAlertsTabIcon();
}

void Zorvane::skinUpdated()
{
    ui->monitorAllTrafficView->update();
    ui->monitorAllBoundsView->update();
}

void Zorvane::selectAlert(const AlertInfo& ai)
{
    // The alerts tab lists the local store's alerts only, where another server's id names
    // another alert or none: that server's alert leads to its own tab's graph page, the one
    // page that shows its data.
    if (!CAlertWindowPort::instance().alertsTabHolds(ai.dataProxy())) {
        emit serverTabRequested(ai.dataProxy());
        ui->monitorButton->click();
        return;
    }
    ui->alertsButton->click();
    alertsPage->selectAlert(ai);
}

void Zorvane::showForTrayNotify(const AlertInfo& ai)
{
    selectAlert(ai);
    QWidget* top = window();
    top->activateWindow();
    if (top->windowState() & Qt::WindowMaximized)
        top->showMaximized();
    else
        top->showNormal();
}

void Zorvane::showForTrayNotifySettings(AlertInfo::AlertType_e type) { emit settingsRequested(type); }

void Zorvane::showRemoteClientSettings() { emit remoteClientSettingsRequested(); }

bool Zorvane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window()) {
        if (event->type() == QEvent::WindowStateChange) {
            auto* e = static_cast<QWindowStateChangeEvent*>(event);
            // Restored (a maximised window too): the graphs step again at once.
            if ((e->oldState() & Qt::WindowMinimized) && !window()->isMinimized())
                reRange();
            if (e->oldState() == Qt::WindowMinimized) {
                onTimer();
                const QRect desk = QApplication::desktop()->geometry();
                QWidget* frame = parentWidget();
                if (frame) {
                    const QRect g = frame->geometry();
                    if (g.left() >= desk.right() || g.right() < desk.left())
                        frame->move(desk.center() - QPoint(g.width() / 2, g.height() / 2));
                }
            }
        } else if (event->type() == QEvent::Show) {
            // Its X window exists from the first show on (and may be another after a hide).
            visibility_->watch(window()->winId());
            onTimer();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Zorvane::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape)
        return;
    QWidget::keyPressEvent(event);
}

void Zorvane::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }

void Zorvane::closeEvent(QCloseEvent* event)
{
    event->ignore();
    hide();
}
