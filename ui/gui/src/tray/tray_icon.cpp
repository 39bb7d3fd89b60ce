/*
 * Keeps the tray icon, its menu and the main window's icon in step with connection state, snooze
 * and the number of unseen alerts. Two CStatePixmap members compose the state pictures and
 * announce changes; a count badge is laid over each. checkNewAlerts, driven by root.secondTimer,
 * sends fresh alerts and scan results through notify and then refreshes both badges. Snooze puts
 * its own pictures in place, and the repaint handlers do nothing until it ends. The menu is torn
 * down and rebuilt at each opening, so its items show the state of that moment. hideToTray stands
 * apart and minimises the window where no tray exists.
 */
#include "tray_icon.h"

#include "alert_tray_notify.h"

#include <alert_settings_data.h>
#include <alerts_data.h>
#include <apps_data.h>
#include <connection_controller.h>
#include <controls/pixmap_utils.h>
#include <data_proxy.h>
#include <settings/local_settings.h>
#include <shell/language_info.h>
#include <shell/root_gui_manager.h>
#include <shell/skin_info.h>
#include <shell/strings.h>
#include <shell/style_sheets.h>

#include <libcore/time/clock.h>

#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopWidget>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalMapper>

#include <algorithm>
#include <cstdio>
#include <deque>

namespace {

std::time_t now() { return std::time_t(zorvane::libcore::clock::wall_seconds()); }

// Slots 0 to 8 hold the pictures for counts 1 to 9, and slot 9 holds "9+". Callers clamp the count
// to 10 and index with count - 1, so 14 unseen alerts become 10 and pick slot 9. A count of 0 has
// no slot and must be caught before indexing.
struct Pictures {
    QPixmap trayCount[10];
    QPixmap overlay[10];
    QPixmap traySnooze;
    QPixmap windowSnooze;
};

// Loaded on the first call, which must come after the QApplication exists because QPixmap needs
// it. The object is never deleted, so no QPixmap destructor runs at process exit after the
// application object has gone.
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

// One flag for the whole process: a second CTrayIcon doesn't print the message again.
bool g_saidNoTray = false;

// The note of a desktop without a notification area; a click closes it.
class CNoTrayNote : public QLabel {
public:
    explicit CNoTrayNote(QWidget* parent) : QLabel(parent) {}

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // Accepting the press keeps it from travelling on to the frame under the note. The note is
        // only hidden; as a child of the frame it is deleted together with it.
        event->accept();
        hide();
    }
};

// The mark is a dynamic property on the frame itself, so the note appears once for each frame
// object and needs no member or global to remember it.
void showNoTrayNote(QWidget* frame)
{
    static const char* const shownProperty = "zvNoTrayNoteShown";
    if (frame->property(shownProperty).toBool())
        return;
    frame->setProperty(shownProperty, true);
    auto* note = new CNoTrayNote(frame);
    note->setObjectName(QStringLiteral("noTrayNote"));
    note->setWordWrap(true);
    note->setText(QCoreApplication::translate(
        "Strings::TrayIcon",
        "This desktop has no notification area, so Zorvane is minimised instead of hidden. Click to close "
        "this note.",
        "Shown once in the main window when hiding it would leave no icon to bring it back"));
    note->setStyleSheet(QStringLiteral("QLabel#noTrayNote { background: #fff8d0; color: #3d4556; "
                                       "border: 1px solid #c8b560; padding: 8px; }"));
    // The frame's width less 40, held between 120 and 420: a frame of 300 gives 260, one of 800
    // gives 420, one of 100 gives 120. The width is fixed before adjustSize so that the height
    // follows from the wrapped text.
    const int width = std::min(420, std::max(120, frame->width() - 40));
    note->setFixedWidth(width);
    note->adjustSize();
    // Centred, 30 pixels above the frame's bottom edge; in a frame too low for that, the note
    // starts at the top instead of above it.
    note->move((frame->width() - width) / 2, std::max(0, frame->height() - note->height() - 30));
    // The note is created after the frame's other children may already be visible: raise puts it
    // over them, and show is needed because a child added to a visible parent stays hidden.
    note->raise();
    note->show();
}

}  // namespace

// Availability is asked at each call, since a notification area can come or go while the program
// runs. Without one, a hidden frame would have no icon to bring it back, so it is minimised, with
// the note already in place for when it is restored.
void hideToTray(QWidget* frame)
{
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        frame->hide();
        return;
    }
    showNoTrayNote(frame);
    frame->showMinimized();
}

// nextAlertTime_ starts at the present, so alerts from before the icon was created are not
// announced. The frame is both the Qt parent and the window whose icon and visibility are managed
// here.
CTrayIcon::CTrayIcon(QWidget* frame, CTrayLinks links)
    : QSystemTrayIcon(CRootGUIManager::instance().appIcon(), frame), nextAlertTime_(now()), frame_(frame),
      links_(std::move(links))
{
    CRootGUIManager& root = CRootGUIManager::instance();
    setToolTip(QCoreApplication::translate("Strings::TrayIcon", "Zorvane Network Security", "Tray icon tooltip"));

    trayState.setStatePixmaps(
        {QPixmap(QStringLiteral(":/Tray/normal.png")), QPixmap(QStringLiteral(":/Tray/offline.png")),
         QPixmap(QStringLiteral(":/Tray/burning.png")), QPixmap(QStringLiteral(":/Tray/incognito.png"))});
    // Gives lastBase a picture, which later calls with a null pixmap fall back on.
    updateTrayIcon(QPixmap(QStringLiteral(":/Tray/normal.png")));
    // The offline slot takes the window's own offline picture, so the taskbar says so too.
    windowState_.setStatePixmaps(
        {QPixmap(QStringLiteral(":/Taskbar/normal.png")), QPixmap(QStringLiteral(":/Taskbar/offline.png")),
         QPixmap(QStringLiteral(":/Taskbar/burning.png")), QPixmap(QStringLiteral(":/Taskbar/incognito.png"))});

    connect(&root, &CRootGUIManager::activeConnectionChanged, this, &CTrayIcon::activeConnectionChanged);
    connect(&trayState, &CStatePixmap::repaintNeeded, this, &CTrayIcon::onTrayPixmapChanged);
    connect(&windowState_, &CStatePixmap::repaintNeeded, this, &CTrayIcon::onWindowPixmapChanged);
    connect(&root.secondTimer, &QTimer::timeout, this, &CTrayIcon::checkNewAlerts);
    // The base class signal and this class's handler share the name activated; the class qualifier
    // tells them apart.
    connect(this, &QSystemTrayIcon::activated, this, &CTrayIcon::activated);
    connect(&menu_, &QMenu::aboutToShow, this, &CTrayIcon::menuAboutToShow);
    connect(&root, &CRootGUIManager::snoozeStarted, this, &CTrayIcon::snoozeStarted);
    connect(&root, &CRootGUIManager::snoozeEnded, this, &CTrayIcon::snoozeEnded);

    // A connection that became active before the connect above sent its signal unheard, so the
    // handler is called by hand. It ignores its first argument, hence the nullptr.
    if (root.activeConnection())
        activeConnectionChanged(nullptr, root.activeConnection());
    // windowState_ got its pictures before its signal was connected, so the first window picture
    // is fetched directly.
    onWindowPixmapChanged();

    menu_.setObjectName(QStringLiteral("TrayMenu"));
    setContextMenu(&menu_);
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !g_saidNoTray) {
        g_saidNoTray = true;
        std::fprintf(stderr, "Zorvane: this desktop has no notification area; the tray icon waits for one\n");
        std::fflush(stderr);
    }
    // Done even without a notification area: Qt adds a visible icon by itself once one turns up.
    setVisible(true);
}

CTrayIcon::~CTrayIcon() = default;

// A null connection gives a null proxy even when links_.dataProxy is set, so callers must test the
// result. Otherwise followConnections decides between the connection's own proxy and the fixed
// one.
CDataProxy* CTrayIcon::dataProxyOf(CConnectionController* c) const
{
    if (c == nullptr)
        return nullptr;
    return links_.followConnections ? c->dataProxy() : links_.dataProxy;
}

CDataProxy* CTrayIcon::activeDataProxy() const { return dataProxyOf(CRootGUIManager::instance().activeConnection()); }

// Without settings, notifications count as enabled.
bool CTrayIcon::trayNotificationsEnabled() const
{
    return links_.settings == nullptr || links_.settings->guiSettings().tray_notifications();
}

// A callback in links_.notify takes the place of the notification window; the two are never both
// used.
void CTrayIcon::notify(const AlertInfo& alert)
{
    if (links_.notify)
        links_.notify(alert);
    else
        showAlertTrayNotify(alert);
}

// A null base means "same picture, look at the count again". Nothing is set when the clamped count
// and the picture are both unchanged: going from 10 to 25 unseen alerts gives 10 both times and
// returns early. cacheKey compares the identity of the pixmap, not its pixels.
void CTrayIcon::updateTrayIcon(const QPixmap& base)
{
    CDataProxy* p = activeDataProxy();
    int count = p ? int(std::min<std::size_t>(p->alerts()->notSeenCount(), 10)) : 0;
    if (count == lastCount) {
        if (base.isNull() || base.cacheKey() == lastBase.cacheKey())
            return;
    }
    lastCount = count;
    if (!base.isNull())
        lastBase = base;
    // lastBase is kept without a badge. Storing the composed picture there would draw the next
    // count over the old one.
    shown_ = count == 0 ? lastBase : overlayPixmaps(lastBase, pictures().trayCount[count - 1]);
    setIcon(QIcon(shown_));
    ++iconSets_;
}

void CTrayIcon::setWindowPicture(const QPixmap& base)
{
    windowBase = base;
    updateWindowOverlay(std::size_t(windowCount));
}

// The window icon is this desktop's taskbar button: the state picture, and the count
// badge in its lower-right quarter.
void CTrayIcon::updateWindowOverlay(std::size_t unread)
{
    // Stored before the early return, so a count that arrives before there is a picture is still
    // used when setWindowPicture supplies one.
    windowCount = int(std::min<std::size_t>(unread, 10));
    if (frame_ == nullptr || windowBase.isNull())
        return;
    // Each set sends the whole picture to the window system and comes back as a property
    // change: only when it looks different, not on each second's check.
    if (windowBase.cacheKey() == windowIconBase_ && windowCount == windowIconCount_ &&
        frame_->windowIcon().cacheKey() == windowIconKey_)
        return;
    QPixmap icon = windowBase;
    if (windowCount > 0) {
        const QPixmap& badge = pictures().overlay[windowCount - 1];
        // The badge is first placed on a transparent sheet as large as the icon, so that
        // overlayPixmaps gets two pictures of equal size. With a 32 pixel icon and a 16 pixel
        // badge it lands at (16, 16).
        QPixmap overlay(icon.size());
        // A new QPixmap has undefined contents, so it must be cleared before the badge is drawn.
        overlay.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the sheet is read; a pixmap should not be
            // used as a source while a painter is still active on it.
            QPainter painter(&overlay);
            painter.drawPixmap(icon.width() - badge.width(), icon.height() - badge.height(), badge);
        }
        icon = overlayPixmaps(icon, overlay);
    }
    frame_->setWindowIcon(QIcon(icon));
    windowIconBase_ = windowBase.cacheKey();
    windowIconCount_ = windowCount;
    // Read back from the frame after setting. If other code replaces the window icon, the key no
    // longer matches and the next call sets the picture again.
    windowIconKey_ = frame_->windowIcon().cacheKey();
}

// During snooze a state change must not overwrite the snooze picture. Nothing is lost, because
// snoozeEnded fetches the composed picture afresh.
void CTrayIcon::onTrayPixmapChanged()
{
    if (CRootGUIManager::instance().isSnoozed())
        return;
    updateTrayIcon(trayState.composedPixmap());
}

void CTrayIcon::onWindowPixmapChanged()
{
    if (CRootGUIManager::instance().isSnoozed())
        return;
    setWindowPicture(windowState_.composedPixmap());
}

void CTrayIcon::checkNewAlerts()
{
    if (!trayNotificationsEnabled())
        return;
    CDataProxy* p = activeDataProxy();
    if (p == nullptr)
        return;
    std::deque<AlertInfo> found;
    // The search starts at nextAlertTime_, which moves past the alerts found here, so the next
    // tick does not announce them again.
    p->alerts()->alertsBetween(nextAlertTime_, CRootGUIManager::snoozeOffSentinel, found, -1, true);
    if (!found.empty()) {
        // Only the announcing depends on snooze. nextAlertTime_ moves on regardless, so alerts
        // that came during snooze don't pour out afterwards; snoozeEnded sends one report on the
        // interval instead.
        if (!CRootGUIManager::instance().isSnoozed()) {
            for (const AlertInfo& a : found) {
                // An alert dropped by one of these three tests still takes part in moving
                // nextAlertTime_, so it is not examined again.
                if ((a.importance() & 4u) == 0)
                    continue;
                // An away report with nothing in it is not worth a window. The null test must come
                // first, since the list is read through the pointer.
                if (a.type() == AlertInfo::AwayReport && (a.awayReport() == nullptr || a.awayReport()->alerts.empty()))
                    continue;
                if (!p->alertSettings()->isTrayEnabled(a.type()))
                    continue;
                notify(a);
            }
        }
        // Relies on found being in ascending time, with the newest at the back. If that one has
        // time 100, the next search starts at 101.
        nextAlertTime_ = std::time_t(found.back().time() + 1);
    }

    const std::int64_t t = now();
    std::deque<std::pair<std::int32_t, bool>> scans;
    p->apps()->takeScanResults(scans);
    for (const auto& [appId, flag] : scans) {
        AlertInfo a(p, 0, flag ? AlertInfo::VirusScanClean : AlertInfo::VirusScanFailed, t);
        a.setAppVerifyDetails(new AppVerifyDetails{std::uint32_t(appId)});
        notify(a);
    }

    updateWindowOverlay(p->alerts()->notSeenCount());
    // The null pixmap keeps the current base, so during snooze the count is drawn on the snooze
    // picture.
    updateTrayIcon(QPixmap());
}

void CTrayIcon::snoozeStarted(time_t startTime)
{
    updateTrayIcon(pictures().traySnooze);
    setWindowPicture(pictures().windowSnooze);
    notify(AlertInfo(nullptr, 0, AlertInfo::SnoozeOn, startTime));
}

// Calls the update methods directly with the composed pictures, which catches up on changes the
// repaint handlers skipped during snooze. The pictures are restored before the local connection is
// tested, so they come back even when no report can be made.
void CTrayIcon::snoozeEnded(time_t startTime)
{
    updateTrayIcon(trayState.composedPixmap());
    setWindowPicture(windowState_.composedPixmap());
    CConnectionController* local = CRootGUIManager::instance().localConnection();
    if (local == nullptr)
        return;
    const std::time_t t = now();
    // The report covers the local connection, not the active one, from the start of snooze to now.
    // The same t serves as the alert's time and the interval's end, so the two agree.
    CDataProxy* p = dataProxyOf(local);
    AlertInfo a(p, nextLocalAlertId(), AlertInfo::SnoozeOff, t);
    auto* report = new IntervalDetails;
    report->fill(startTime, t, p);
    a.setIntervalDetails(report);
    notify(a);
}

// Without followConnections the state pictures get no connection, whatever becomes active.
void CTrayIcon::activeConnectionChanged(CConnectionController*, CConnectionController* current)
{
    CConnectionController* c = links_.followConnections ? current : nullptr;
    trayState.setConnection(c);
    windowState_.setConnection(c);
}

void CTrayIcon::verify() { (void)activeDataProxy(); }

void CTrayIcon::activated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger || frame_ == nullptr)
        return;
    // QRect::right() is the last column inside. On a desktop 1024 wide it is 1023: a frame
    // starting at 1023 stays, one starting at 1024 is moved. The centre is then 511, so a frame
    // 400 wide goes to x = 311.
    const QRect d = QApplication::desktop()->geometry();
    const QRect g = frame_->geometry();
    // Wholly beside the desktop: a frame whose first column is the desktop's last one
    // still shows that column and stays where it is.
    if (g.left() > d.right() || g.right() < d.left())
        frame_->move(d.center().x() - g.width() / 2, d.center().y() - g.height() / 2);
    frame_->activateWindow();
    frame_->showNormal();
}

void CTrayIcon::toggleVisibility()
{
    if (frame_ == nullptr)
        return;
    // isVisible() is also true for a minimised window, so the second test is what lets a minimised
    // frame be brought back instead of hidden.
    if (frame_->isVisible() && !frame_->isMinimized()) {
        frame_->hide();
        return;
    }
    // A window minimised from the maximised state carries both flags; showNormal would lose the
    // maximised one.
    if (frame_->isMinimized() && (frame_->windowState() & Qt::WindowMaximized))
        frame_->showMaximized();
    else if (frame_->isMinimized())
        frame_->showNormal();
    // Serves the frame that was hidden without being minimised; after either branch above it
    // changes nothing.
    frame_->show();
    frame_->activateWindow();
}

// clear() deletes the actions menu_ owns but not the submenus, which are merely its children. They
// are deleted by hand, or each opening would leave two more behind. The action groups and signal
// mappers belong to the submenus and go with them.
void CTrayIcon::menuAboutToShow()
{
    menu_.clear();
    if (languageMenu) {
        languageMenu->clear();
        delete languageMenu;
        languageMenu = nullptr;
    }
    if (skinsMenu) {
        skinsMenu->clear();
        delete skinsMenu;
        skinsMenu = nullptr;
    }
    // clear() has already deleted this action, so the pointer must not outlive it.
    miniViewerAction = nullptr;
    buildMenu();
}

void CTrayIcon::buildMenu()
{
    menu_.setStyleSheet(appStyleSheet("tray_icon.menu").arg(CLanguageInfo::instance().menuFontFamily()));

    addWindowItems();
    menu_.addSeparator();
    addLanguageMenu();
    menu_.addSeparator();
    addSkinsMenu();
    menu_.addSeparator();
    addModeItems();
    menu_.addSeparator();
    addWebItems();
    menu_.addSeparator();
    QAction* a = addItem(":/Zorvane/Icons/SystemMenu/ico_exit.png",
                         Strings::TrayMenu::tr("Exit", "Menu item: shuts zorvane down"), "trayExit");
    connect(a, &QAction::triggered, qApp, &QCoreApplication::quit);
}

// The action belongs to menu_ and lives until the next opening, so callers must not keep it
// longer. The object name is not translated and identifies the item in any language.
QAction* CTrayIcon::addItem(const char* icon, const QString& text, const char* name)
{
    QAction* a = menu_.addAction(QIcon(QString::fromLatin1(icon)), text);
    a->setObjectName(QLatin1String(name));
    return a;
}

void CTrayIcon::addWindowItems()
{
    QAction* a =
        addItem(":/Shared/Main16x16.png",
                Strings::TrayMenu::tr("Show/Hide Zorvane", "Menu item: shows zorvane window or minimizes it into tray"),
                "trayShowHide");
    connect(a, &QAction::triggered, this, &CTrayIcon::toggleVisibility);

    miniViewerAction = addItem(
        ":/Zorvane/Icons/SystemMenu/ico_mini_viewer.png",
        Strings::TrayMenu::tr("Show Mini Viewer", "Menu item: shows or hides mini viewer widget"), "trayMiniViewer");
    miniViewerAction->setCheckable(true);
    // setChecked does not emit triggered, so showing the stored state does not send a visibility
    // request; only a choice in the menu does.
    miniViewerAction->setChecked(links_.settings && links_.settings->guiSettings().mini_viewer().visible());
    connect(miniViewerAction, &QAction::triggered, this, &CTrayIcon::miniViewerVisibilityRequested);
}

void CTrayIcon::addLanguageMenu()
{
    CLanguageInfo& languages = CLanguageInfo::instance();
    languageMenu = new QMenu(
        Strings::TrayMenu::tr("Language", "Menu item: shows submenu with a pack of available languages"), &menu_);
    languageMenu->setObjectName(QStringLiteral("trayLanguageMenu"));
    languageMenu->setIcon(languages.initialLanguageFlag());
    menu_.addMenu(languageMenu);
    auto* languageGroup = new QActionGroup(languageMenu);
    languageGroup->setExclusive(true);
    // Each action's triggered goes to map(), which looks up the sender and emits its number, so
    // one slot serves the whole list. qOverload<>() picks the map() without arguments; triggered's
    // bool is dropped.
    auto* languageMapper = new QSignalMapper(languageMenu);
    connect(languageMapper, &QSignalMapper::mappedInt, this, &CTrayIcon::selectLanguage);
    QList<QAction*> languageActions;
    for (int i = 0; i < CLanguageInfo::languageCount; ++i) {
        QAction* la = languageMenu->addAction(languages.languageName(i));
        connect(la, &QAction::triggered, languageMapper, qOverload<>(&QSignalMapper::map));
        la->setCheckable(true);
        la->setActionGroup(languageGroup);
        la->setEnabled(languages.hasTranslation(i));
        languageMapper->setMapping(la, i);
        languageActions << la;
    }
    const QString code = links_.settings ? links_.settings->language() : QString();
    const int stored = languages.indexOfLanguageCode(code);
    // An index outside the list leaves every language unchecked.
    if (stored >= 0 && stored < languageActions.size())
        languageActions[stored]->setChecked(true);
}

void CTrayIcon::addSkinsMenu()
{
    skinsMenu =
        new QMenu(Strings::TrayMenu::tr("Skins", "Menu item: shows submenu with a pack of zorvane skins"), &menu_);
    skinsMenu->setObjectName(QStringLiteral("traySkinsMenu"));
    skinsMenu->setIcon(QIcon(QStringLiteral(":/Zorvane/Icons/SystemMenu/ico_skins.png")));
    menu_.addMenu(skinsMenu);
    auto* skinGroup = new QActionGroup(skinsMenu);
    skinGroup->setExclusive(true);
    auto* skinMapper = new QSignalMapper(skinsMenu);
    connect(skinMapper, &QSignalMapper::mappedInt, this, &CTrayIcon::selectSkin);
    QList<QAction*> skinActions;
    for (int i = 0; i < CSkinInfo::skinCount; ++i) {
        QString name = CSkinInfo::skinName(unsigned(i));
        // QMenu reads a single & as the mark of a shortcut letter. Doubling it makes a name such
        // as "Black & White" appear as written.
        name.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* sa = skinsMenu->addAction(name);
        connect(sa, &QAction::triggered, skinMapper, qOverload<>(&QSignalMapper::map));
        sa->setCheckable(true);
        sa->setActionGroup(skinGroup);
        skinMapper->setMapping(sa, i);
        skinActions << sa;
    }
    // Without settings the first skin is shown as checked.
    const int skin = links_.settings ? links_.settings->guiSettings().skin() : 0;
    if (skin >= 0 && skin < skinActions.size())
        skinActions[skin]->setChecked(true);
}

void CTrayIcon::addModeItems()
{
    QAction* a =
        addItem(":/Zorvane/Icons/SystemMenu/ico_settings.png",
                Strings::TrayMenu::tr("Settings...", "Menu item: opens zorvane settings window"), "traySettings");
    connect(a, &QAction::triggered, this, &CTrayIcon::settingsRequested);

    CRootGUIManager& root = CRootGUIManager::instance();
    const bool snoozed = root.isSnoozed();
    a = addItem(":/Zorvane/Icons/SystemMenu/ico_snooze.png",
                snoozed ? Strings::TrayMenu::tr("Snooze off", "Menu item: turns snooze mode off")
                        : Strings::TrayMenu::tr("Snooze on", "Menu item: turns snooze mode on"),
                "traySnooze");
    // The label and the slot are chosen from the same bool, so the item does what it says. The
    // choice is fixed when the menu is built, which is enough because each opening builds it anew.
    if (snoozed)
        connect(a, &QAction::triggered, &root, &CRootGUIManager::snoozeOff);
    else
        connect(a, &QAction::triggered, &root, &CRootGUIManager::snoozeOn);

    CDataProxy* p = activeDataProxy();
    // Without a proxy, incognito counts as off and the item offers to turn it on. Unlike snooze,
    // the choice only leaves as a signal.
    const bool incognito = p && p->isIncognito();
    a = addItem(":/Zorvane/Icons/SystemMenu/ico_incognito.png",
                incognito ? Strings::TrayMenu::tr("Incognito off", "Menu item: turns incognito mode off")
                          : Strings::TrayMenu::tr("Incognito on", "Menu item: turns incognito mode on"),
                "trayIncognito");
    // Both signals must have the same signature, or the conditional expression has no common type.
    connect(a, &QAction::triggered, this,
            incognito ? &CTrayIcon::incognitoOffRequested : &CTrayIcon::incognitoOnRequested);
}

void CTrayIcon::addWebItems()
{
    QAction* a =
        addItem(":/Zorvane/Icons/SystemMenu/ico_help.png",
                Strings::TrayMenu::tr(
                    "Help", "Menu item: opens in default internet browser \"help\" section of zorvane website"),
                "trayHelp");
    connect(a, &QAction::triggered, this, &CTrayIcon::helpRequested);
    a = addItem(":/Zorvane/Icons/SystemMenu/ico_forum.png",
                Strings::TrayMenu::tr("Forum", "Menu item: opens in default internet browser zorvane forum website"),
                "trayForum");
    connect(a, &QAction::triggered, this, &CTrayIcon::forumRequested);
    a = addItem(":/Zorvane/Icons/SystemMenu/ico_about.png",
                Strings::TrayMenu::tr("About", "Menu item: opens \"About\" window"), "trayAbout");
    connect(a, &QAction::triggered, this, &CTrayIcon::aboutRequested);
}

void CTrayIcon::selectLanguage(int index)
{
    if (links_.settings == nullptr)
        return;
    CLanguageInfo& languages = CLanguageInfo::instance();
    // Choosing the language that is already checked still emits triggered, so this test keeps an
    // unchanged value from being stored again.
    if (index == languages.indexOfLanguageCode(links_.settings->language()))
        return;
    links_.settings->setLanguage(languages.languageCode(index));
}

void CTrayIcon::selectSkin(int index)
{
    if (links_.settings)
        links_.settings->setSkin(unsigned(index));
}
