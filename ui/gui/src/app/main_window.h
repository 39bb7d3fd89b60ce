#pragma once
// The main window inside the frame: the page tabs, the page stack and the graph page's
// time window (interval, span, pause). It always shows the local connection's data.
#include <shell/formatting.h>
#include <alert_info.h>
#include <connection_controller.h>
#include <connection_state_controller.h>


#include <QPointer>
#include <QSharedPointer>
#include <QWidget>

#include <memory>
#include <vector>

#include <cstdint>
#include <ctime>

class CConnectionController;
class CStartupAnimationController;

class CMonitorAnimatedButton;
class CTabBarButton;
class CElidedLabel;
class CPauseButton;
class ZVLabel;
class QButtonGroup;
class QLabel;
class QPushButton;
class QSplitter;
class QStackedWidget;
class TrafficView;
class MainTrafficView;
class BoundsView;
class CBoundsSpanSlider;
class CAppPanel;
class CTraffPanel;
class CPlaceholderPage;
struct PushButtonCustomizer;


class Zorvane : public QWidget {
    Q_OBJECT
public:
    explicit Zorvane(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~Zorvane() override;

    static Zorvane* instance();
    bool isOverTabBarSpace(const QPoint& globalPos) const;

    int currentGraphInterval() const;
    void setGraphInterval(int seconds);
    void updateGraphBounds(bool resetSpan, bool keepStored, CConnectionController* c);
    void updateMonitorPanels();
    std::int64_t graphStartMs() const { return graphStartMs_; }
    std::int64_t graphEndMs() const { return graphEndMs_; }
    CStartupAnimationController* startupAnimation() const;
    ConnectionStateController* connectionState() const { return connectionState_; }

signals:
    void pauseChanged(bool pause);
    void startupAnimationFinished();
    // Asks the frame for the settings dialog (at an alert kind's page, or the remote clients').
    void settingsRequested(AlertInfo::AlertType_e type);
    void remoteClientSettingsRequested();
    // The graph's time window moved: the mini viewer follows (c null: the local connection).
    void miniViewerIntervalChanged(ZV::Gui::Common::TimeInterval interval, CConnectionController* c);
    void miniViewerBoundsChanged(time_t start, time_t end, CConnectionController* c);

public slots:
    void monitorIntervalChanged(CConnectionController* c = nullptr);
    void monitorAllGraphIntervalChanged(time_t from, time_t to, ushort startMSecs, ushort endMSecs);
    void monitorAllLowerBoundChanged(int lower);
    void monitorAllUpperBoundChanged(int upper);
    void showNextTab();
    void showPreviousTab();
    void updateCurrentAppTraff();
    void updateAppTraffPanel();
    void updateCurrentMainPage();
    void selectAlert(AlertInfo ai);
    void pause();
    void unPause();
    void setPause(bool pause);
    void showForTrayNotify(AlertInfo ai);
    void showForTrayNotifySettings(AlertInfo::AlertType_e type);
    void showRemoteClientSettings();
    void shareSnapshot();
    void setActiveView();
    void updateMiniViewer(CConnectionController* c);
    void updateMiniViewer(ZV::Gui::Common::TimeInterval i, CConnectionController* c = nullptr);

private slots:
    void reset();
    void mainGraphSelectionChanged(bool selecting);
    void onTimer();
    void skinUpdated();
    void goToFacebook();
    void goToTwitter();
    void miniViewerLowerBoundChanged(int v);
    void miniViewerUpperBoundChanged(int v);
    void miniViewerUpdateBounds(time_t start, time_t end);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUi();
    void retranslateUi();
    void applyTabTexts();
    void setupTabButtonCustomizers();
    void updateAlertCountLabel();
    void updateAlertsTabIcon();
    void updateFirewallTabIcon();
    void updateAlertsPage();
    QPushButton* intervalButton(int seconds) const;

public:
    // The form, by the object names the style sheets select.
    QWidget* tabBarWidget;
    CMonitorAnimatedButton* monitorButton;
    CTabBarButton* firewallButton;
    CTabBarButton* usageButton;
    CTabBarButton* networkButton;
    CTabBarButton* alertsButton;
    ZVLabel* alertCountLabel;
    QWidget* tabBarSpacerWidget;
    QPushButton* twitterLinkButton;
    QPushButton* facebookLinkButton;
    QWidget* mainBorderWidget;
    QStackedWidget* mainStackedWidget;
    QWidget* monitorPage;
    QWidget* monitorButtons;
    QWidget* monitorModeButtons;
    QPushButton* monitorAllButton;
    QPushButton* monitorAppsButton;
    QPushButton* monitorTrafficButton;
    QWidget* monitorIntervalButtons;
    QPushButton* monitorUnlimitedButton;
    QPushButton* monitorYearButton;
    QPushButton* monitor6MonthsButton;
    QPushButton* monitorMonthButton;
    QPushButton* monitorWeekButton;
    QPushButton* monitorDayButton;
    QPushButton* monitor3HoursButton;
    QPushButton* monitor5MinutesButton;
    QWidget* trafficInfoContainer;
    QSplitter* monitorSplitter;
    QWidget* monitorAppTraffPanel;
    CAppPanel* monitorAppPanel;
    CTraffPanel* monitorTraffPanel;
    MainTrafficView* monitorAllTrafficView;
    QWidget* monitorAllTrafficViewHeaderWidget;
    QLabel* monitorGraphIconLabel;
    CElidedLabel* monitorGraphNameLabel;
    QWidget* buttonsWidget;
    QPushButton* unhideAllButton;
    QPushButton* shareButton;
    CPauseButton* pauseButton;
    QWidget* monitorAllBounds;
    BoundsView* monitorAllBoundsView;
    CBoundsSpanSlider* boundsSlider;
    CPlaceholderPage* firewallPage;
    CPlaceholderPage* usagePage;
    CPlaceholderPage* networkPage;
    CPlaceholderPage* alertsPage;
    QButtonGroup* buttonGroup;

private:
    QPointer<CConnectionController> localConnection_;
    QPointer<CStartupAnimationController> startupAnimation_;
    QPointer<ConnectionStateController> connectionState_;
    bool graphSelecting_ = false;
    bool pausedBySelection_ = false;
    std::int64_t graphStartMs_ = 0;
    std::int64_t graphEndMs_ = 0;
    std::int32_t selectedAppId_ = -1;
    std::int32_t selectedTrafficType_ = -1;
    // The tab buttons' painters, in force for the buttons' lifetime.
    std::vector<std::unique_ptr<PushButtonCustomizer>> customizers;
};
