#include "connection_state_controller.h"

#include "service_starter.h"

#include <connection_controller.h>
#include <controls/basic_controls.h>
#include <controls/elided_label.h>
#include <data_proxy.h>
#include <shell/ui_fonts.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ss = zorvane::libsess::session;
using error_e = zorvane::libpkt::data::error_type_t::error_e;

namespace {

QString stateText(const char* text, const char* comment)
{
    return QCoreApplication::translate("Strings::ConnectionState", text, comment);
}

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
    w->setStyleSheet(QStringLiteral("#%1 { border-image: url(:/ConnectionState/inner_widget_bg.png); }\n"
                                    "QLabel { color: #ababab; }")
                         .arg(QLatin1String(name)));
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

} // namespace

StateLayerWidget::StateLayerWidget(CConnectionController* controller, QWidget* parent, QWidget* host, bool fade)
    : QWidget(parent)
    , m_controller(controller)
    , m_host(host)
{
    setupUi();
    m_connectingStateLabel->hide();
    m_remoteConnectingStateLabel->hide();

    m_localLabelText = m_connectingLabel->text();
    m_remoteLabelTemplate = m_remoteConnectingLabel->text();

    if (m_host) {
        m_host->setEnabled(false);
        setGeometry(QRect(m_host->mapTo(parentWidget() ? parentWidget() : m_host.data(), QPoint(0, 0)),
                          m_host->size()));
        m_host->installEventFilter(this);
    }
    setStyleSheet(QStringLiteral("QWidget {\n  font-family: \"%1\";\n}\n").arg(uiFont(-1, -1).family()));

    connect(m_connectButton, &QPushButton::pressed, m_controller.data(), &CConnectionController::connect);
    connect(m_restartServiceButton, &QPushButton::pressed, this, &StateLayerWidget::startService);

    m_local = dynamic_cast<CLocalConnectionController*>(m_controller.data()) != nullptr;
    if (m_local) {
        connect(m_cancelButton, &QPushButton::pressed, m_controller.data(), &CConnectionController::disconnectFromServer);
        m_animatedWidget->setFrames(connectingStrip(), 72);
    } else {
        m_remoteAnimatedWidget->setFrames(connectingStrip(), 72);
        connect(m_remoteCancelButton, &QPushButton::pressed, m_controller.data(),
                &CConnectionController::disconnectFromServer);
        connect(m_remoteConnectButton, &QPushButton::pressed, m_controller.data(), &CConnectionController::connect);
    }
    connect(m_controller.data(), &CConnectionController::connectionStateChanged2, this,
            &StateLayerWidget::connectionStateChanged2);

    int code = 0;
    if (m_controller->hasError(&code))
        showState(ss::error_k, code);
    else
        showState(m_controller->connectionState(), 1);

    if (fade)
        fadeWidget(this, true);
    m_pollTimer.setInterval(500);
    connect(&m_pollTimer, &QTimer::timeout, this, &StateLayerWidget::checkData);
}

StateLayerWidget::~StateLayerWidget()
{
    if (m_host) {
        m_host->setEnabled(true);
        m_host->removeEventFilter(this);
    }
    if (m_controller)
        disconnect(m_controller.data(), nullptr, this, nullptr);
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

    m_monitorButtons = new QWidget(this);
    m_monitorButtons->setObjectName(QStringLiteral("monitorButtons"));
    m_monitorButtons->setFixedHeight(36);
    m_monitorButtons->setStyleSheet(
        QStringLiteral("#monitorButtons {\n  border-image: url(:/MainView/buttons_bar_border.png) 0px 1px 1px 1px "
                       "repeat;\n  border-width: 0px 1px 1px 1px;\n}\n"));
    verticalLayout->addWidget(m_monitorButtons);

    m_stackedWidget = new QStackedWidget(this);
    m_stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    m_stackedWidget->setStyleSheet(QStringLiteral(
        "#errorPage, #connectingPage, #remoteConnectPage, #remoteConnectingPage {\n\tbackground-color: #f0f0f0;\n}"));
    verticalLayout->addWidget(m_stackedWidget, 1);

    QVBoxLayout* inner = nullptr;

    // Local: connecting.
    m_connectingPage = new QWidget;
    m_connectingPage->setObjectName(QStringLiteral("connectingPage"));
    QWidget* w3 = panel(m_connectingPage, "widget_3", &inner);
    inner->setObjectName(QStringLiteral("verticalLayout_3"));
    m_animatedWidget = new CAnimatedPixmapWidget(w3);
    m_animatedWidget->setObjectName(QStringLiteral("animatedWidget"));
    m_animatedWidget->setFixedSize(72, 67);
    inner->addWidget(m_animatedWidget, 0, Qt::AlignHCenter);
    m_connectingLabel = centredLabel(w3, "connectingLabel");
    inner->addWidget(m_connectingLabel, 0, Qt::AlignHCenter);
    m_connectingStateLabel = centredLabel(w3, "connectingStateLabel");
    inner->addWidget(m_connectingStateLabel, 0, Qt::AlignHCenter);
    inner->addStretch(1);
    m_cancelButton = button(w3, "cancelButton");
    inner->addWidget(m_cancelButton, 0, Qt::AlignHCenter);
    inner->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_stackedWidget->addWidget(m_connectingPage);

    // Local or remote: failed.
    m_errorPage = new QWidget;
    m_errorPage->setObjectName(QStringLiteral("errorPage"));
    QWidget* w = panel(m_errorPage, "widget", &inner);
    inner->setObjectName(QStringLiteral("verticalLayout_5"));
    auto* errorImage = new QLabel(w);
    errorImage->setObjectName(QStringLiteral("errorImage"));
    errorImage->setFixedSize(67, 58);
    errorImage->setPixmap(QPixmap(QStringLiteral(":/ConnectionState/error.png")));
    inner->addWidget(errorImage, 0, Qt::AlignHCenter);
    m_errorLabel = centredLabel(w, "errorLabel");
    inner->addWidget(m_errorLabel, 0, Qt::AlignHCenter);
    m_reconnectLabel = centredLabel(w, "reconnectLabel");
    inner->addWidget(m_reconnectLabel, 0, Qt::AlignHCenter);
    m_restartServiceButton = new ZVPushButton(w);
    m_restartServiceButton->setObjectName(QStringLiteral("restartServiceButton"));
    m_restartServiceButton->setFlat(true);
    m_restartServiceButton->setCursor(Qt::PointingHandCursor);
    m_restartServiceButton->setFixedSize(260, 15);
    m_restartServiceButton->setStyleSheet(QStringLiteral("QWidget {\n\tborder: none;\n\tcolor: #32afea;\n}"));
    inner->addWidget(m_restartServiceButton, 0, Qt::AlignHCenter);
    m_serviceRefusalLabel = centredLabel(w, "serviceRefusalLabel");
    m_serviceRefusalLabel->setStyleSheet(QStringLiteral("color: #d9534f;"));
    m_serviceRefusalLabel->hide();
    inner->addWidget(m_serviceRefusalLabel, 0, Qt::AlignHCenter);
    inner->addStretch(1);
    m_connectButton = button(w, "connectButton");
    inner->addWidget(m_connectButton, 0, Qt::AlignHCenter);
    m_stackedWidget->addWidget(m_errorPage);

    // Remote: not connected.
    m_remoteConnectPage = new QWidget;
    m_remoteConnectPage->setObjectName(QStringLiteral("remoteConnectPage"));
    QWidget* w2 = panel(m_remoteConnectPage, "widget_2", &inner);
    inner->addStretch(1);
    m_connectLabel = centredLabel(w2, "connectLabel");
    inner->addWidget(m_connectLabel, 0, Qt::AlignHCenter);
    inner->addStretch(1);
    m_remoteConnectButton = button(w2, "remoteConnectButton");
    inner->addWidget(m_remoteConnectButton, 0, Qt::AlignHCenter);
    m_stackedWidget->addWidget(m_remoteConnectPage);

    // Remote: connecting.
    m_remoteConnectingPage = new QWidget;
    m_remoteConnectingPage->setObjectName(QStringLiteral("remoteConnectingPage"));
    QWidget* w4 = panel(m_remoteConnectingPage, "widget_4", &inner);
    inner->setObjectName(QStringLiteral("verticalLayout_9"));
    m_remoteAnimatedWidget = new CAnimatedPixmapWidget(w4);
    m_remoteAnimatedWidget->setObjectName(QStringLiteral("remoteAnimatedWidget"));
    m_remoteAnimatedWidget->setFixedSize(72, 67);
    inner->addWidget(m_remoteAnimatedWidget, 0, Qt::AlignHCenter);
    m_remoteConnectingLabel = new CElidedLabel(w4);
    m_remoteConnectingLabel->setObjectName(QStringLiteral("remoteConnectingLabel"));
    m_remoteConnectingLabel->setFixedWidth(390);
    m_remoteConnectingLabel->setAlignment(Qt::AlignCenter);
    m_remoteConnectingLabel->setTextFormat(Qt::PlainText);
    inner->addWidget(m_remoteConnectingLabel, 0, Qt::AlignHCenter);
    m_remoteConnectingStateLabel = new CElidedLabel(w4);
    m_remoteConnectingStateLabel->setObjectName(QStringLiteral("remoteConnectingStateLabel"));
    m_remoteConnectingStateLabel->setFixedWidth(390);
    m_remoteConnectingStateLabel->setAlignment(Qt::AlignCenter);
    m_remoteConnectingStateLabel->setTextFormat(Qt::PlainText);
    inner->addWidget(m_remoteConnectingStateLabel, 0, Qt::AlignHCenter);
    inner->addStretch(1);
    m_remoteCancelButton = button(w4, "remoteCancelButton");
    inner->addWidget(m_remoteCancelButton, 0, Qt::AlignHCenter);
    m_stackedWidget->addWidget(m_remoteConnectingPage);

    // Texts.
    const QString cancel = QCoreApplication::translate("Strings::Shared", "Cancel",
                                                       "\"Cancel\" button text in non-confirmation and dialogs");
    setCaption(m_cancelButton, cancel);
    setCaption(m_remoteCancelButton, cancel);
    setCaption(m_connectButton, stateText("Connect", "\"Connect\" button text for connecting to local server"));
    setCaption(m_remoteConnectButton,
               stateText("Connect", "\"Connect\" button text for connecting to remote server"));
    m_restartServiceButton->setText(stateText("(Restart Zorvane)", "\"Restart Zorvane\" button text"));
    m_connectingLabel->setText(stateText("Connecting to the Local Server...", "Connection status label text."));
    m_errorLabel->setText(stateText("An error occurred. Contact Zorvane for help.", "Error label text."));
    m_reconnectLabel->setText(stateText("Push the \"Connect\" button to reconnect.", "Label text."));
    m_connectLabel->setText(
        stateText("Push the \"Connect\" button to establish a remote connection.", "Label text."));
    m_remoteConnectingLabel->setText(
        stateText("Connecting to %1 Server...", "Connection status text label; %1 is a server name"));
    m_remoteConnectingStateLabel->setText(QString());
}

void StateLayerWidget::setCaption(ZVPushButton* b, const QString& text)
{
    const int width = b->maximumWidth() - 30;
    b->setText(b->fontMetrics().elidedText(text, Qt::ElideRight, width));
}

QString StateLayerWidget::failureText(int code) const
{
    switch (code) {
    case zorvane::libpkt::data::error_type_t::connection_dropped_k:
        return stateText("Connection dropped.", "Connection dropped (aborted)");
    case zorvane::libpkt::data::error_type_t::invalid_password_k:
        return stateText("Remote access password is invalid.",
                         "Connection failed because of invalid password entered");
    case zorvane::libpkt::data::error_type_t::remote_not_accepted_k:
        return stateText("The server does not accept remote clients.",
                         "Connection failed due to server rejecting connections");
    case zorvane::libpkt::data::error_type_t::address_blocked_k:
        return stateText("Rate limit exceeded. Please try to logon again in 30 minutes.",
                         "All 5 password attemts where invalid and client is blocked for 30 minutes.");
    default: return stateText("Unable to establish a connection.", "Connection failed");
    }
}

void StateLayerWidget::setStatusLine(const QString& text)
{
    m_connectingStateLabel->setText(text);
    m_remoteConnectingStateLabel->setText(text);
    m_connectingStateLabel->setVisible(!text.isEmpty());
    m_remoteConnectingStateLabel->setVisible(!text.isEmpty());
}

void StateLayerWidget::connectionStateChanged2(ss::sess_state_e state, error_e code)
{
    showState(state, code);
}

void StateLayerWidget::showState(int state, int code)
{
    switch (state) {
    case ss::offline_k:
        if (!m_controller->isAutoConnect()) {
            m_stackedWidget->setCurrentWidget(m_local ? m_errorPage : m_remoteConnectPage);
            if (m_local) {
                m_errorLabel->setText(stateText("The Zorvane service stopped running.",
                                                "Connection failed/dropped because of stopping zorvane service"));
                m_reconnectLabel->setVisible(false);
                m_restartServiceButton->setVisible(true);
            }
            m_pollTimer.stop();
            return;
        }
        connecting();
        setStatusLine(QString());
        m_pollTimer.stop();
        return;
    case ss::connecting_k:
    case ss::encrypting_k:
    case ss::authorizing_k: {
        connecting();
        const char* texts[] = {"Connecting...", "Encrypting...", "Authorizing..."};
        setStatusLine(QCoreApplication::translate("Strings::ConnectionState", texts[state - 1],
                                                  "Connection to remote client process status"));
        m_pollTimer.stop();
        return;
    }
    case ss::established_k: m_pollTimer.start(); return;
    case ss::error_k:
        error(static_cast<error_e>(code));
        m_pollTimer.stop();
        return;
    default: m_pollTimer.stop(); return;
    }
}

void StateLayerWidget::connecting()
{
    QString attempt;
    if (m_controller->failedAttempts() > 0)
        attempt = stateText("Attempting connection (%1)...",
                            "Connection attempt to local or remote server; %1 is a number of attempt")
                      .arg(m_controller->failedAttempts());
    if (m_local) {
        m_stackedWidget->setCurrentWidget(m_connectingPage);
        m_connectingLabel->setText(attempt.isEmpty() ? m_localLabelText : attempt);
    } else {
        m_stackedWidget->setCurrentWidget(m_remoteConnectingPage);
        m_remoteConnectingLabel->setText(attempt.isEmpty()
                                             ? QString(m_remoteLabelTemplate).replace(QStringLiteral("%1"),
                                                                                      m_controller->connectionName())
                                             : attempt);
    }
}

void StateLayerWidget::error(error_e code)
{
    const QString text = failureText(code);
    if (m_controller->isAutoConnect()) {
        connecting();
        setStatusLine(text);
        return;
    }
    m_stackedWidget->setCurrentWidget(m_errorPage);
    m_reconnectLabel->setVisible(!m_local);
    m_restartServiceButton->setVisible(m_local);
    m_errorLabel->setText(m_local ? stateText("The Zorvane service stopped running.",
                                              "Connection failed/dropped because of stopping zorvane service")
                                  : text);
}

void StateLayerWidget::checkData()
{
    CDataProxy* p = m_controller ? m_controller->dataProxy() : nullptr;
    if (p && p->hasTrafficData()) {
        m_pollTimer.stop();
        fadeWidget(this, false);
    }
}

void StateLayerWidget::startService()
{
    if (m_starter == nullptr) {
        m_starter = new CServiceStarter(this);
        connect(m_starter, &CServiceStarter::finished, this, &StateLayerWidget::serviceStartAnswered);
    }
    m_serviceRefusalLabel->hide();
    m_restartServiceButton->setEnabled(false);
    m_starter->start();
}

// systemd took the request: the controller's retries find the service once it listens.
// A refusal (polkit said no, no such unit, no bus) is shown under the button.
void StateLayerWidget::serviceStartAnswered(bool ok, const QString& refusal)
{
    m_restartServiceButton->setEnabled(true);
    if (ok) {
        m_serviceRefusalLabel->hide();
        if (m_controller && !m_controller->isAutoConnect())
            m_controller->connect();
        return;
    }
    m_serviceRefusalLabel->setText(
        stateText("The service could not be started: %1", "Refusal of the system to start the zorvane service; "
                                                           "%1 is the reason the system gives")
            .arg(refusal));
    m_serviceRefusalLabel->show();
}

bool StateLayerWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_host && event->type() == QEvent::Resize)
        resize(m_host->size());
    return QWidget::eventFilter(watched, event);
}

void StateLayerWidget::fadeWidget(QWidget* widget, bool in)
{
    auto* effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
    auto* anim = new QPropertyAnimation(effect, "opacity", widget);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    if (in) {
        anim->setDuration(500);
        anim->setDirection(QAbstractAnimation::Forward);
        QObject::connect(anim, &QPropertyAnimation::finished, widget, [widget] { widget->setGraphicsEffect(nullptr); });
    } else {
        anim->setDuration(1000);
        anim->setDirection(QAbstractAnimation::Backward);
        QObject::connect(anim, &QPropertyAnimation::finished, widget, &QObject::deleteLater);
    }
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

ConnectionStateController::ConnectionStateController(QObject* parent, QWidget* host)
    : QObject(parent)
    , m_host(host)
{
}

ConnectionStateController::~ConnectionStateController()
{
    if (m_controller)
        disconnect(m_controller.data(), nullptr, this, nullptr);
    delete m_stateLayer.data();
}

void ConnectionStateController::setConnectionController(CConnectionController* controller)
{
    if (m_controller)
        disconnect(m_controller.data(), &CConnectionController::connectionStateChanged2, this,
                   &ConnectionStateController::connectionStateChanged2);
    delete m_stateLayer.data();
    m_controller = controller;
    if (m_controller == nullptr)
        return;
    connect(m_controller.data(), &CConnectionController::connectionStateChanged2, this,
            &ConnectionStateController::connectionStateChanged2);
    if (m_controller->hasError()) {
        emit error();
        showStateLayer(false);
    } else {
        connectionStateChanged2(m_controller->connectionState(), static_cast<error_e>(1));
    }
}

void ConnectionStateController::connectionStateChanged2(ss::sess_state_e state, error_e)
{
    switch (state) {
    case ss::offline_k: emit offline(); break;
    case ss::connecting_k: emit connecting(); break;
    case ss::error_k: emit error(); break;
    case ss::established_k: emit established(); return;
    default: break;
    }
    showStateLayer(sender() != nullptr);
}

void ConnectionStateController::showStateLayer(bool fade)
{
    if (m_stateLayer)
        return;
    auto* parentWidget = qobject_cast<QWidget*>(parent());
    m_stateLayer = new StateLayerWidget(m_controller, parentWidget, m_host.data(), fade);
    m_stateLayer->raise();
    m_stateLayer->show();
}
