#include "remote_tabs.h"

#include "controller_connection.h"

#include <connection_controller.h>
#include <data_proxy.h>

#include <controls/pixmap_utils.h>
#include <controls/shadowless_menu.h>
#include <shell/root_gui_manager.h>
#include <shell/skin_info.h>
#include <shell/ui_fonts.h>

#include <libcore/time/clock.h>

#include <QAbstractTransition>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QPainter>
#include <QPropertyAnimation>

CRemoteStatePixmap::CRemoteStatePixmap(CConnectionController* connection)
    : CStatePixmap(QPixmap()), m_connection(connection)
{
    updateState();
    QObject::connect(&CRootGUIManager::instance().secondTimer, SIGNAL(timeout()), this, SLOT(updateState()));
}

CRemoteStatePixmap::~CRemoteStatePixmap() = default;

void CRemoteStatePixmap::setConnection(CConnectionController* connection)
{
    m_connection = connection;
    updateState();
}

void CRemoteStatePixmap::setStatePixmaps(const std::array<QPixmap, 4>& pictures)
{
    m_normal = pictures[0];
    m_offline = pictures[1];
    m_heavyPicture = pictures[2];
    m_incognito = pictures[3];
    setPixmap(m_offline, true);
    updateState();
}

void CRemoteStatePixmap::updateState()
{
    CConnectionController* c = m_connection.data();
    if (!c || !c->isConnected()) {
        setPixmap(m_offline, false);
        hideModificator();
        return;
    }
    CDataProxy* d = c->dataProxy();
    std::uint64_t in = 0, out = 0;
    if (d)
        std::tie(in, out) = d->averageRate(5);
    const bool heavyNow = in + out > heavyThreshold;
    const time_t now = time_t(zorvane::libcore::clock::wall_seconds());
    const QPixmap* chosen = &m_normal;
    if (heavyNow) {
        m_heavy = true;
        m_heavySince = now;
        chosen = &m_heavyPicture;
    } else if (m_heavy) {
        if (now <= m_heavySince + 5)
            chosen = &m_heavyPicture;
        else
            m_heavy = false;
    }
    setPixmap(*chosen, false);
    if (d && d->isIncognito()) {
        setModificator(m_incognito);
        return;
    }
    hideModificator();
}

CRemoteTabWidget::CRemoteTabWidget(CConnectionController* connection, QWidget* parent)
    : QWidget(parent),
      m_graphBackground(QStringLiteral(":/RemoteTabs/graph_bg.png")),
      m_graphBorder(QStringLiteral(":/RemoteTabs/graph_border.png")),
      m_connection(connection),
      m_state(connection)
{
    m_graph.init(connection ? connection->dataProxy() : nullptr, 10800, QSize(87, 29));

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
    QMetaObject::connectSlotsByName(this);

    m_state.setStatePixmaps({QPixmap(QStringLiteral(":/Shared/RemoteState/default_small.png")),
                             QPixmap(QStringLiteral(":/Shared/RemoteState/offline_small.png")),
                             QPixmap(QStringLiteral(":/Shared/RemoteState/burning_small.png")),
                             QPixmap(QStringLiteral(":/Shared/RemoteState/glasses_small.png"))});
    setHostName(connection ? connection->connectionName() : QString());
    const QString family = uiFont(-1, -1).family();
    setStyleSheet(QStringLiteral("#CRemoteTabWidget {\n  background-image: url(:/ExTabBar/tabWidget.png);\n}\n\n"
                                 "#hostLabel {\n  font-family: \"") +
                  family + QStringLiteral("\";\n}\n"));
    setAttribute(Qt::WA_StyledBackground);

    if (connection)
        QObject::connect(connection, &CConnectionController::connectionNameUpdated, this,
                         &CRemoteTabWidget::setHostName);
    QObject::connect(&m_state, &CStatePixmap::repaintNeeded, this,
                     [this] { iconLabel->setPixmap(m_state.composedPixmap()); });
    iconLabel->setPixmap(m_state.composedPixmap());
    QObject::connect(&CSkinInfo::instance(), &CSkinInfo::skinUpdated, this, &CRemoteTabWidget::skinUpdated);
    QObject::connect(&CRootGUIManager::instance().secondTimer, SIGNAL(timeout()), this, SLOT(update()));
}

CRemoteTabWidget::~CRemoteTabWidget() = default;

void CRemoteTabWidget::setHostName(const QString& name)
{
    const QString text = !name.isEmpty() ? name : (m_connection ? m_connection->connectionName() : QString());
    hostLabel->setText(text);
    if (hostLabel->fontMetrics().horizontalAdvance(text) > hostLabel->width())
        hostLabel->setToolTip(name);
}

void CRemoteTabWidget::skinUpdated()
{
    m_graph.invalidate();
    update();
}

void CRemoteTabWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter p(this);
    p.drawPixmap(5, 36, m_graphBackground);
    if (m_connection && m_connection->dataProxy())
        p.drawPixmap(6, 37, m_graph.render());
    p.drawPixmap(5, 36, m_graphBorder);
}

void CRemoteTabWidget::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_connection || !m_connection->isConnected() ||
        controllerOf(CRootGUIManager::instance().localConnection()) == m_connection.data())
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
    QPointer<CConnectionController> c = m_connection;
    QObject::connect(a, &QAction::triggered, this, [c] {
        if (c)
            c->disconnectFromServer();
    });
    menu.exec(event->globalPos());
}

CMonitorAnimatedButton::CMonitorAnimatedButton(QWidget* parent)
    : QPushButton(parent),
      m_state(controllerOf(CRootGUIManager::instance().activeConnection())),
      m_tabIcon(QStringLiteral(":/MonitorTab/tab_icon.png"))
{
    setIcon(QIcon());
    m_state.setStatePixmaps({QPixmap(QStringLiteral(":/Shared/RemoteState/default.png")),
                             QPixmap(QStringLiteral(":/Shared/RemoteState/offline.png")),
                             QPixmap(QStringLiteral(":/Shared/RemoteState/burning.png")),
                             QPixmap(QStringLiteral(":/Shared/RemoteState/glasses.png"))});
    QObject::connect(&m_state, SIGNAL(repaintNeeded()), this, SLOT(update()));
    QObject::connect(&CRootGUIManager::instance(), SIGNAL(connectionModeChanged(bool)), this,
                     SLOT(switchMode(bool)));
    QObject::connect(&CRootGUIManager::instance(), &CRootGUIManager::activeConnectionChanged, this,
                     &CMonitorAnimatedButton::activeConnectionChanged);
    setMinimumWidth(112);
    setMaximumWidth(180);

    auto* single = new QState(&m_machine);
    auto* multi = new QState(&m_machine);
    single->assignProperty(this, "transitionPos", 0);
    single->assignProperty(this, "minimumWidth", 112);
    single->assignProperty(this, "maximumWidth", 180);
    multi->assignProperty(this, "transitionPos", 255);
    multi->assignProperty(this, "minimumWidth", 87);
    multi->assignProperty(this, "maximumWidth", 155);
    single->addTransition(this, &CMonitorAnimatedButton::multiMode, multi);
    multi->addTransition(this, &CMonitorAnimatedButton::singleMode, single);
    m_machine.addDefaultAnimation(new QPropertyAnimation(this, "transitionPos", this));
    m_machine.addDefaultAnimation(new QPropertyAnimation(this, "minimumWidth", this));
    m_machine.setInitialState(single);
    m_machine.start();
    setTransitionPos(0);
}

CMonitorAnimatedButton::~CMonitorAnimatedButton()
{
    m_machine.stop();
}

void CMonitorAnimatedButton::setButtonText(const QString& text)
{
    m_textWidth = fontMetrics().horizontalAdvance(text) + 16;
    QAbstractButton::setText(text);
}

void CMonitorAnimatedButton::switchMode(bool isSingleMode)
{
    if (isSingleMode)
        emit singleMode();
    else
        emit multiMode();
}

void CMonitorAnimatedButton::activeConnectionChanged(CRootConnection*, CRootConnection* newCc)
{
    m_state.setConnection(controllerOf(newCc));
}

void CMonitorAnimatedButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int t = m_transitionPos;
    if (t == 0) {
        const QPixmap pm = m_state.composedPixmap();
        p.drawPixmap(9, 0, pm);
        const int w = pm.width() + m_textWidth + 9;
        if (width() != w)
            setFixedWidth(w);
    } else if (t == 255) {
        p.drawPixmap(14, 21, m_tabIcon);
        const int w = m_tabIcon.width() + m_textWidth + 14;
        if (width() != w)
            setFixedWidth(w);
    } else {
        p.drawPixmap(9, 0, pixmapWithOpacity(m_state.composedPixmap(), quint8(255 - t)));
        p.drawPixmap(14, 21, pixmapWithOpacity(m_tabIcon, quint8(t)));
    }
}
