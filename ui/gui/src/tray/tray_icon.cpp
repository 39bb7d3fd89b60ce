#include "tray_icon.h"

#include "alert_tray_notify.h"

#include <connection_controller.h>
#include <controls/pixmap_utils.h>
#include <data_proxy.h>
#include <settings/local_settings.h>
#include <shell/language_info.h>
#include <shell/root_gui_manager.h>
#include <shell/skin_info.h>

#include <libcore/time/clock.h>

#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopWidget>
#include <QPainter>
#include <QSignalMapper>

#include <cstdio>
#include <deque>

namespace {

std::time_t now()
{
    return std::time_t(zorvane::libcore::clock::wall_seconds());
}

QString trayText(const char* text, const char* comment)
{
    return QCoreApplication::translate("Strings::TrayMenu", text, comment);
}

struct Pictures {
    QPixmap trayCount[10];
    QPixmap overlay[10];
    QPixmap traySnooze;
    QPixmap windowSnooze;
};

const Pictures& pictures()
{
    static const Pictures* p = [] {
        auto* q = new Pictures;
        for (int i = 0; i < 9; ++i) {
            q->trayCount[i] = QPixmap(QStringLiteral(":/Tray/%1.png").arg(i + 1));
            q->overlay[i] = QPixmap(QStringLiteral(":/Taskbar/%1.png").arg(i + 1));
        }
        q->trayCount[9] = QPixmap(QStringLiteral(":/Tray/9+.png"));
        q->overlay[9] = QPixmap(QStringLiteral(":/Taskbar/9+.png"));
        q->traySnooze = QPixmap(QStringLiteral(":/Tray/snooze.png"));
        q->windowSnooze = QPixmap(QStringLiteral(":/Taskbar/snooze.png"));
        return q;
    }();
    return *p;
}

bool g_saidNoTray = false;

} // namespace

CTrayIcon::CTrayIcon(QWidget* frame, CTrayLinks links)
    : QSystemTrayIcon(CRootGUIManager::instance().appIcon(), frame)
    , m_nextAlertTime(now())
    , m_frame(frame)
    , m_links(std::move(links))
{
    CRootGUIManager& root = CRootGUIManager::instance();
    setToolTip(QCoreApplication::translate("Strings::TrayIcon", "Zorvane Network Security", "Tray icon tooltip"));

    m_trayState.setStatePixmaps({QPixmap(QStringLiteral(":/Tray/normal.png")),
                                 QPixmap(QStringLiteral(":/Tray/offline.png")),
                                 QPixmap(QStringLiteral(":/Tray/burning.png")),
                                 QPixmap(QStringLiteral(":/Tray/incognito.png"))});
    updateTrayIcon(QPixmap(QStringLiteral(":/Tray/normal.png")));
    // The offline slot takes the window's own offline picture, so the taskbar says so too.
    m_windowState.setStatePixmaps({QPixmap(QStringLiteral(":/Taskbar/normal.png")),
                                   QPixmap(QStringLiteral(":/Taskbar/offline.png")),
                                   QPixmap(QStringLiteral(":/Taskbar/burning.png")),
                                   QPixmap(QStringLiteral(":/Taskbar/incognito.png"))});

    connect(&root, &CRootGUIManager::activeConnectionChanged, this, &CTrayIcon::activeConnectionChanged);
    connect(&m_trayState, &CStatePixmap::repaintNeeded, this, &CTrayIcon::onTrayPixmapChanged);
    connect(&m_windowState, &CStatePixmap::repaintNeeded, this, &CTrayIcon::onWindowPixmapChanged);
    connect(&root.secondTimer, &QTimer::timeout, this, &CTrayIcon::checkNewAlerts);
    connect(this, &QSystemTrayIcon::activated, this, &CTrayIcon::activated);
    connect(&m_menu, &QMenu::aboutToShow, this, &CTrayIcon::menuAboutToShow);
    connect(&root, &CRootGUIManager::snoozeStarted, this, &CTrayIcon::snoozeStarted);
    connect(&root, &CRootGUIManager::snoozeEnded, this, &CTrayIcon::snoozeEnded);

    if (root.activeConnection())
        activeConnectionChanged(nullptr, root.activeConnection());
    onWindowPixmapChanged();

    m_menu.setObjectName(QStringLiteral("TrayMenu"));
    setContextMenu(&m_menu);
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !g_saidNoTray) {
        g_saidNoTray = true;
        std::fprintf(stderr, "Zorvane: this desktop has no notification area; the tray icon waits for one\n");
        std::fflush(stderr);
    }
    setVisible(true);
}

CTrayIcon::~CTrayIcon() = default;

CDataProxy* CTrayIcon::dataProxyOf(CRootConnection* c) const
{
    if (c == nullptr)
        return nullptr;
    if (m_links.dataProxyOf)
        return m_links.dataProxyOf(c);
    CConnectionController* controller = m_links.controllerOf ? m_links.controllerOf(c) : nullptr;
    return controller ? controller->dataProxy() : nullptr;
}

CDataProxy* CTrayIcon::activeDataProxy() const
{
    return dataProxyOf(CRootGUIManager::instance().activeConnection());
}

bool CTrayIcon::trayNotificationsEnabled() const
{
    return m_links.settings == nullptr || m_links.settings->guiSettings().tray_notifications();
}

void CTrayIcon::notify(const AlertInfo& alert)
{
    if (m_links.notify)
        m_links.notify(alert);
    else
        showAlertTrayNotify(alert);
}

void CTrayIcon::updateTrayIcon(const QPixmap& base)
{
    CDataProxy* p = activeDataProxy();
    int count = p ? int(std::min<std::size_t>(p->alerts()->unreadCount(), 10)) : 0;
    if (count == m_lastCount) {
        if (base.isNull() || base.cacheKey() == m_lastBase.cacheKey())
            return;
    }
    m_lastCount = count;
    if (!base.isNull())
        m_lastBase = base;
    m_shown = count == 0 ? m_lastBase : overlayPixmaps(m_lastBase, pictures().trayCount[count - 1]);
    setIcon(QIcon(m_shown));
    ++m_iconSets;
}

void CTrayIcon::setWindowPicture(const QPixmap& base)
{
    m_windowBase = base;
    updateWindowOverlay(std::size_t(m_windowCount));
}

// The window icon is this desktop's taskbar button: the state picture, and the count
// badge in its lower-right quarter.
void CTrayIcon::updateWindowOverlay(std::size_t unread)
{
    m_windowCount = int(std::min<std::size_t>(unread, 10));
    if (m_frame == nullptr || m_windowBase.isNull())
        return;
    QPixmap icon = m_windowBase;
    if (m_windowCount > 0) {
        const QPixmap& badge = pictures().overlay[m_windowCount - 1];
        QPixmap overlay(icon.size());
        overlay.fill(Qt::transparent);
        {
            QPainter painter(&overlay);
            painter.drawPixmap(icon.width() - badge.width(), icon.height() - badge.height(), badge);
        }
        icon = overlayPixmaps(icon, overlay);
    }
    m_frame->setWindowIcon(QIcon(icon));
}

void CTrayIcon::onTrayPixmapChanged()
{
    if (CRootGUIManager::instance().isSnoozed())
        return;
    updateTrayIcon(m_trayState.composedPixmap());
}

void CTrayIcon::onWindowPixmapChanged()
{
    if (CRootGUIManager::instance().isSnoozed())
        return;
    setWindowPicture(m_windowState.composedPixmap());
}

void CTrayIcon::checkNewAlerts()
{
    if (!trayNotificationsEnabled())
        return;
    CDataProxy* p = activeDataProxy();
    if (p == nullptr)
        return;
    std::deque<AlertInfo> found;
    p->alerts()->alertsBetween(m_nextAlertTime, CRootGUIManager::snoozeOffSentinel, found, -1, true);
    if (!found.empty()) {
        if (!CRootGUIManager::instance().isSnoozed()) {
            for (const AlertInfo& a : found) {
                if ((a.importance() & 4u) == 0)
                    continue;
                if (a.type() == AlertInfo::AwayReport && (a.awayReport() == nullptr || a.awayReport()->alerts.empty()))
                    continue;
                if (!p->alertSettings()->isTrayEnabled(a.type()))
                    continue;
                notify(a);
            }
        }
        m_nextAlertTime = std::time_t(found.back().time() + 1);
    }

    const std::int64_t t = now();
    std::deque<std::pair<std::int32_t, bool>> scans;
    p->apps()->takeScanResults(scans);
    for (const auto& [appId, flag] : scans) {
        AlertInfo a(p, 0, flag ? AlertInfo::VirusScanClean : AlertInfo::VirusScanFailed, t);
        a.setAppVerifyDetails(new AppVerifyDetails{std::uint32_t(appId)});
        notify(a);
    }

    updateWindowOverlay(p->alerts()->unreadCount());
    updateTrayIcon(QPixmap());
}

void CTrayIcon::snoozeStarted(time_t startTime)
{
    updateTrayIcon(pictures().traySnooze);
    setWindowPicture(pictures().windowSnooze);
    notify(AlertInfo(nullptr, 0, AlertInfo::SnoozeOn, startTime));
}

void CTrayIcon::snoozeEnded(time_t startTime)
{
    updateTrayIcon(m_trayState.composedPixmap());
    setWindowPicture(m_windowState.composedPixmap());
    CRootConnection* local = CRootGUIManager::instance().localConnection();
    if (local == nullptr)
        return;
    const std::time_t t = now();
    CDataProxy* p = dataProxyOf(local);
    AlertInfo a(p, nextLocalAlertId(), AlertInfo::SnoozeOff, t);
    auto* report = new IntervalDetails;
    report->fill(startTime, t, p);
    a.setIntervalDetails(report);
    notify(a);
}

void CTrayIcon::activeConnectionChanged(CRootConnection*, CRootConnection* current)
{
    CConnectionController* c = current && m_links.controllerOf ? m_links.controllerOf(current) : nullptr;
    m_trayState.setConnection(c);
    m_windowState.setConnection(c);
}

void CTrayIcon::verify()
{
    (void)activeDataProxy();
}

void CTrayIcon::activated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger || m_frame == nullptr)
        return;
    const QRect d = QApplication::desktop()->geometry();
    const QRect g = m_frame->geometry();
    // Wholly beside the desktop: a frame whose first column is the desktop's last one
    // still shows that column and stays where it is.
    if (g.left() > d.right() || g.right() < d.left())
        m_frame->move(d.center().x() - g.width() / 2, d.center().y() - g.height() / 2);
    m_frame->activateWindow();
    m_frame->showNormal();
}

void CTrayIcon::toggleVisibility()
{
    if (m_frame == nullptr)
        return;
    if (m_frame->isVisible() && !m_frame->isMinimized()) {
        m_frame->hide();
        return;
    }
    if (m_frame->isMinimized() && (m_frame->windowState() & Qt::WindowMaximized))
        m_frame->showMaximized();
    else if (m_frame->isMinimized())
        m_frame->showNormal();
    m_frame->show();
    m_frame->activateWindow();
}

void CTrayIcon::menuAboutToShow()
{
    m_menu.clear();
    if (m_languageMenu) {
        m_languageMenu->clear();
        delete m_languageMenu;
        m_languageMenu = nullptr;
    }
    if (m_skinsMenu) {
        m_skinsMenu->clear();
        delete m_skinsMenu;
        m_skinsMenu = nullptr;
    }
    m_miniViewerAction = nullptr;
    buildMenu();
}

void CTrayIcon::buildMenu()
{
    const int initial = CLanguageInfo::instance().initialLanguageIndex();
    const QString family = initial == 9    ? QStringLiteral("Microsoft YaHei UI")
                           : initial == 10 ? QStringLiteral("Microsoft JhengHei UI")
                                           : QStringLiteral("Arial");
    m_menu.setStyleSheet(QStringLiteral("QMenu {\n  font-family: %1;\n}\n").arg(family));

    QAction* a = m_menu.addAction(QIcon(QStringLiteral(":/Shared/Main16x16.png")),
                                  trayText("Show/Hide Zorvane", "Menu item: shows zorvane window or minimizes it into tray"));
    a->setObjectName(QStringLiteral("trayShowHide"));
    connect(a, &QAction::triggered, this, &CTrayIcon::toggleVisibility);

    m_miniViewerAction = m_menu.addAction(QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_mini_viewer.png")),
                                          trayText("Show Mini Viewer", "Menu item: shows or hides mini viewer widget"));
    m_miniViewerAction->setObjectName(QStringLiteral("trayMiniViewer"));
    m_miniViewerAction->setCheckable(true);
    m_miniViewerAction->setChecked(m_links.settings && m_links.settings->guiSettings().mini_viewer().visible());
    if (m_frame)
        connect(m_miniViewerAction, SIGNAL(triggered(bool)), m_frame, SLOT(setMiniViewerVisible(bool)));
    m_menu.addSeparator();

    CLanguageInfo& languages = CLanguageInfo::instance();
    m_languageMenu = new QMenu(trayText("Language", "Menu item: shows submenu with a pack of available languages"), &m_menu);
    m_languageMenu->setObjectName(QStringLiteral("trayLanguageMenu"));
    m_languageMenu->setIcon(languages.initialLanguageFlag());
    m_menu.addMenu(m_languageMenu);
    auto* languageGroup = new QActionGroup(m_languageMenu);
    languageGroup->setExclusive(true);
    auto* languageMapper = new QSignalMapper(m_languageMenu);
    connect(languageMapper, &QSignalMapper::mappedInt, this, &CTrayIcon::selectLanguage);
    QList<QAction*> languageActions;
    for (int i = 0; i < CLanguageInfo::languageCount; ++i) {
        QAction* la = m_languageMenu->addAction(languages.languageName(i));
        connect(la, SIGNAL(triggered()), languageMapper, SLOT(map()));
        la->setCheckable(true);
        la->setActionGroup(languageGroup);
        la->setEnabled(languages.hasTranslation(i));
        languageMapper->setMapping(la, i);
        languageActions << la;
    }
    const QString code = m_links.settings ? m_links.settings->language() : QString();
    const int stored = languages.indexOfLanguageCode(code);
    if (stored >= 0 && stored < languageActions.size())
        languageActions[stored]->setChecked(true);
    m_menu.addSeparator();

    m_skinsMenu = new QMenu(trayText("Skins", "Menu item: shows submenu with a pack of zorvane skins"), &m_menu);
    m_skinsMenu->setObjectName(QStringLiteral("traySkinsMenu"));
    m_skinsMenu->setIcon(QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_skins.png")));
    m_menu.addMenu(m_skinsMenu);
    auto* skinGroup = new QActionGroup(m_skinsMenu);
    skinGroup->setExclusive(true);
    auto* skinMapper = new QSignalMapper(m_skinsMenu);
    connect(skinMapper, &QSignalMapper::mappedInt, this, &CTrayIcon::selectSkin);
    QList<QAction*> skinActions;
    for (int i = 0; i < CSkinInfo::skinCount; ++i) {
        QString name = CSkinInfo::skinName(unsigned(i));
        name.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* sa = m_skinsMenu->addAction(name);
        connect(sa, SIGNAL(triggered()), skinMapper, SLOT(map()));
        sa->setCheckable(true);
        sa->setActionGroup(skinGroup);
        skinMapper->setMapping(sa, i);
        skinActions << sa;
    }
    const int skin = m_links.settings ? m_links.settings->guiSettings().skin() : 0;
    if (skin >= 0 && skin < skinActions.size())
        skinActions[skin]->setChecked(true);
    m_menu.addSeparator();

    a = m_menu.addAction(QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_settings.png")),
                         trayText("Settings...", "Menu item: opens zorvane settings window"));
    a->setObjectName(QStringLiteral("traySettings"));
    if (m_frame)
        connect(a, SIGNAL(triggered()), m_frame, SLOT(showSettings()));

    CRootGUIManager& root = CRootGUIManager::instance();
    const bool snoozed = root.isSnoozed();
    a = m_menu.addAction(QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_snooze.png")),
                         snoozed ? trayText("Snooze off", "Menu item: turns snooze mode off")
                                 : trayText("Snooze on", "Menu item: turns snooze mode on"));
    a->setObjectName(QStringLiteral("traySnooze"));
    if (snoozed)
        connect(a, &QAction::triggered, &root, &CRootGUIManager::snoozeOff);
    else
        connect(a, &QAction::triggered, &root, &CRootGUIManager::snoozeOn);

    CDataProxy* p = activeDataProxy();
    const bool incognito = p && p->isIncognito();
    a = m_menu.addAction(QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_incognito.png")),
                         incognito ? trayText("Incognito off", "Menu item: turns incognito mode off")
                                   : trayText("Incognito on", "Menu item: turns incognito mode on"));
    a->setObjectName(QStringLiteral("trayIncognito"));
    if (m_frame)
        connect(a, SIGNAL(triggered()), m_frame, incognito ? SLOT(incognitoOff()) : SLOT(incognitoOn()));
    m_menu.addSeparator();

    a = m_menu.addAction(QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_help.png")),
                         trayText("Help", "Menu item: opens in default internet browser \"help\" section of zorvane website"));
    a->setObjectName(QStringLiteral("trayHelp"));
    if (m_frame)
        connect(a, SIGNAL(triggered()), m_frame, SLOT(toHelp()));
    a = m_menu.addAction(QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_forum.png")),
                         trayText("Forum", "Menu item: opens in default internet browser zorvane forum website"));
    a->setObjectName(QStringLiteral("trayForum"));
    if (m_frame)
        connect(a, SIGNAL(triggered()), m_frame, SLOT(toForum()));
    a = m_menu.addAction(QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_about.png")),
                         trayText("About", "Menu item: opens \"About\" window"));
    a->setObjectName(QStringLiteral("trayAbout"));
    if (m_frame)
        connect(a, SIGNAL(triggered()), m_frame, SLOT(showAbout()));
    m_menu.addSeparator();

    a = m_menu.addAction(QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_exit.png")),
                         trayText("Exit", "Menu item: shuts zorvane down"));
    a->setObjectName(QStringLiteral("trayExit"));
    connect(a, &QAction::triggered, qApp, &QCoreApplication::quit);
}

void CTrayIcon::selectLanguage(int index)
{
    if (m_links.settings == nullptr)
        return;
    CLanguageInfo& languages = CLanguageInfo::instance();
    if (index == languages.indexOfLanguageCode(m_links.settings->language()))
        return;
    m_links.settings->setLanguage(languages.languageCode(index));
}

void CTrayIcon::selectSkin(int index)
{
    if (m_links.settings)
        m_links.settings->setSkin(unsigned(index));
}
