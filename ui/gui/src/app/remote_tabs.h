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

class CRemoteStatePixmap : public CStatePixmap {
    Q_OBJECT
public:
    // Traffic above this many bytes a second (both directions, 5-second average) is heavy.
    static constexpr std::uint64_t heavyThreshold = 78643200;

    explicit CRemoteStatePixmap(CConnectionController* connection);
    ~CRemoteStatePixmap() override;

    void setConnection(CConnectionController* connection);
    CConnectionController* connection() const { return connection_; }
    // normal, offline, heavy traffic, incognito
    void setStatePixmaps(const std::array<QPixmap, 4>& pictures);
    bool isHeavy() const { return heavy_; }

public slots:
    void updateState();

private:
    QPixmap normal_;
    QPixmap offline_;
    QPixmap heavyPicture;
    QPixmap incognito_;
    QPointer<CConnectionController> connection_;
    time_t heavySince = 0;
    bool heavy_ = false;
};

class CRemoteTabWidget : public QWidget {
    Q_OBJECT
public:
    CRemoteTabWidget(CConnectionController* connection, QWidget* parent);
    ~CRemoteTabWidget() override;

    CConnectionController* connection() const { return connection_; }
    // The root manager's handle of the same connection (for the active-connection choice).
    void setHostName(const QString& name);
    CRemoteStatePixmap& statePixmap() { return state_; }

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
    void setTransitionPos(int v)
    {
        transitionPos_ = v;
        update();
    }
    CRemoteStatePixmap& statePixmap() { return state_; }

signals:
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
    QStateMachine machine_;
    int textWidth = 0;
    int transitionPos_ = 0;
};
