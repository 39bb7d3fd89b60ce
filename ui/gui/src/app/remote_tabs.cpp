/*
 * Paints two kinds of tab: a widget for one connection, with a state icon, a name and a small
 * traffic graph, and a button whose look depends on whether there is one connection or several.
 * Both own a state picture that reports changes through repaintNeeded. The widget also repaints on
 * the root manager's timer, so the graph moves on without a signal of its own. For the button, the
 * manager's mode signal passes through switchMode() to singleMode() or multiMode(), which drive a
 * state machine; the machine animates transitionPos, and paintEvent() blends two pictures by that
 * number.
 */
#include "remote_tabs.h"

#include <connection_controller.h>
#include <data_proxy.h>

#include <controls/pixmap_utils.h>
#include <controls/shadowless_menu.h>
#include <shell/language_fonts.h>
#include <shell/root_gui_manager.h>
#include <shell/skin_info.h>
#include <shell/style_sheets.h>

#include <QAbstractTransition>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QPainter>
#include <QPropertyAnimation>

// A null connection is allowed: the graph then gets no data proxy, the name is empty and no name
// updates are connected. connection_ is a QPointer, so it also turns null when the controller is
// deleted before the tab, and later code has to test it each time.
CRemoteTabWidget::CRemoteTabWidget(CConnectionController* connection, QWidget* parent)
    : QWidget(parent), graphBackground(QStringLiteral(":/RemoteTabs/graph_bg.png")),
      graphBorder(QStringLiteral(":/RemoteTabs/graph_border.png")), connection_(connection), state_(connection)
{
    graph_.init(connection ? connection->dataProxy() : nullptr, 10800, QSize(87, 29));

    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CRemoteTabWidget"));
    resize(101, 70);
    hostLabel = new CElidedLabel(this);
    hostLabel->setObjectName(QStringLiteral("hostLabel"));
    hostLabel->setGeometry(QRect(28, 12, 68, 16));
    QPalette pal = hostLabel->palette();
    pal.setBrush(QPalette::Active, QPalette::WindowText, QColor(89, 102, 115));
    pal.setBrush(QPalette::Inactive, QPalette::WindowText, QColor(89, 102, 115));
    pal.setBrush(QPalette::Disabled, QPalette::WindowText, QColor(0, 127, 0));
    hostLabel->setPalette(pal);
    hostLabel->setText(QCoreApplication::translate("CRemoteTabWidget", "TextLabel"));
    iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("iconLabel"));
    iconLabel->setGeometry(QRect(8, 13, 16, 16));

    state_.setStatePixmaps({QPixmap(QStringLiteral(":/Shared/RemoteState/default_small.png")),
                            QPixmap(QStringLiteral(":/Shared/RemoteState/offline_small.png")),
                            QPixmap(QStringLiteral(":/Shared/RemoteState/burning_small.png")),
                            QPixmap(QStringLiteral(":/Shared/RemoteState/glasses_small.png"))});
    // Replaces the placeholder text set above, even when there is no connection and the name is
    // empty.
    setHostName(connection ? connection->connectionName() : QString());
    const QString family = uiFont(-1, -1).family();
    setStyleSheet(appStyleSheet("remote_tabs.CRemoteTabWidget").arg(family));
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // Qt draw it before paintEvent() runs.
    setAttribute(Qt::WA_StyledBackground);

    if (connection)
        QObject::connect(connection, &CConnectionController::connectionNameUpdated, this,
                         &CRemoteTabWidget::setHostName);
    // Pictures were set before this connection existed, so the first one is copied to the label by
    // hand below; later changes arrive through the signal.
    QObject::connect(&state_, &CStatePixmap::repaintNeeded, this,
                     [this] { iconLabel->setPixmap(state_.composedPixmap()); });
    iconLabel->setPixmap(state_.composedPixmap());
    QObject::connect(&CSkinInfo::instance(), &CSkinInfo::skinUpdated, this, &CRemoteTabWidget::skinUpdated);
    // Each timeout schedules a repaint, and paintEvent() asks the graph for a fresh picture. The
    // empty qOverload selects the update() without arguments.
    QObject::connect(&CRootGUIManager::instance().secondTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

CRemoteTabWidget::~CRemoteTabWidget() = default;

// An empty name means "ask the controller", so a caller can refresh the label without knowing the
// name. Without a controller as well, the label becomes empty.
void CRemoteTabWidget::setHostName(const QString& name)
{
    const QString text = !name.isEmpty() ? name : (connection_ ? connection_->connectionName() : QString());
    hostLabel->setText(text);
    if (hostLabel->fontMetrics().horizontalAdvance(text) > hostLabel->width())
        hostLabel->setToolTip(plainToolTip(name));
}

// update() merely schedules the paint; the graph is rendered again when paintEvent() next calls
// render().
void CRemoteTabWidget::skinUpdated()
{
    graph_.invalidate();
    update();
}

// The layers go from back to front: background, graph, border. The 87 by 29 graph starts one pixel
// right of and below the frame pictures, at (6, 37), and so covers x 6 to 92 and y 37 to 65 of the
// 101 by 70 tab. Without a connection or data proxy the empty frame is still drawn.
void CRemoteTabWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter p(this);
    p.drawPixmap(5, 36, graphBackground);
    if (connection_ && connection_->dataProxy())
        p.drawPixmap(6, 37, graph_.render());
    p.drawPixmap(5, 36, graphBorder);
}

void CRemoteTabWidget::contextMenuEvent(QContextMenuEvent* event)
{
    // The local connection has nothing to disconnect from, and neither has a remote one that is
    // not connected, so no menu opens for them.
    if (!connection_ || !connection_->isConnected() ||
        CRootGUIManager::instance().localConnection() == connection_.data())
        return;
    CShadowlessMenu menu(this);
    menu.setObjectName(QStringLiteral("remoteTabMenu"));
    setupMenuStyle(&menu);
    const QString text = QCoreApplication::translate(
        "Strings::Shared", "Disconnect",
        "Context menu item: disconnects from remote server (shows up when rclick on remote server tab)");
    QAction* a = menu.addAction(QIcon(QStringLiteral(":/Shared/RemoteState/disconnect.png")),
                                menu.fontMetrics().elidedText(text, Qt::ElideRight, 200));
    a->setObjectName(QStringLiteral("disconnectAction"));
    // exec() below runs its own event loop, in which the controller can be deleted while the menu
    // is open. The guarded copy in the lambda turns null then and the click does nothing.
    QPointer<CConnectionController> c = connection_;
    QObject::connect(a, &QAction::triggered, this, [c] {
        if (c)
            c->disconnectFromServer();
    });
    menu.exec(event->globalPos());
}

// Starts in single mode: the width limits set here and transitionPos 0 match the machine's initial
// state, which is entered only once the event loop runs.
CMonitorAnimatedButton::CMonitorAnimatedButton(QWidget* parent)
    : QPushButton(parent), state_(CRootGUIManager::instance().activeConnection()),
      tabIcon(QStringLiteral(":/MonitorTab/tab_icon.png"))
{
    setIcon(QIcon());
    state_.setStatePixmaps({QPixmap(QStringLiteral(":/Shared/RemoteState/default.png")),
                            QPixmap(QStringLiteral(":/Shared/RemoteState/offline.png")),
                            QPixmap(QStringLiteral(":/Shared/RemoteState/burning.png")),
                            QPixmap(QStringLiteral(":/Shared/RemoteState/glasses.png"))});
    QObject::connect(&state_, &CStatePixmap::repaintNeeded, this, qOverload<>(&QWidget::update));
    QObject::connect(&CRootGUIManager::instance(), &CRootGUIManager::connectionModeChanged, this,
                     &CMonitorAnimatedButton::switchMode);
    QObject::connect(&CRootGUIManager::instance(), &CRootGUIManager::activeConnectionChanged, this,
                     &CMonitorAnimatedButton::activeConnectionChanged);
    setMinimumWidth(112);
    setMaximumWidth(180);

    // Each state leaves only on the signal of the other mode, so a repeated signal for the current
    // mode changes nothing. transitionPos and minimumWidth have default animations and glide to
    // their new values; maximumWidth has none and jumps at once.
    auto* single = new QState(&machine_);
    auto* multi = new QState(&machine_);
    single->assignProperty(this, "transitionPos", 0);
    single->assignProperty(this, "minimumWidth", 112);
    single->assignProperty(this, "maximumWidth", 180);
    multi->assignProperty(this, "transitionPos", 255);
    multi->assignProperty(this, "minimumWidth", 87);
    multi->assignProperty(this, "maximumWidth", 155);
    single->addTransition(this, &CMonitorAnimatedButton::multiMode, multi);
    multi->addTransition(this, &CMonitorAnimatedButton::singleMode, single);
    machine_.addDefaultAnimation(new QPropertyAnimation(this, "transitionPos", this));
    machine_.addDefaultAnimation(new QPropertyAnimation(this, "minimumWidth", this));
    machine_.setInitialState(single);
    machine_.start();
    setTransitionPos(0);
}

// The machine's states and animations write to this button's properties, so it is stopped while
// the whole button still exists.
CMonitorAnimatedButton::~CMonitorAnimatedButton() { machine_.stop(); }

// Texts have to be set through here: a plain setText() would leave textWidth at the old text, and
// paintEvent() computes the button's width from it. A text 60 pixels wide gives 76.
void CMonitorAnimatedButton::setButtonText(const QString& text)
{
    textWidth = fontMetrics().horizontalAdvance(text) + 16;
    QAbstractButton::setText(text);
}

// Turns the manager's flag into the two signals that trigger the machine's transitions.
void CMonitorAnimatedButton::switchMode(bool isSingleMode)
{
    if (isSingleMode)
        emit singleMode();
    else
        emit multiMode();
}

void CMonitorAnimatedButton::activeConnectionChanged(CConnectionController*, CConnectionController* newCc)
{
    state_.setConnection(newCc);
}

// At the two ends of the animation the button fixes its width to picture plus text; in between,
// the machine's minimumWidth animation is left in charge of it. With a state picture 40 wide and
// textWidth 76, single mode gives 40 + 76 + 9 = 125.
void CMonitorAnimatedButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int t = transitionPos_;
    if (t == 0) {
        const QPixmap pm = state_.composedPixmap();
        p.drawPixmap(9, 0, pm);
        const int w = pm.width() + textWidth + 9;
        // Setting the width causes another paint, so the comparison is what ends the cycle: the
        // second paint finds the width already right.
        if (width() != w)
            setFixedWidth(w);
    } else if (t == 255) {
        p.drawPixmap(14, 21, tabIcon);
        const int w = tabIcon.width() + textWidth + 14;
        if (width() != w)
            setFixedWidth(w);
    } else {
        // The two opacities add up to 255. At t = 64 the state picture is drawn with 191 and the
        // tab icon with 64.
        p.drawPixmap(9, 0, pixmapWithOpacity(state_.composedPixmap(), quint8(255 - t)));
        p.drawPixmap(14, 21, pixmapWithOpacity(tabIcon, quint8(t)));
    }
}
