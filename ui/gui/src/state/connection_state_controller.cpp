#include "connection_state_controller.h"

#include "service_starter.h"

#include <connection_controller.h>
#include <controls/basic_controls.h>
#include <controls/elided_label.h>
#include <data_proxy.h>
#include <shell/language_fonts.h>
#include <shell/strings.h>
#include <shell/style_sheets.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ss = zorvane::libsess::session;
using error_e = ConnectionError;

namespace {

const QPixmap& connectingStrip()
{
    static const QPixmap* strip = new QPixmap(QStringLiteral(":/ConnectionState/connecting_fw72.png"));
    return *strip;
}

// The panel every page centres: the inner background and its labels' colour.
QWidget* panel(QWidget* page, const char* name, QVBoxLayout** inner)
{
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 20, 0, 0);
    auto* w = new QWidget(page);
    w->setObjectName(QLatin1String(name));
    w->setFixedSize(414, 253);
    w->setStyleSheet(appStyleSheet("connection_state_controller.innerWidget").arg(QLatin1String(name)));
    outer->addWidget(w, 0, Qt::AlignHCenter | Qt::AlignTop);
    outer->addStretch(1);
    *inner = new QVBoxLayout(w);
    (*inner)->setContentsMargins(12, 24, 12, 18);
    (*inner)->setSpacing(8);
    return w;
}

QLabel* centredLabel(QWidget* parent, const char* name)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    l->setFixedWidth(390);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    // Server names and the system's refusals are shown as they are, never as markup.
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPointSize(9);
    l->setFont(f);
    return l;
}

ZVPushButton* button(QWidget* parent, const char* name)
{
    auto* b = new ZVPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setMaximumSize(172, 29);
    b->setMinimumSize(120, 29);
    QFont f = b->font();
    f.setBold(true);
    b->setFont(f);
    return b;
}

}  // namespace

StateLayerWidget::StateLayerWidget(CConnectionController* controller, QWidget* parent, QWidget* host, bool fade)
    : QWidget(parent), controller_(controller), host_(host)
{
    setupUi();
    connectingStateLabel_->hide();
    remoteConnectingStateLabel_->hide();

    localLabelText_ = connectingLabel_->text();
    remoteLabelTemplate_ = remoteConnectingLabel_->text();

    if (host_) {
        host_->setEnabled(false);
        setGeometry(QRect(host_->mapTo(parentWidget() ? parentWidget() : host_.data(), QPoint(0, 0)), host_->size()));
        host_->installEventFilter(this);
    }
    setStyleSheet(appStyleSheet("connection_state_controller.StateLayerWidget").arg(uiFont(-1, -1).family()));

    connect(connectButton_, &QPushButton::pressed, controller_.data(), &CConnectionController::connect);
    connect(restartServiceButton_, &QPushButton::pressed, this, &StateLayerWidget::startService);

    local_ = dynamic_cast<CLocalConnectionController*>(controller_.data()) != nullptr;
    if (local_) {
        connect(cancelButton_, &QPushButton::pressed, controller_.data(), &CConnectionController::disconnectFromServer);
        animatedWidget_->setFrames(connectingStrip(), 72);
    } else {
        remoteAnimatedWidget_->setFrames(connectingStrip(), 72);
        connect(remoteCancelButton_, &QPushButton::pressed, controller_.data(),
                &CConnectionController::disconnectFromServer);
        connect(remoteConnectButton_, &QPushButton::pressed, controller_.data(), &CConnectionController::connect);
    }
    connect(controller_.data(), &CConnectionController::connectionStateChanged2, this,
            &StateLayerWidget::connectionStateChanged2);

    int code = 0;
    if (controller_->hasError(&code))
        showState(ss::error_k, code);
    else
        showState(controller_->connectionState(), 1);

    if (fade)
        fadeWidget(this, true);
    pollTimer_.setInterval(500);
    connect(&pollTimer_, &QTimer::timeout, this, &StateLayerWidget::checkData);
}

StateLayerWidget::~StateLayerWidget()
{
    if (host_) {
        host_->setEnabled(true);
        host_->removeEventFilter(this);
    }
    if (controller_)
        disconnect(controller_.data(), nullptr, this, nullptr);
}

void StateLayerWidget::setupUi()
{
    setObjectName(QStringLiteral("StateLayerWidget"));
    setMinimumSize(440, 300);
    setAutoFillBackground(true);
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    verticalLayout->setSpacing(0);

    monitorButtons_ = new QWidget(this);
    monitorButtons_->setObjectName(QStringLiteral("monitorButtons"));
    monitorButtons_->setFixedHeight(36);
    monitorButtons_->setStyleSheet(appStyleSheet("connection_state_controller.monitorButtons"));
    verticalLayout->addWidget(monitorButtons_);

    stackedWidget_ = new QStackedWidget(this);
    stackedWidget_->setObjectName(QStringLiteral("stackedWidget"));
    stackedWidget_->setStyleSheet(appStyleSheet("connection_state_controller.stackedWidget"));
    verticalLayout->addWidget(stackedWidget_, 1);

    QVBoxLayout* inner = nullptr;

    // Local: connecting.
    connectingPage_ = new QWidget;
    connectingPage_->setObjectName(QStringLiteral("connectingPage"));
    QWidget* w3 = panel(connectingPage_, "widget_3", &inner);
    inner->setObjectName(QStringLiteral("verticalLayout_3"));
    animatedWidget_ = new CAnimatedPixmapWidget(w3);
    animatedWidget_->setObjectName(QStringLiteral("animatedWidget"));
    animatedWidget_->setFixedSize(72, 67);
    inner->addWidget(animatedWidget_, 0, Qt::AlignHCenter);
    connectingLabel_ = centredLabel(w3, "connectingLabel");
    inner->addWidget(connectingLabel_, 0, Qt::AlignHCenter);
    connectingStateLabel_ = centredLabel(w3, "connectingStateLabel");
    inner->addWidget(connectingStateLabel_, 0, Qt::AlignHCenter);
    inner->addStretch(1);
    cancelButton_ = button(w3, "cancelButton");
    inner->addWidget(cancelButton_, 0, Qt::AlignHCenter);
    inner->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    stackedWidget_->addWidget(connectingPage_);

    // Local or remote: failed.
    errorPage_ = new QWidget;
    errorPage_->setObjectName(QStringLiteral("errorPage"));
    QWidget* w = panel(errorPage_, "widget", &inner);
    inner->setObjectName(QStringLiteral("verticalLayout_5"));
    auto* errorImage = new QLabel(w);
    errorImage->setObjectName(QStringLiteral("errorImage"));
    errorImage->setFixedSize(67, 58);
    errorImage->setPixmap(QPixmap(QStringLiteral(":/ConnectionState/error.png")));
    inner->addWidget(errorImage, 0, Qt::AlignHCenter);
    errorLabel_ = centredLabel(w, "errorLabel");
    inner->addWidget(errorLabel_, 0, Qt::AlignHCenter);
    reconnectLabel_ = centredLabel(w, "reconnectLabel");
    inner->addWidget(reconnectLabel_, 0, Qt::AlignHCenter);
    restartServiceButton_ = new ZVPushButton(w);
    restartServiceButton_->setObjectName(QStringLiteral("restartServiceButton"));
    restartServiceButton_->setFlat(true);
    restartServiceButton_->setCursor(Qt::PointingHandCursor);
    restartServiceButton_->setFixedSize(260, 15);
    restartServiceButton_->setStyleSheet(appStyleSheet("connection_state_controller.restartServiceButton"));
    inner->addWidget(restartServiceButton_, 0, Qt::AlignHCenter);
    serviceRefusalLabel = centredLabel(w, "serviceRefusalLabel");
    serviceRefusalLabel->setStyleSheet(appStyleSheet("connection_state_controller.serviceRefusalLabel"));
    serviceRefusalLabel->hide();
    inner->addWidget(serviceRefusalLabel, 0, Qt::AlignHCenter);
    inner->addStretch(1);
    connectButton_ = button(w, "connectButton");
    inner->addWidget(connectButton_, 0, Qt::AlignHCenter);
    stackedWidget_->addWidget(errorPage_);

    // Remote: not connected.
    remoteConnectPage_ = new QWidget;
    remoteConnectPage_->setObjectName(QStringLiteral("remoteConnectPage"));
    QWidget* w2 = panel(remoteConnectPage_, "widget_2", &inner);
    inner->addStretch(1);
    connectLabel_ = centredLabel(w2, "connectLabel");
    inner->addWidget(connectLabel_, 0, Qt::AlignHCenter);
    inner->addStretch(1);
    remoteConnectButton_ = button(w2, "remoteConnectButton");
    inner->addWidget(remoteConnectButton_, 0, Qt::AlignHCenter);
    stackedWidget_->addWidget(remoteConnectPage_);

    // Remote: connecting.
    remoteConnectingPage_ = new QWidget;
    remoteConnectingPage_->setObjectName(QStringLiteral("remoteConnectingPage"));
    QWidget* w4 = panel(remoteConnectingPage_, "widget_4", &inner);
    inner->setObjectName(QStringLiteral("verticalLayout_9"));
    remoteAnimatedWidget_ = new CAnimatedPixmapWidget(w4);
    remoteAnimatedWidget_->setObjectName(QStringLiteral("remoteAnimatedWidget"));
    remoteAnimatedWidget_->setFixedSize(72, 67);
    inner->addWidget(remoteAnimatedWidget_, 0, Qt::AlignHCenter);
    remoteConnectingLabel_ = new CElidedLabel(w4);
    remoteConnectingLabel_->setObjectName(QStringLiteral("remoteConnectingLabel"));
    remoteConnectingLabel_->setFixedWidth(390);
    remoteConnectingLabel_->setAlignment(Qt::AlignCenter);
    remoteConnectingLabel_->setTextFormat(Qt::PlainText);
    inner->addWidget(remoteConnectingLabel_, 0, Qt::AlignHCenter);
    remoteConnectingStateLabel_ = new CElidedLabel(w4);
    remoteConnectingStateLabel_->setObjectName(QStringLiteral("remoteConnectingStateLabel"));
    remoteConnectingStateLabel_->setFixedWidth(390);
    remoteConnectingStateLabel_->setAlignment(Qt::AlignCenter);
    remoteConnectingStateLabel_->setTextFormat(Qt::PlainText);
    inner->addWidget(remoteConnectingStateLabel_, 0, Qt::AlignHCenter);
    inner->addStretch(1);
    remoteCancelButton_ = button(w4, "remoteCancelButton");
    inner->addWidget(remoteCancelButton_, 0, Qt::AlignHCenter);
    stackedWidget_->addWidget(remoteConnectingPage_);

    // Texts.
    const QString cancel = QCoreApplication::translate("Strings::Shared", "Cancel",
                                                       "\"Cancel\" button text in non-confirmation and dialogs");
    setCaption(cancelButton_, cancel);
    setCaption(remoteCancelButton_, cancel);
    setCaption(connectButton_,
               Strings::ConnectionState::tr("Connect", "\"Connect\" button text for connecting to local server"));
    setCaption(remoteConnectButton_,
               Strings::ConnectionState::tr("Connect", "\"Connect\" button text for connecting to remote server"));
    restartServiceButton_->setText(
        Strings::ConnectionState::tr("(Restart Zorvane)", "\"Restart Zorvane\" button text"));
    connectingLabel_->setText(
        Strings::ConnectionState::tr("Connecting to the Local Server...", "Connection status label text."));
    errorLabel_->setText(
        Strings::ConnectionState::tr("An error occurred. Contact Zorvane for help.", "Error label text."));
    reconnectLabel_->setText(Strings::ConnectionState::tr("Push the \"Connect\" button to reconnect.", "Label text."));
    connectLabel_->setText(
        Strings::ConnectionState::tr("Push the \"Connect\" button to establish a remote connection.", "Label text."));
    remoteConnectingLabel_->setText(Strings::ConnectionState::tr("Connecting to %1 Server...",
                                                                 "Connection status text label; %1 is a server name"));
    remoteConnectingStateLabel_->setText(QString());
}

void StateLayerWidget::setCaption(ZVPushButton* b, const QString& text)
{
    const int width = b->maximumWidth() - 30;
    b->setText(b->fontMetrics().elidedText(text, Qt::ElideRight, width));
}

QString StateLayerWidget::failureText(int code) const
{
    switch (static_cast<ConnectionError>(code)) {
    case ConnectionError::ConnectionDropped:
        return Strings::ConnectionState::tr("Connection dropped.", "Connection dropped (aborted)");
    case ConnectionError::InvalidPassword:
        return Strings::ConnectionState::tr("Remote access password is invalid.",
                                            "Connection failed because of invalid password entered");
    case ConnectionError::RemoteNotAccepted:
        return Strings::ConnectionState::tr("The server does not accept remote clients.",
                                            "Connection failed due to server rejecting connections");
    case ConnectionError::AddressBlocked:
        return Strings::ConnectionState::tr(
            "Rate limit exceeded. Please try to logon again in 30 minutes.",
            "All 5 password attemts where invalid and client is blocked for 30 minutes.");
    default:
        return Strings::ConnectionState::tr("Unable to establish a connection.", "Connection failed");
    }
}

void StateLayerWidget::setStatusLine(const QString& text)
{
    connectingStateLabel_->setText(text);
    remoteConnectingStateLabel_->setText(text);
    connectingStateLabel_->setVisible(!text.isEmpty());
    remoteConnectingStateLabel_->setVisible(!text.isEmpty());
}

void StateLayerWidget::connectionStateChanged2(ss::sess_state_e state, error_e code)
{
    showState(state, static_cast<int>(code));
}

void StateLayerWidget::showState(int state, int code)
{
    switch (state) {
    case ss::offline_k:
        if (!controller_->isAutoConnect()) {
            stackedWidget_->setCurrentWidget(local_ ? errorPage_ : remoteConnectPage_);
            if (local_) {
                // A refusal stays the reason after the session is closed.
                int last = 0;
                showLocalFailure(controller_->hasError(&last) ? last : lastFailure_);
            }
            pollTimer_.stop();
            return;
        }
        connecting();
        setStatusLine(QString());
        pollTimer_.stop();
        return;
    case ss::connecting_k:
    case ss::encrypting_k:
    case ss::authorizing_k: {
        lastFailure_ = 0;
        connecting();
        static const struct {
            const char* source;
            const char* comment;
        } texts[] = {QT_TRANSLATE_NOOP3("Strings::ConnectionState", "Connecting...",
                                        "Connection to remote client process status"),
                     QT_TRANSLATE_NOOP3("Strings::ConnectionState", "Encrypting...",
                                        "Connection to remote client process status"),
                     QT_TRANSLATE_NOOP3("Strings::ConnectionState", "Authorizing...",
                                        "Connection to remote client process status")};
        setStatusLine(Strings::ConnectionState::tr(texts[state - 1].source, texts[state - 1].comment));
        pollTimer_.stop();
        return;
    }
    case ss::established_k:
        pollTimer_.start();
        return;
    case ss::error_k:
        error(static_cast<error_e>(code));
        pollTimer_.stop();
        return;
    default:
        pollTimer_.stop();
        return;
    }
}

void StateLayerWidget::connecting()
{
    QString attempt;
    if (controller_->failedAttempts() > 0)
        attempt =
            Strings::ConnectionState::tr("Attempting connection (%1)...",
                                         "Connection attempt to local or remote server; %1 is a number of attempt")
                .arg(controller_->failedAttempts());
    if (local_) {
        stackedWidget_->setCurrentWidget(connectingPage_);
        connectingLabel_->setText(attempt.isEmpty() ? localLabelText_ : attempt);
    } else {
        stackedWidget_->setCurrentWidget(remoteConnectingPage_);
        remoteConnectingLabel_->setText(
            attempt.isEmpty()
                ? QString(remoteLabelTemplate_).replace(QStringLiteral("%1"), controller_->connectionName())
                : attempt);
    }
}

void StateLayerWidget::error(error_e code)
{
    const QString text = failureText(static_cast<int>(code));
    lastFailure_ = static_cast<int>(code);
    if (controller_->isAutoConnect()) {
        connecting();
        setStatusLine(text);
        return;
    }
    stackedWidget_->setCurrentWidget(errorPage_);
    if (local_) {
        showLocalFailure(static_cast<int>(code));
        return;
    }
    reconnectLabel_->setVisible(true);
    restartServiceButton_->setVisible(false);
    errorLabel_->setText(text);
}

// The local service refuses only a user it does not trust, or a sign-in it cannot accept:
// it runs, so restarting it helps nobody; only a failed connection means it stopped.
bool StateLayerWidget::isRefusal(int code)
{
    switch (static_cast<ConnectionError>(code)) {
    case ConnectionError::Refused:
    case ConnectionError::InvalidPassword:
    case ConnectionError::InvalidCookie:
    case ConnectionError::RemoteNotAccepted:
    case ConnectionError::AddressBlocked:
        return true;
    default:
        return false;
    }
}

void StateLayerWidget::showLocalFailure(int code)
{
    serviceRefusalLabel->hide();
    if (!isRefusal(code)) {
        errorLabel_->setMinimumHeight(0);
        reconnectLabel_->setVisible(false);
        restartServiceButton_->setVisible(true);
        errorLabel_->setText(Strings::ConnectionState::tr(
            "The Zorvane service stopped running.", "Connection failed/dropped because of stopping zorvane service"));
        return;
    }
    restartServiceButton_->setVisible(false);
    // What to do is in the reason itself; "Connect" stays for the next try.
    reconnectLabel_->setVisible(false);
    if (static_cast<ConnectionError>(code) == ConnectionError::RemoteNotAccepted)
        errorLabel_->setText(Strings::ConnectionState::tr(
            "Your account may not read this computer's traffic. Ask an administrator to add you to the group "
            "zorvane, then log in again.",
            "The local service refused a user outside its group; zorvane is the group's name"));
    else
        errorLabel_->setText(failureText(code));
    // A centred label in a box layout gets its one-line hint: as many lines as the text takes.
    errorLabel_->setMinimumHeight(errorLabel_->heightForWidth(errorLabel_->width()));
}

void StateLayerWidget::checkData()
{
    CDataProxy* p = controller_ ? controller_->dataProxy() : nullptr;
    if (p && p->hasTrafficData()) {
        pollTimer_.stop();
        fadeWidget(this, false);
    }
}

void StateLayerWidget::startService()
{
    if (starter == nullptr) {
        starter = new CServiceStarter(this);
        connect(starter, &CServiceStarter::finished, this, &StateLayerWidget::serviceStartAnswered);
    }
    serviceRefusalLabel->hide();
    restartServiceButton_->setEnabled(false);
    starter->start();
}

// systemd took the request: the controller's retries find the service once it listens.
// A refusal (polkit said no, no such unit, no bus) is shown under the button.
void StateLayerWidget::serviceStartAnswered(bool ok, const QString& refusal)
{
    restartServiceButton_->setEnabled(true);
    if (ok) {
        serviceRefusalLabel->hide();
        if (controller_ && !controller_->isAutoConnect())
            controller_->connect();
        return;
    }
    serviceRefusalLabel->setText(Strings::ConnectionState::tr("The service could not be started: %1",
                                                              "Refusal of the system to start the zorvane service; "
                                                              "%1 is the reason the system gives")
                                     .arg(refusal));
    serviceRefusalLabel->show();
}

bool StateLayerWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == host_ && event->type() == QEvent::Resize)
        resize(host_->size());
    return QWidget::eventFilter(watched, event);
}

void StateLayerWidget::fadeWidget(QWidget* widget, bool in)
{
    // A widget with an effect of its own inside the fading one would open a second painter
    // on the fade's picture (Qt draws no effect inside another): theirs rest while it fades.
    QList<QPointer<QGraphicsEffect>> resting;
    for (QWidget* child : widget->findChildren<QWidget*>())
        if (QGraphicsEffect* e = child->graphicsEffect(); e && e->isEnabled()) {
            e->setEnabled(false);
            resting << e;
        }
    auto* effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
    auto* anim = new QPropertyAnimation(effect, "opacity", widget);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    if (in) {
        anim->setDuration(500);
        anim->setDirection(QAbstractAnimation::Forward);
        QObject::connect(anim, &QPropertyAnimation::finished, widget, [widget, resting] {
            widget->setGraphicsEffect(nullptr);
            for (const QPointer<QGraphicsEffect>& e : resting)
                if (e)
                    e->setEnabled(true);
        });
    } else {
        anim->setDuration(1000);
        anim->setDirection(QAbstractAnimation::Backward);
        QObject::connect(anim, &QPropertyAnimation::finished, widget, &QObject::deleteLater);
    }
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

ConnectionStateController::ConnectionStateController(QObject* parent, QWidget* host) : QObject(parent), host_(host) {}

ConnectionStateController::~ConnectionStateController()
{
    if (controller_)
        disconnect(controller_.data(), nullptr, this, nullptr);
    delete stateLayer_.data();
}

void ConnectionStateController::setConnectionController(CConnectionController* controller)
{
    if (controller_)
        disconnect(controller_.data(), &CConnectionController::connectionStateChanged2, this,
                   &ConnectionStateController::connectionStateChanged2);
    delete stateLayer_.data();
    controller_ = controller;
    if (controller_ == nullptr)
        return;
    connect(controller_.data(), &CConnectionController::connectionStateChanged2, this,
            &ConnectionStateController::connectionStateChanged2);
    if (controller_->hasError()) {
        emit error();
        showStateLayer(false);
    } else {
        connectionStateChanged2(controller_->connectionState(), static_cast<error_e>(1));
    }
}

void ConnectionStateController::connectionStateChanged2(ss::sess_state_e state, error_e)
{
    switch (state) {
    case ss::offline_k:
        emit offline();
        break;
    case ss::connecting_k:
        emit connecting();
        break;
    case ss::error_k:
        emit error();
        break;
    case ss::established_k:
        emit established();
        return;
    default:
        break;
    }
    showStateLayer(sender() != nullptr);
}

void ConnectionStateController::showStateLayer(bool fade)
{
    if (stateLayer_)
        return;
    auto* parentWidget = qobject_cast<QWidget*>(parent());
    stateLayer_ = new StateLayerWidget(controller_, parentWidget, host_.data(), fade);
    stateLayer_->raise();
    stateLayer_->show();
}
