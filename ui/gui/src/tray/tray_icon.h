#pragma once
// The program's notification-area icon. It shows the active connection's state picture
// with the number of unread alerts drawn over it, gives the main frame's window icon the
// same state picture with the count (the taskbar overlay of this desktop), offers the tray
// menu, and turns new alerts, finished virus scans and the start and end of snooze into
// notifications. The main frame makes one, as the last step of its constructor, with itself
// as parent, and keeps no pointer to it.
//
// What the main frame gives it (CTrayLinks); the menu's requests come out as signals the
// frame connects to; the frame's windowState() tells whether it was maximized.
// With no notification area on the desktop the program runs without the icon and says so
// once on its standard error (and hideToTray minimises instead); a notification area that
// appears later takes the icon.
#include <controls/remote_state_pixmap.h>

#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

#include <ctime>
#include <functional>

class AlertInfo;
class CConnectionController;
class CDataProxy;
class CLocalSettings;

struct CTrayLinks {
    // False: the icon follows no connection controller and reads dataProxy (may be null)
    // for every connection instead of each controller's own store (tests).
    bool followConnections = true;
    CDataProxy* dataProxy = nullptr;
    // The settings file (tray notifications, language, skin, mini viewer); may be null.
    CLocalSettings* settings = nullptr;
    // Shows one notification; unset: showAlertTrayNotify.
    std::function<void(const AlertInfo&)> notify;
};

class CTrayIcon : public QSystemTrayIcon {
    Q_OBJECT
public:
    CTrayIcon(QWidget* frame, CTrayLinks links);
    ~CTrayIcon() override;

    void updateTrayIcon(const QPixmap& base);
    // The count the icon shows now: 0 to 9, 10 for more than nine.
    int shownCount() const { return lastCount; }
    // The picture the icon shows now (state picture and count).
    const QPixmap& shownPixmap() const { return shown_; }
    std::time_t nextAlertTime() const { return nextAlertTime_; }
    QMenu* trayMenu() { return &menu_; }
    CRemoteStatePixmap& trayStatePixmap() { return trayState; }
    CRemoteStatePixmap& windowStatePixmap() { return windowState_; }
    // How many times the icon has been set (the same picture twice sets it once).
    int iconSets() const { return iconSets_; }

    // The tray menu's language and skin entries.
    void selectSkin(int index);
    void selectLanguage(int index);

    // The active connection's data store, or null.
    CDataProxy* activeDataProxy() const;

signals:
    // The menu's requests to the frame.
    void miniViewerVisibilityRequested(bool visible);
    void settingsRequested();
    void incognitoOnRequested();
    void incognitoOffRequested();
    void helpRequested();
    void forumRequested();
    void aboutRequested();

public slots:
    void activated(QSystemTrayIcon::ActivationReason reason);
    void toggleVisibility();

private slots:
    void checkNewAlerts();
    void menuAboutToShow();
    void verify();
    void activeConnectionChanged(CConnectionController* previous, CConnectionController* current);
    void snoozeStarted(time_t startTime);
    void snoozeEnded(time_t startTime);

private:
    void buildMenu();
    // The menu's entries, a group at a time.
    QAction* addItem(const char* icon, const QString& text, const char* name);
    void addWindowItems();
    void addLanguageMenu();
    void addSkinsMenu();
    void addModeItems();
    void addWebItems();
    void onTrayPixmapChanged();
    void onWindowPixmapChanged();
    void setWindowPicture(const QPixmap& base);
    void updateWindowOverlay(std::size_t unread);
    void notify(const AlertInfo& alert);
    CDataProxy* dataProxyOf(CConnectionController* c) const;
    bool trayNotificationsEnabled() const;

    std::time_t nextAlertTime_;
    QMenu menu_;
    QAction* miniViewerAction = nullptr;
    QMenu* languageMenu = nullptr;
    QMenu* skinsMenu = nullptr;
    QWidget* frame_;
    CRemoteStatePixmap trayState;
    CRemoteStatePixmap windowState_;
    QPixmap lastBase;
    int lastCount = 0;
    QPixmap shown_;
    int iconSets_ = 0;
    QPixmap windowBase;
    int windowCount = 0;
    // What the window icon was last composed of, and the icon set.
    qint64 windowIconBase_ = 0;
    int windowIconCount_ = -1;
    qint64 windowIconKey_ = 0;
    CTrayLinks links_;
};

// Hides the main frame into the notification area. Where the desktop has none, hiding
// would leave a running program nothing brings back, so the frame is minimised instead
// and, the first time, a note in the window says why (a click on it closes it).
void hideToTray(QWidget* frame);
