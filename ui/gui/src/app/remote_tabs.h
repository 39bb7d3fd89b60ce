#pragma once
// The state picture of one connection (normal, offline, heavy traffic, incognito overlay),
// the connection tabs of the main frame, and the Graph tab that shows the active
// connection's state while only one connection exists.
#include <controls/elided_label.h>
#include <connection_controller.h>
#include <controls/graph_source.h>
#include <controls/mini_traffic_graph.h>
#include <controls/state_pixmap.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStateMachine>

#include <array>
#include <ctime>

class CConnectionController;
class CRootConnection;

class CRemoteStatePixmap : public CStatePixmap {
    Q_OBJECT
public:
    // Traffic above this many bytes a second (both directions, 5-second average) is heavy.
    static constexpr std::uint64_t heavyThreshold = 78643200;

    explicit CRemoteStatePixmap(CConnectionController* connection);
    ~CRemoteStatePixmap() override;

    void setConnection(CConnectionController* connection);
    CConnectionController* connection() const { return m_connection; }
    // normal, offline, heavy traffic, incognito
    void setStatePixmaps(const std::array<QPixmap, 4>& pictures);
    bool isHeavy() const { return m_heavy; }

public slots:
    void updateState();

private:
    QPixmap m_normal;
    QPixmap m_offline;
    QPixmap m_heavyPicture;
    QPixmap m_incognito;
    QPointer<CConnectionController> m_connection;
    time_t m_heavySince = 0;
    bool m_heavy = false;
};

class CRemoteTabWidget : public QWidget {
    Q_OBJECT
public:
    CRemoteTabWidget(CConnectionController* connection, QWidget* parent);
    ~CRemoteTabWidget() override;

    CConnectionController* connection() const { return m_connection; }
    // The root manager's handle of the same connection (for the active-connection choice).
    void setRootConnection(CRootConnection* c) { m_root = c; }
    CRootConnection* rootConnection() const { return m_root; }
    void setHostName(const QString& name);
    CRemoteStatePixmap& statePixmap() { return m_state; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private slots:
    void skinUpdated();

private:
    QPixmap m_graphBackground;
    QPixmap m_graphBorder;
    CElidedLabel* hostLabel;
    QLabel* iconLabel;
    QPointer<CConnectionController> m_connection;
    CRootConnection* m_root = nullptr;
    CRemoteStatePixmap m_state;
    CMiniTrafficGraph m_graph;
};

class CMonitorAnimatedButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(int transitionPos READ transitionPos WRITE setTransitionPos)
public:
    explicit CMonitorAnimatedButton(QWidget* parent = nullptr);
    ~CMonitorAnimatedButton() override;

    void setButtonText(const QString& text);
    int transitionPos() const { return m_transitionPos; }
    void setTransitionPos(int v)
    {
        m_transitionPos = v;
        update();
    }
    CRemoteStatePixmap& statePixmap() { return m_state; }

signals:
    void singleMode();
    void multiMode();

private slots:
    void switchMode(bool isSingleMode);
    void activeConnectionChanged(CRootConnection* oldCc, CRootConnection* newCc);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CRemoteStatePixmap m_state;
    QPixmap m_tabIcon;
    QStateMachine m_machine;
    int m_textWidth = 0;
    int m_transitionPos = 0;
};
