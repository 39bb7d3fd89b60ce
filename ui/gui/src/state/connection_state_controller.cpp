/*
 * Covers a host widget with a layer that tells how the connection stands, until traffic data
 * arrives. ConnectionStateController follows one connection controller, passes its main states on
 * as signals and creates the layer when a state other than established comes up. The layer listens
 * to the same controller by itself and switches its pages in showState(). Once the session is
 * established it polls for data, fades out and deletes itself, which leaves room for a new layer
 * at the next drop. While it exists the host is disabled, and its destructor enables it again.
 */
#include "connection_state_controller.h"

#include "service_starter.h"
#include "ui_state_layer_widget.h"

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
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QStackedWidget>

namespace ss = zorvane::libsess::session;
using error_e = ConnectionError;

namespace {

// Loaded on first use and deliberately never destroyed: a static QPixmap would otherwise be torn
// down after the application object, which Qt does not allow.
const QPixmap& connectingStrip()
{
    static const QPixmap* strip = new QPixmap(QStringLiteral(":/ConnectionState/connecting_fw72.png"));
    return *strip;
}

}  // namespace

// Builds the layer for one controller, shows the current state at once and then follows the
// changes. The host may be null; the layer then neither disables nor tracks anything.
StateLayerWidget::StateLayerWidget(CConnectionController* controller, QWidget* parent, QWidget* host, bool fade)
    : QWidget(parent), ui(std::make_unique<Ui::StateLayerWidget>()), controller_(controller), host_(host)
{
    ui->setupUi(this);
    applyStyleSheets();
    applyTexts();
    ui->connectingStateLabel->hide();
    ui->remoteConnectingStateLabel->hide();
    ui->serviceRefusalLabel->hide();
    // A form cannot align a widget's own layout: the panels' are aligned here.
    for (QLayout* l : {ui->verticalLayout_3, ui->verticalLayout_5, ui->verticalLayout_9})
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    // connecting() overwrites both labels with attempt counts, so the original texts are kept here
    // to be put back. The remote one still contains its %1.
    localLabelText_ = ui->connectingLabel->text();
    remoteLabelTemplate_ = ui->remoteConnectingLabel->text();

    if (host_) {
        host_->setEnabled(false);
        // The host's corner is expressed in the parent's coordinates, because the layer is a
        // sibling drawn over it and not its child. Without a parent the host is mapped to itself,
        // which gives (0, 0).
        setGeometry(QRect(host_->mapTo(parentWidget() ? parentWidget() : host_.data(), QPoint(0, 0)), host_->size()));
        host_->installEventFilter(this);
    }
    setStyleSheet(appStyleSheet("connection_state_controller.StateLayerWidget").arg(uiFont(-1, -1).family()));

    connect(ui->connectButton, &QPushButton::pressed, controller_.data(), &CConnectionController::connect);
    connect(ui->restartServiceButton, &QPushButton::pressed, this, &StateLayerWidget::startService);

    // The controller's dynamic type decides between the local and the remote pages for the layer's
    // whole life; only the buttons and the animation of the chosen side are set up below.
    local_ = dynamic_cast<CLocalConnectionController*>(controller_.data()) != nullptr;
    if (local_) {
        connect(ui->cancelButton, &QPushButton::pressed, controller_.data(),
                &CConnectionController::disconnectFromServer);
        ui->animatedWidget->setFrames(connectingStrip(), 72);
    } else {
        ui->remoteAnimatedWidget->setFrames(connectingStrip(), 72);
        connect(ui->remoteCancelButton, &QPushButton::pressed, controller_.data(),
                &CConnectionController::disconnectFromServer);
        connect(ui->remoteConnectButton, &QPushButton::pressed, controller_.data(), &CConnectionController::connect);
    }
    connect(controller_.data(), &CConnectionController::connectionStateChanged2, this,
            &StateLayerWidget::connectionStateChanged2);

    // The layer is often created in answer to a change that it was not yet connected to, so it
    // reads the present state itself. An error goes first, since it brings a code to show.
    int code = 0;
    if (controller_->hasError(&code))
        showState(ss::error_k, code);
    else
        showState(controller_->connectionState(), 1);

    // Comes after showState(), so the layer fades in with the right page already chosen.
    if (fade)
        fadeWidget(this, true);
    // showState() may already have started the timer for an established session; setting the
    // interval of a running QTimer restarts it with the new value.
    pollTimer_.setInterval(500);
    connect(&pollTimer_, &QTimer::timeout, this, &StateLayerWidget::checkData);
}

StateLayerWidget::~StateLayerWidget()
{
    // The host can be gone before the layer, hence the check. Enabling it here covers every way
    // the layer ends, whether faded out or deleted by ConnectionStateController.
    if (host_) {
        host_->setEnabled(true);
        host_->removeEventFilter(this);
    }
    if (controller_)
        disconnect(controller_.data(), nullptr, this, nullptr);
}

void StateLayerWidget::applyStyleSheets()
{
    ui->monitorButtons->setStyleSheet(appStyleSheet("connection_state_controller.monitorButtons"));
    ui->stackedWidget->setStyleSheet(appStyleSheet("connection_state_controller.stackedWidget"));
    // The style text has a placeholder for the object name, so that each panel's rule can address
    // that panel.
    for (QWidget* panel : {ui->widget_3, ui->widget, ui->widget_2, ui->widget_4})
        panel->setStyleSheet(appStyleSheet("connection_state_controller.innerWidget").arg(panel->objectName()));
    ui->restartServiceButton->setStyleSheet(appStyleSheet("connection_state_controller.restartServiceButton"));
    ui->serviceRefusalLabel->setStyleSheet(appStyleSheet("connection_state_controller.serviceRefusalLabel"));
}

void StateLayerWidget::applyTexts()
{
    const QString cancel = QCoreApplication::translate("Strings::Shared", "Cancel",
                                                       "\"Cancel\" button text in non-confirmation and dialogs");
    setCaption(ui->cancelButton, cancel);
    setCaption(ui->remoteCancelButton, cancel);
    setCaption(ui->connectButton,
               Strings::ConnectionState::tr("Connect", "\"Connect\" button text for connecting to local server"));
    setCaption(ui->remoteConnectButton,
               Strings::ConnectionState::tr("Connect", "\"Connect\" button text for connecting to remote server"));
    ui->restartServiceButton->setText(
        Strings::ConnectionState::tr("(Restart Zorvane)", "\"Restart Zorvane\" button text"));
    ui->connectingLabel->setText(
        Strings::ConnectionState::tr("Connecting to the Local Server...", "Connection status label text."));
    ui->errorLabel->setText(
        Strings::ConnectionState::tr("An error occurred. Contact Zorvane for help.", "Error label text."));
    ui->reconnectLabel->setText(
        Strings::ConnectionState::tr("Push the \"Connect\" button to reconnect.", "Label text."));
    ui->connectLabel->setText(
        Strings::ConnectionState::tr("Push the \"Connect\" button to establish a remote connection.", "Label text."));
    ui->remoteConnectingLabel->setText(Strings::ConnectionState::tr(
        "Connecting to %1 Server...", "Connection status text label; %1 is a server name"));
    ui->remoteConnectingStateLabel->setText(QString());
}

// Shortens a caption to the button's maximum width less 30 pixels: with a maximum of 130, a text
// wider than 100 ends in an ellipsis.
void StateLayerWidget::setCaption(ZVPushButton* b, const QString& text)
{
    const int width = b->maximumWidth() - 30;
    b->setText(b->fontMetrics().elidedText(text, Qt::ElideRight, width));
}

// Codes without a case of their own, such as Refused and InvalidCookie, get the general sentence
// at the end.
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

// Writes the line under the local and the remote animation alike, so callers need not know which
// page is up. An empty text hides both labels.
void StateLayerWidget::setStatusLine(const QString& text)
{
    ui->connectingStateLabel->setText(text);
    ui->remoteConnectingStateLabel->setText(text);
    ui->connectingStateLabel->setVisible(!text.isEmpty());
    ui->remoteConnectingStateLabel->setVisible(!text.isEmpty());
}

void StateLayerWidget::connectionStateChanged2(ss::sess_state_e state, error_e code)
{
    showState(state, static_cast<int>(code));
}

// Chooses page, status line and polling for a session state. The code counts only for error_k;
// other states ignore it. Every branch except established_k stops the timer, so the layer cannot
// fade out on data while the connection is down.
void StateLayerWidget::showState(int state, int code)
{
    switch (state) {
    case ss::offline_k:
        // Without automatic retries offline is a resting state, so the user gets a page with a
        // button; with them it is just the pause between two attempts and the connecting page
        // stays.
        if (!controller_->isAutoConnect()) {
            ui->stackedWidget->setCurrentWidget(local_ ? ui->errorPage : ui->remoteConnectPage);
            if (local_) {
                // A refusal stays the reason after the session is closed.
                int last = 0;
                // The controller's own error wins; when it no longer has one, the code remembered
                // by error() is used.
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
        // A new attempt makes the remembered failure obsolete; otherwise a later offline state
        // would show the reason of an older attempt.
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
        // The index relies on the three states having the values 1, 2 and 3 in the order of the
        // table: value 2 takes entry 1, "Encrypting...".
        setStatusLine(Strings::ConnectionState::tr(texts[state - 1].source, texts[state - 1].comment));
        pollTimer_.stop();
        return;
    }
    case ss::established_k:
        // The layer stays up after the session is established, because there may be nothing to
        // draw yet; checkData() removes it when traffic data is there.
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

// Shows the connecting page of the local or remote side. After failed attempts the label counts
// them, so three failures give "Attempting connection (3)..."; with none the kept text returns,
// for a remote server with its name filled in.
void StateLayerWidget::connecting()
{
    QString attempt;
    if (controller_->failedAttempts() > 0)
        attempt =
            Strings::ConnectionState::tr("Attempting connection (%1)...",
                                         "Connection attempt to local or remote server; %1 is a number of attempt")
                .arg(controller_->failedAttempts());
    if (local_) {
        ui->stackedWidget->setCurrentWidget(ui->connectingPage);
        ui->connectingLabel->setText(attempt.isEmpty() ? localLabelText_ : attempt);
    } else {
        ui->stackedWidget->setCurrentWidget(ui->remoteConnectingPage);
        ui->remoteConnectingLabel->setText(
            attempt.isEmpty()
                ? QString(remoteLabelTemplate_).replace(QStringLiteral("%1"), controller_->connectionName())
                : attempt);
    }
}

void StateLayerWidget::error(error_e code)
{
    const QString text = failureText(static_cast<int>(code));
    // Stored before the branches below, so that a following offline state can still give this
    // reason.
    lastFailure_ = static_cast<int>(code);
    // While the controller retries by itself, the failure is only a status line under the
    // animation and no button is offered.
    if (controller_->isAutoConnect()) {
        connecting();
        setStatusLine(text);
        return;
    }
    ui->stackedWidget->setCurrentWidget(ui->errorPage);
    if (local_) {
        showLocalFailure(static_cast<int>(code));
        return;
    }
    // Only a remote controller gets here: restarting the local service would not help, so the hint
    // to reconnect is shown instead.
    ui->reconnectLabel->setVisible(true);
    ui->restartServiceButton->setVisible(false);
    ui->errorLabel->setText(text);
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
    // Everything else, a dropped connection included, is treated by showLocalFailure() as a
    // stopped service.
    default:
        return false;
    }
}

// Fills the error page for the local service. A refusal shows its reason without the restart
// button; any other code says that the service stopped and offers the restart.
void StateLayerWidget::showLocalFailure(int code)
{
    // An answer to an earlier restart request says nothing about the new failure, so it goes
    // first.
    ui->serviceRefusalLabel->hide();
    if (!isRefusal(code)) {
        // Takes back the height that a wrapped refusal may have set at the end of this method; a
        // single line needs none.
        ui->errorLabel->setMinimumHeight(0);
        ui->reconnectLabel->setVisible(false);
        ui->restartServiceButton->setVisible(true);
        ui->errorLabel->setText(Strings::ConnectionState::tr(
            "The Zorvane service stopped running.", "Connection failed/dropped because of stopping zorvane service"));
        return;
    }
    ui->restartServiceButton->setVisible(false);
    // What to do is in the reason itself; "Connect" stays for the next try.
    ui->reconnectLabel->setVisible(false);
    if (static_cast<ConnectionError>(code) == ConnectionError::RemoteNotAccepted)
        ui->errorLabel->setText(Strings::ConnectionState::tr(
            "Your account may not read this computer's traffic. Ask an administrator to add you to the group "
            "zorvane, then log in again.",
            "The local service refused a user outside its group; zorvane is the group's name"));
    else
        ui->errorLabel->setText(failureText(code));
    // A centred label in a box layout gets its one-line hint: as many lines as the text takes.
    ui->errorLabel->setMinimumHeight(ui->errorLabel->heightForWidth(ui->errorLabel->width()));
}

// Runs every 500 ms while the session is established. With no controller, no data proxy or no
// traffic yet, it does nothing and the timer tries again.
void StateLayerWidget::checkData()
{
    CDataProxy* p = controller_ ? controller_->dataProxy() : nullptr;
    if (p && p->hasTrafficData()) {
        // Stopped first, so that the next tick does not start a second fade during the one second
        // this one takes.
        pollTimer_.stop();
        fadeWidget(this, false);
    }
}

void StateLayerWidget::startService()
{
    // One starter is made on the first press and reused, so its signal is connected once and one
    // press brings one answer. As a child of the layer it is deleted with it.
    if (starter == nullptr) {
        starter = new CServiceStarter(this);
        connect(starter, &CServiceStarter::finished, this, &StateLayerWidget::serviceStartAnswered);
    }
    ui->serviceRefusalLabel->hide();
    // Disabled until serviceStartAnswered() enables it again, which keeps a second press from
    // sending another request while the first is pending.
    ui->restartServiceButton->setEnabled(false);
    starter->start();
}

// systemd took the request: the controller's retries find the service once it listens.
// A refusal (polkit said no, no such unit, no bus) is shown under the button.
void StateLayerWidget::serviceStartAnswered(bool ok, const QString& refusal)
{
    ui->restartServiceButton->setEnabled(true);
    if (ok) {
        ui->serviceRefusalLabel->hide();
        // With automatic connection the retries are already running; otherwise the attempt has to
        // be started here.
        if (controller_ && !controller_->isAutoConnect())
            controller_->connect();
        return;
    }
    ui->serviceRefusalLabel->setText(Strings::ConnectionState::tr("The service could not be started: %1",
                                                                  "Refusal of the system to start the zorvane service; "
                                                                  "%1 is the reason the system gives")
                                         .arg(refusal));
    ui->serviceRefusalLabel->show();
}

// Keeps the layer as large as the host. Only the size is followed, not the position, and the event
// is passed on so that the host still handles it.
bool StateLayerWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == host_ && event->type() == QEvent::Resize)
        resize(host_->size());
    return QWidget::eventFilter(watched, event);
}

// Fades a widget in, or fades it out and deletes it. Both directions animate one opacity effect
// from 0 to 1, and fading out plays it backwards.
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
            // Removing the fade's effect comes first: only then may the children's effects be
            // drawn again without being nested in it.
            widget->setGraphicsEffect(nullptr);
            for (const QPointer<QGraphicsEffect>& e : resting)
                if (e)
                    e->setEnabled(true);
        });
    } else {
        anim->setDuration(1000);
        anim->setDirection(QAbstractAnimation::Backward);
        // The resting effects are not enabled again on this path, since their widgets are deleted
        // along with the faded one.
        QObject::connect(anim, &QPropertyAnimation::finished, widget, &QObject::deleteLater);
    }
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

ConnectionStateController::ConnectionStateController(QObject* parent, QWidget* host) : QObject(parent), host_(host) {}

ConnectionStateController::~ConnectionStateController()
{
    if (controller_)
        disconnect(controller_.data(), nullptr, this, nullptr);
    // The layer belongs to the parent widget and not to this object, so it would otherwise stay on
    // screen with the host disabled.
    delete stateLayer_.data();
}

// Moves to another controller, or to none when given null. The old layer is deleted first because
// it is tied to the old controller; then the new controller's present state is announced as if it
// had just changed.
void ConnectionStateController::setConnectionController(CConnectionController* controller)
{
    if (controller_)
        disconnect(controller_.data(), &CConnectionController::connectionStateChanged2, this,
                   &ConnectionStateController::connectionStateChanged2);
    // The pointer is not reset here: showStateLayer() relies on it turning null by itself when the
    // layer is deleted.
    delete stateLayer_.data();
    controller_ = controller;
    if (controller_ == nullptr)
        return;
    connect(controller_.data(), &CConnectionController::connectionStateChanged2, this,
            &ConnectionStateController::connectionStateChanged2);
    // An existing error is announced directly and the layer appears without a fade, as there was
    // no visible transition.
    if (controller_->hasError()) {
        emit error();
        showStateLayer(false);
    } else {
        // The code 1 is just a filler, as the slot leaves its second parameter unnamed and unused.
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
        // Returns without making a layer: one that is already up removes itself once data arrives,
        // and without one there is nothing to cover.
        return;
    // States such as encrypting_k have no signal of their own but still need the layer.
    default:
        break;
    }
    // A call brought by a signal has a sender and fades the layer in; a plain call from
    // setConnectionController(), made outside any slot, has none and shows it at once.
    showStateLayer(sender() != nullptr);
}

void ConnectionStateController::showStateLayer(bool fade)
{
    // One layer at a time: a layer that is up follows the controller by itself, so further changes
    // need nothing here.
    if (stateLayer_)
        return;
    auto* parentWidget = qobject_cast<QWidget*>(parent());
    stateLayer_ = new StateLayerWidget(controller_, parentWidget, host_.data(), fade);
    // Raised above its siblings, the host among them, and shown explicitly, because a child added
    // to a visible parent stays hidden until then.
    stateLayer_->raise();
    stateLayer_->show();
}
