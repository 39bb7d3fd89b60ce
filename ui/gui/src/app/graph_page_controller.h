#pragma once
// The graph page's controller: the time window of the main graph and the overview (interval
// buttons, range slider, pause), the side panels of apps and traffic types, and what the
// mini viewer is told. It drives the widgets of the main window's form; its state is the
// local connection's, while the graphs and the panels show the active connection's store.
#include <shell/formatting.h>

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <ctime>

class CConnectionController;
class CDataProxy;
class QPushButton;

namespace Ui {
class Zorvane;
}

class CGraphPageController : public QObject {
    Q_OBJECT
public:
    // The form outlives the controller (both belong to the main window).
    CGraphPageController(Ui::Zorvane* form, QObject* parent);

    void applyTexts();
    // A new local connection (or none) and the active one, whose store the graphs show
    // (null: the local one's).
    void setConnection(CConnectionController* local, CConnectionController* active = nullptr);
    // The window and its slider again from the connection's stored state.
    void refresh();
    // The second's tick while the graph page is shown.
    void secondTick();

    int currentGraphInterval() const;
    void setGraphInterval(int seconds);
    // The window again up to now less two seconds; a re-ranging step (onFrame) takes it to the
    // last frame of the grid the graphs move on, never back.
    void updateGraphBounds(bool resetSpan, bool keepStored, CConnectionController* c, bool onFrame = false);
    void updateMonitorPanels();
    // Milliseconds until the next re-ranging changes what either graph shows: one of them
    // moves on by a whole pixel, or the window slides on by a whole second (its new data).
    int msToNextStep() const;
    std::int64_t graphStartMs() const { return graphStartMs_; }
    std::int64_t graphEndMs() const { return graphEndMs_; }
    // The store the graphs and the panels show.
    CDataProxy* shownProxy() const;

signals:
    void pauseChanged(bool pause);
    // The graph's time window moved: the mini viewer follows (c null: the local connection).
    void miniViewerIntervalChanged(ZV::Gui::Common::TimeInterval interval, CConnectionController* c);
    void miniViewerBoundsChanged(time_t start, time_t end, CConnectionController* c);

public slots:
    void monitorIntervalChanged(CConnectionController* c = nullptr);
    void monitorAllGraphIntervalChanged(time_t from, time_t to, ushort startMSecs, ushort endMSecs);
    void monitorAllLowerBoundChanged(int lower);
    void monitorAllUpperBoundChanged(int upper);
    void updateCurrentAppTraff();
    void updateAppTraffPanel();
    void pause();
    void unPause();
    void setPause(bool pause);
    void shareSnapshot();
    void updateMiniViewer(CConnectionController* c);
    void updateMiniViewer(ZV::Gui::Common::TimeInterval i, CConnectionController* c = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void mainGraphSelectionChanged(bool selecting);
    void miniViewerLowerBoundChanged(int v);
    void miniViewerUpperBoundChanged(int v);
    void miniViewerUpdateBounds(time_t start, time_t end);

private:
    QPushButton* intervalButton(int seconds) const;

    Ui::Zorvane* ui;
    // The connection whose store the graphs and the panels show.
    QPointer<CConnectionController> connection_;
    QPointer<CConnectionController> shown_;
    bool graphSelecting_ = false;
    bool pausedBySelection_ = false;
    std::int64_t graphStartMs_ = 0;
    std::int64_t graphEndMs_ = 0;
    std::int32_t selectedAppId_ = -1;
    std::int32_t selectedTrafficType_ = -1;
};
