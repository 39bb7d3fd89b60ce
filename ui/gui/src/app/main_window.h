#pragma once
// The main window inside the frame: its form (main_window.ui) holds the tab bar over the page
// stack; the tab bar's and the graph page's controllers do their parts, the window routes the
// ticks and the connection to them. It always shows the local connection's data.
#include <shell/formatting.h>
#include <alert_info.h>
#include <connection_controller.h>
#include <connection_state_controller.h>

#include <QPointer>
#include <QSharedPointer>
#include <QWidget>

#include <memory>

class CConnectionController;
class CDataProxy;
class CGraphPageController;
class CMainTabBar;
class CStartupAnimationController;
class CWindowVisibilityWatch;

namespace Ui {
class Zorvane;
}

class CUsagePage;
class CAlertsPage;
class CNetworkPage;
class CFirewallPage;
class CDataProxyGraphSource;

class Zorvane : public QWidget {
    Q_OBJECT
public:
    explicit Zorvane(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~Zorvane() override;

    static Zorvane* instance();
    bool isOverTabBarSpace(const QPoint& globalPos) const;
    // The tab bar's own background (a press there drags the window).
    bool isTabBarBackground(const QWidget* w) const;

    // The graph page's time window, panels and pause.
    CGraphPageController* graphPage() const { return graphPage_; }
    CAlertsPage* alerts() const { return alertsPage; }
    CMainTabBar* tabBar() const { return tabBar_.get(); }
    CStartupAnimationController* startupAnimation() const;
    ConnectionStateController* connectionState() const { return connectionState_; }

signals:
    void startupAnimationFinished();
    // Asks the frame for the settings dialog (at an alert kind's page, or the remote clients').
    void settingsRequested(AlertInfo::AlertType_e type);
    void remoteClientSettingsRequested();
    // Asks the frame for the tab of the server whose store that is (an alert of another
    // server than the local one was asked for).
    void serverTabRequested(const CDataProxy* store);
    // The graph's time window moved: the mini viewer follows (c null: the local connection).
    void miniViewerIntervalChanged(ZV::Gui::Common::TimeInterval interval, CConnectionController* c);
    void miniViewerBoundsChanged(time_t start, time_t end, CConnectionController* c);

public slots:
    void updateCurrentMainPage();
    void selectAlert(const AlertInfo& ai);
    void showForTrayNotify(const AlertInfo& ai);
    void showForTrayNotifySettings(AlertInfo::AlertType_e type);
    void showRemoteClientSettings();
    void setActiveView();

private slots:
    void reset();
    void onTimer();
    void skinUpdated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    void updateAlertsPage();
    void reRange();

private:
    // The form (main_window.ui), by the object names the style sheets and tests select.
    std::unique_ptr<Ui::Zorvane> ui;
    CFirewallPage* firewallPage = nullptr;
    CUsagePage* usagePage = nullptr;
    CNetworkPage* networkPage = nullptr;
    CAlertsPage* alertsPage = nullptr;
    QPointer<CConnectionController> localConnection_;
    QPointer<CStartupAnimationController> startupAnimation_;
    QPointer<ConnectionStateController> connectionState_;
    CGraphPageController* graphPage_ = nullptr;
    std::unique_ptr<CMainTabBar> tabBar_;
    // What the tables' traffic cells draw from: the local connection's store.
    std::unique_ptr<CDataProxyGraphSource> graphSource_;
    // Whether the window is fully covered by others (X only): the graphs stop stepping then.
    CWindowVisibilityWatch* visibility_ = nullptr;
};
