#pragma once
// The overlay that says what the shown server's connection is doing while it is not
// connected, or connected without data yet: connecting (with the attempt), encrypting,
// authorizing, failed (with the reason) or, for the local service, that the service
// stopped, with buttons to connect again, to cancel and to start the service.
//
// The main window makes one ConnectionStateController with its parent object (whose widget
// becomes the overlay's parent) and the widget to cover, and calls setConnectionController
// whenever the shown server changes, before it lets go of the previous controller:
//
//     state_ = new ConnectionStateController(this, ui->pages);
//     state_->setConnectionController(root.activeConnection());
//
// Signals offline(), connecting(), established() and error() follow the controller's states.
#include <connection_controller.h>

#include <libsess/session/sess_state.h>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class CConnectionController;
class CServiceStarter;
class ZVPushButton;

namespace Ui {
class StateLayerWidget;
}

class StateLayerWidget : public QWidget {
    Q_OBJECT
public:
    StateLayerWidget(CConnectionController* controller, QWidget* parent, QWidget* host, bool fade);
    ~StateLayerWidget() override;

    bool isLocal() const { return local_; }
    const QTimer& pollTimer() const { return pollTimer_; }

    // Gives the widget an opacity effect and animates it: in over 500 ms (the effect is
    // removed at the end), out over 1000 ms (the widget is deleted at the end).
    static void fadeWidget(QWidget* widget, bool in);

private slots:
    void connectionStateChanged2(zorvane::libsess::session::sess_state_e state, ConnectionError code);
    void connecting();
    void error(ConnectionError code);
    void checkData();
    void startService();
    void serviceStartAnswered(bool ok, const QString& refusal);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyStyleSheets();
    void applyTexts();
    void showState(int state, int code);
    void setStatusLine(const QString& text);
    QString failureText(int code) const;
    // The local error page: the service stopped, or it runs and refused (its reason).
    void showLocalFailure(int code);
    static bool isRefusal(int code);
    static void setCaption(ZVPushButton* button, const QString& text);

    // The form (object names are what the style sheets address).
    std::unique_ptr<Ui::StateLayerWidget> ui;
    QPointer<CConnectionController> controller_;
    QPointer<QWidget> host_;
    QString localLabelText_;
    QString remoteLabelTemplate_;
    QTimer pollTimer_;
    bool local_ = false;
    int lastFailure_ = 0;  // the code of the last failure, until a new attempt
    CServiceStarter* starter = nullptr;
};

class ConnectionStateController : public QObject {
    Q_OBJECT
public:
    ConnectionStateController(QObject* parent, QWidget* host);
    ~ConnectionStateController() override;

    void setConnectionController(CConnectionController* controller);
    // The overlay now shown, or null.
    StateLayerWidget* stateLayer() const { return stateLayer_; }

signals:
    void offline();
    void connecting();
    void established();
    void error();

private slots:
    void connectionStateChanged2(zorvane::libsess::session::sess_state_e state, ConnectionError code);

private:
    void showStateLayer(bool fade);

    QPointer<QWidget> host_;
    QPointer<CConnectionController> controller_;
    QPointer<StateLayerWidget> stateLayer_;
};
