/*
 * Declares a tab widget bound to one controller for its lifetime and a button that follows
 * whichever connection is active. Each has its own state picture, open to callers through
 * statePixmap(). The button exposes its animation position as a Qt property, because the state
 * machine reads and writes it by name.
 */
#pragma once
// The connection tabs of the main frame, with each connection's state picture, and the Graph
// tab that shows the active connection's state while only one connection exists.
#include <controls/elided_label.h>
#include <connection_controller.h>
#include <controls/graph_source.h>
#include <controls/mini_traffic_graph.h>
#include <controls/remote_state_pixmap.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStateMachine>

#include <array>
#include <ctime>

class CConnectionController;

class CRemoteTabWidget : public QWidget {
    Q_OBJECT
public:
    CRemoteTabWidget(CConnectionController* connection, QWidget* parent);
    ~CRemoteTabWidget() override;

    // Returns null once the controller has been deleted, even if the tab was built with one.
    CConnectionController* connection() const { return connection_; }
    // The root manager's handle of the same connection (for the active-connection choice).
    void setHostName(const QString& name);
    CRemoteStatePixmap& statePixmap() { return state_; }
    const CMiniTrafficGraph& miniGraph() const { return graph_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private slots:
    void skinUpdated();

private:
    QPixmap graphBackground;
    QPixmap graphBorder;
    CElidedLabel* hostLabel;
    QLabel* iconLabel;
    // Guarded, not owning: the tab neither deletes the controller nor keeps it alive.
    QPointer<CConnectionController> connection_;
    CRemoteStatePixmap state_;
    CMiniTrafficGraph graph_;
};

class CMonitorAnimatedButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(int transitionPos READ transitionPos WRITE setTransitionPos)
public:
    explicit CMonitorAnimatedButton(QWidget* parent = nullptr);
    ~CMonitorAnimatedButton() override;

    void setButtonText(const QString& text);
    int transitionPos() const { return transitionPos_; }
    // Called by name through the property system for each animation step; the update() is what
    // makes the step visible.
    void setTransitionPos(int v)
    {
        transitionPos_ = v;
        update();
    }
    CRemoteStatePixmap& statePixmap() { return state_; }

signals:
    // These double as the triggers of the machine's transitions, so emitting one starts the change
    // of look.
    void singleMode();
    void multiMode();

private slots:
    void switchMode(bool isSingleMode);
    void activeConnectionChanged(CConnectionController* oldCc, CConnectionController* newCc);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CRemoteStatePixmap state_;
    QPixmap tabIcon;
    // Parent of both states; the animations are children of the button instead.
    QStateMachine machine_;
    // Width of the text plus 16 pixels of room, written by setButtonText() and read when painting.
    int textWidth = 0;
    // Runs from 0, single mode with the state picture alone, to 255, multiple mode with the tab
    // icon alone.
    int transitionPos_ = 0;
};
