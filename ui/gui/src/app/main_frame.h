#pragma once
// The program's only top-level window: frameless, with its own minimise, maximise and close
// controls, moved and resized through the window system, holding the main window and, from
// two connections on, the column of connection tabs (F10 shows and hides it). It arranges
// what its parts build: the tabs, the mini viewer's wiring, the certificate questions,
// incognito, the system menu; it opens the dialogs and stores the window geometry.
#include <shell/formatting.h>
#include <alert_info.h>

#include "about_dialogs.h"

#include <controls/confirm_dialog.h>

#include <QAbstractButton>
#include <QWidget>

#include <QMargins>
#include <QPointer>
#include <QState>
#include <QStateMachine>

#include <ctime>
#include <functional>

class CCertificatePrompter;
class CConnectionController;
class CConnectionTabs;
class CExTabBar;
class CIncognitoSwitch;
class CMiniViewerLink;
class CSettingsDialog;
class CSettingsLock;
class CSystemMenu;
class QMenu;
class QPushButton;
class Zorvane;
class ZVUpdateDialog;
class ZVConfirmDialog;

// One of the frame's own window controls at its top-right corner: minimise, maximise or
// restore, close. The frame has no window-system title bar to carry them.
class CWindowControlButton : public QAbstractButton {
    Q_OBJECT
public:
    enum Kind { Minimize, Maximize, Close };
    CWindowControlButton(Kind kind, QWidget* parent);
    Kind kind() const { return kind_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Kind kind_;
};

class MainFrame : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QMargins mainViewMargins READ mainViewMargins WRITE setMainViewMargins)
    Q_PROPERTY(QMargins remotesWidgetMargins READ remotesWidgetMargins WRITE setRemotesWidgetMargins)
public:
    explicit MainFrame(QWidget* parent = nullptr);
    ~MainFrame() override;

    static void setTestMode(bool on);
    // Hands a drag to the window system: a move when edges is empty, else a resize. A test
    // records the hand-over instead (no window manager runs under its X server); empty
    // restores the window system's own.
    using SystemDrag = std::function<void(QWindow*, Qt::Edges)>;
    static void setSystemDrag(SystemDrag drag);

    QMargins mainViewMargins() const { return mainViewMargins_; }
    void setMainViewMargins(const QMargins& m);
    QMargins remotesWidgetMargins() const { return remotesWidgetMargins_; }
    void setRemotesWidgetMargins(const QMargins& m);
    bool isMaximizedFlag() const { return maximized_; }
    bool isStartupAnimationRunning() const { return startupAnimationRunning; }
    bool remotesShown() const;
    void buildSystemMenu(QMenu* menu);
    // Where the system menu opens, in screen coordinates: under its button.
    QPoint systemMenuPosition() const;
    ZVUpdateDialog* updateDialog() const { return updateDialog_; }
    // The question shown for a remote server's unknown certificate (null when none).
    ZVConfirmDialog* certificatePrompt() const;
    // The lock asked before incognito goes on; the program's own unless set (tests).
    void setIncognitoLock(CSettingsLock* lock);

    Zorvane* mainViewWidget;
    CExTabBar* remotesTabBar;
    QWidget* borderWidget;
    QPushButton* systemMenuButton;
    CWindowControlButton* minimizeButton = nullptr;
    CWindowControlButton* maximizeButton = nullptr;
    CWindowControlButton* closeButton = nullptr;

signals:
    void showRemotesTabBar();
    void hideRemotesTabBar();

public slots:
    void showAndActivate();
    void restartAppLangChanged();
    void showSettings(AlertInfo::AlertType_e type);
    void showRemoteClientSettings();
    void updateMiniViewerInterval(ZV::Gui::Common::TimeInterval i, CConnectionController* c = nullptr);
    void updateMiniViewerInterval(time_t start, time_t end, CConnectionController* c = nullptr);
    void updateMiniViewerOpacity(int value);

private slots:
    void toggleRemotes();
    void connectionAdded(CConnectionController* c);
    void showSettings();
    void showAbout();
    void showSystemMenu();
    void toForum();
    void toHelp();
    void setMiniViewerVisible(bool value);
    void runSettingsDialog(CSettingsDialog& dlg);
    void newVersionAvailable();
    void onCloseApp();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupUi();
    void restoreGeometry();
    void setupRemotesColumn();
    void connectParts();
    void connectMainView();
    // The requests the tray menu and the system menu have in common.
    template <typename Source>
    void connectRequests(Source* source);
    void storeGeometry();
    Qt::Edges edgesAt(const QPoint& globalPos) const;
    // Whether a press there moves the window, as a title bar would.
    bool isTitleArea(const QWidget* w, const QPoint& globalPos) const;
    void toggleMaximized();
    void updateEdgeCursor(const QPoint& globalPos);
    void placeWindowControls();

    CConnectionTabs* tabs_ = nullptr;
    CMiniViewerLink* miniViewers_ = nullptr;
    CCertificatePrompter* certificates_ = nullptr;
    CIncognitoSwitch* incognito_ = nullptr;
    CSystemMenu* systemMenu_ = nullptr;
    QStateMachine remotesMachine;
    QState remotesHiddenState_;
    QState remotesShownState_;
    QMargins mainViewMargins_;
    QMargins remotesWidgetMargins_;
    bool startupAnimationRunning = true;
    bool maximized_ = false;
    bool active_ = true;
    QPointer<ZVUpdateDialog> updateDialog_;
    QString languageCode_;
    // A press on the border or the title area: the drag goes to the window system only once
    // the pointer moves with the button held, so a click never starts one.
    bool dragArmed = false;
    Qt::Edges dragEdges;
    QPoint dragFrom;
    bool edgeCursor = false;
};

Q_DECLARE_METATYPE(QMargins)

QVariant interpolateMargins(const QMargins& start, const QMargins& end, qreal progress);
