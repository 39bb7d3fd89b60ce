#pragma once
// The "Usage" tab: how much the computer exchanged in a chosen window, as a ring with totals and
// as ranked lists by application, host and traffic type, over an overview strip whose span
// slider chooses the window. A mode switch opens a left panel that lists applications or
// traffic types; choosing one filters the rest to it. The page reads the local server's store
// and never waits on it: the lists and the ring compute in tasks, the main window's one-second
// tick repeats what a running task dropped. It keeps none of its choices across starts.
#include "stat_item_list_model.h"
#include "traff_stat_models.h"

#include <alert_info.h>
#include <controls/shadowless_menu.h>
#include <traffic_history.h>

#include <QDateTime>
#include <QWidget>

#include <ctime>
#include <memory>

class CDataProxy;
class QAbstractButton;
class QAction;
class QPushButton;

namespace Ui {
class CUsagePage;
}

class CUsagePage : public QWidget {
    Q_OBJECT
public:
    explicit CUsagePage(QWidget* parent = nullptr);
    ~CUsagePage() override;

    void updateAll();
    void setDataProxy(CDataProxy* proxy);

    // The page's current filter (locality as chosen; the rest as the last update set it).
    const CTrafficHistory::Filter& filter() const { return filter_; }
    CAppsTraffStatModel& appsModel() { return apps_; }
    CHostsTraffStatModel& hostsModel() { return hosts_; }
    CProtosTraffStatModel& protosModel() { return protos_; }
    CShadowlessMenu& optionsMenu() { return menu_; }

signals:
    // "Usage Alerts": the settings dialog at the traffic limit alert, for the active connection.
    void settingsRequested(AlertInfo::AlertType_e type);

private:
    void initTexts();
    void createOptionsMenu();
    void onModeToggled();
    void onIntervalClicked();
    void onSpanChanged();
    void onStartTimeChanged(time_t t);
    void onEndTimeChanged(time_t t);
    void selectIntervalForStart(const QDateTime& start);
    void updateInterval();
    void updateLeftList();
    void updateStatistics();
    void onDirectionChosen(int v);
    void onLocalityChosen(int v);
    void onOptionsMenuAboutToShow();
    void openUsageAlertSettings();
    void showAppsInfo(const QVariant& data, QRect showNear, QRect hotRect, bool forceShow);
    void showHostsInfo(const QVariant& data, QRect showNear, QRect hotRect, bool forceShow);
    bool leftPanelShown() const;

    std::unique_ptr<Ui::CUsagePage> ui;
    CShadowlessMenu menu_;
    QAction* bothDirectionsAction = nullptr;
    QAction* incomingAction = nullptr;
    QAction* outgoingAction = nullptr;
    QAction* usageAlertsAction = nullptr;
    QAction* bothLocalitiesAction = nullptr;
    QAction* externalAction = nullptr;
    QAction* localAction = nullptr;
    CTrafficHistory::Filter filter_{-1, -1, 3};
    CAppsTraffStatModel apps_;
    CHostsTraffStatModel hosts_;
    CProtosTraffStatModel protos_;
    CStatItemListModel leftModel_;
};

// Sets the text, shortened in the middle to the button's widest size less `padding` when it
// does not fit, and the width that suits it; the full text as tool tip when shortened.
void fitButtonTextWithToolTip(QPushButton* button, const QString& text, int padding);
