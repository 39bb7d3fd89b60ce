/*
 * Runs the program's frameless main window: it lays out the main view, the column of connection
 * tabs and its own window controls, and joins them to the tray, the menus and the dialogs. The
 * constructor builds the widgets first, then the state machine of the tab column, then the helper
 * objects, and only then the connections that use them. An event filter on the whole application
 * stands in for the missing title bar and border by turning presses near the edges or on free
 * space into resizes and moves. Two margin properties, animated by the state machine and applied
 * again on each resize, decide where the main view and the tab column lie. Closing only hides the
 * window; the program ends through onCloseApp() or a confirmed language restart, and both store
 * the geometry first.
 */
#include "main_frame.h"

#include "about_dialogs.h"
#include "certificate_prompt.h"
#include "connection_tabs.h"
#include "incognito_switch.h"
#include "main_window.h"
#include "mini_viewer_link.h"
#include "system_menu.h"
#include "zorvane_main.h"

#include <connection_controller.h>
#include <data_proxy.h>
#include <tray_icon.h>

#include <controls/confirm_dialog.h>
#include <controls/ex_tab_bar.h>
#include <settings/local_settings.h>
#include <views/mini/mini_viewer.h>
#include <views/settings/settings_dialog.h>
#include <shell/frame_helpers.h>
#include <shell/language_fonts.h>
#include <shell/language_info.h>
#include <shell/root_gui_manager.h>
#include <shell/strings.h>
#include <shell/style_sheets.h>

#include <libpkt/proto/common/common.pb.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QSignalTransition>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

namespace gs = ZV::Gui::Settings;

namespace {

// Null when there are no local settings or they have no settings file, so callers test the result
// before reading from it.
CLocalSettings* localStore()
{
    CRootSettings* settings = CRootGUIManager::instance().localSettings();
    return settings ? settings->settingsFile() : nullptr;
}

// How close to the window's edge a press resizes instead of reaching the widget under it.
constexpr int resizeBorder = 5;

// A function-level static holds the replacement set by setSystemDrag(); while it is empty,
// startSystemDrag() asks the window system.
MainFrame::SystemDrag& testDrag()
{
    static MainFrame::SystemDrag drag;
    return drag;
}

void startSystemDrag(QWindow* w, Qt::Edges edges)
{
    // Empty edges mean a move, anything else a resize from those edges. The window system then
    // carries on the drag itself, so the frame computes no geometry of its own.
    if (testDrag())
        testDrag()(w, edges);
    else if (edges)
        w->startSystemResize(edges);
    else
        w->startSystemMove();
}

Qt::CursorShape resizeCursor(Qt::Edges e)
{
    const bool across = e & (Qt::LeftEdge | Qt::RightEdge);
    const bool along = e & (Qt::TopEdge | Qt::BottomEdge);
    // Equal answers for left and top mean the top-left corner (both true) or the bottom-right one
    // (both false), which share the falling diagonal. Top-right gives false and true, so it gets
    // the rising one, as does bottom-left.
    if (across && along)
        return bool(e & Qt::LeftEdge) == bool(e & Qt::TopEdge) ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    return across ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

// Must run before the state machine animates anything: QMargins is not a type Qt interpolates by
// itself, so without the interpolator the margins would not glide between the two states. The
// other types are registered by name so that they can travel in queued signals and variants.
void registerTypes()
{
    qRegisterMetaType<QMargins>("QMargins");
    qRegisterMetaType<CConnectionController*>("CConnectionController*");
    qRegisterMetaType<time_t>("time_t");
    qRegisterMetaType<ZV::Gui::Common::TimeInterval>("ZV::Gui::Common::TimeInterval");
    qRegisterMetaType<AlertInfo::AlertType_e>("AlertInfo::AlertType_e");
    qRegisterAnimationInterpolator<QMargins>(interpolateMargins);
}

// The active connection's proxy while it is signed in; the dialog works without one otherwise.
CDataProxy* settingsProxy()
{
    CConnectionController* c = CRootGUIManager::instance().activeConnection();
    return c && c->isConnected() ? c->dataProxy() : nullptr;
}

}  // namespace

// Each side is interpolated on its own and cut to whole pixels. Halfway from (0, 0, 0, 0) to (105,
// 6, 6, 6) the left side is 52.5, cut to 52, and the others are 3.
QVariant interpolateMargins(const QMargins& s, const QMargins& e, qreal p)
{
    auto f = [p](int a, int b) { return int(double(a) + double(b - a) * double(p)); };
    return QVariant::fromValue(
        QMargins(f(s.left(), e.left()), f(s.top(), e.top()), f(s.right(), e.right()), f(s.bottom(), e.bottom())));
}

CWindowControlButton::CWindowControlButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind)
{
    // Without focus, a click on a control leaves the keyboard focus where it was in the main view.
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(28, 20);
}

// The hover look is read from underMouse() while painting, so entering and leaving must each ask
// for a repaint.
void CWindowControlButton::enterEvent(QEvent* event)
{
    update();
    QAbstractButton::enterEvent(event);
}

void CWindowControlButton::leaveEvent(QEvent* event)
{
    update();
    QAbstractButton::leaveEvent(event);
}

void CWindowControlButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool hot = underMouse() || isDown();
    if (hot)
        p.fillRect(rect(), kind_ == Close ? QColor(0xd9, 0x3a, 0x3a) : QColor(0, 0, 0, 36));
    // The close cross turns white when hot because its background is then red; the other two keep
    // the dark pen on their light grey shade.
    p.setPen(QPen(hot && kind_ == Close ? QColor(Qt::white) : QColor(0x3d, 0x45, 0x56), 1.5));
    p.setBrush(Qt::NoBrush);
    const QPointF c = QRectF(rect()).center();
    // Half the glyph's width: the signs span 9 pixels round the button's centre.
    constexpr qreal s = 4.5;
    switch (kind_) {
    case Minimize:
        p.drawLine(QPointF(c.x() - s, c.y() + s - 0.5), QPointF(c.x() + s, c.y() + s - 0.5));
        break;
    case Maximize:
        // A maximized window gets the restore sign: a whole square in front at the lower left, and
        // of the one behind it only the part that shows. Both have sides of 6.5, set off by 2.5.
        // The state is read at paint time, so changeEvent() has to trigger a repaint when it
        // changes.
        if (window()->isMaximized()) {
            p.drawRect(QRectF(c.x() - s, c.y() - s + 2.5, 2 * s - 2.5, 2 * s - 2.5));
            p.drawPolyline(QPolygonF({QPointF(c.x() - s + 2.5, c.y() - s + 2.5), QPointF(c.x() - s + 2.5, c.y() - s),
                                      QPointF(c.x() + s, c.y() - s), QPointF(c.x() + s, c.y() + s - 2.5),
                                      QPointF(c.x() + s - 2.5, c.y() + s - 2.5)}));
        } else {
            p.drawRect(QRectF(c.x() - s, c.y() - s, 2 * s, 2 * s));
        }
        break;
    case Close:
        p.drawLine(QPointF(c.x() - s, c.y() - s), QPointF(c.x() + s, c.y() + s));
        p.drawLine(QPointF(c.x() - s, c.y() + s), QPointF(c.x() + s, c.y() - s));
        break;
    }
}

void MainFrame::setSystemDrag(SystemDrag drag) { testDrag() = std::move(drag); }

void MainFrame::setTestMode(bool on) { CRootGUIManager::instance().setTestMode(on); }

// The order of the steps matters. setupUi() makes the widgets that everything after it uses; the
// mini viewer link must exist before connectParts() connects to it; connectParts() makes the tabs
// that connectMainView() needs and the incognito switch that connectRequests() needs for the tray.
MainFrame::MainFrame(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint | Qt::Window)
{
    registerTypes();
    CRootGUIManager& root = CRootGUIManager::instance();
    QObject::connect(&root, &CRootGUIManager::newVersionAvailable, this, &MainFrame::newVersionAvailable);
    // Given before the mini viewer link is created below, so the store is already known by then.
    setMiniViewerStore(localStore());

    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    f10->setContext(Qt::ApplicationShortcut);
    QObject::connect(f10, &QShortcut::activated, this, &MainFrame::toggleRemotes);

    setupUi();
    mainViewWidget->setStyleSheet(appStyleSheet("main_frame.mainViewWidget").arg(uiFont(-1, -1).family()));
    // The lambda reads tabs_ only when it is called. The tabs are created later, in
    // connectParts(), so the list of connections must not be asked for before that.
    miniViewers_ = new CMiniViewerLink(this, mainViewWidget->graphPage(), [this] { return tabs_->connections(); });
    restoreGeometry();

    languageCode_ = root.localSettings() ? root.localSettings()->language() : QString();
    // An empty language leaves the default locale as it is.
    if (!languageCode_.isEmpty())
        QLocale::setDefault(QLocale(languageCode_));

    mainViewWidget->raise();
    // The column starts hidden, matching the machine's initial state; entering the shown state
    // makes both widgets visible.
    remotesTabBar->hide();
    borderWidget->hide();
    setupRemotesColumn();
    connectParts();
    connectMainView();

    CTrayLinks links;
    links.settings = localStore();
    auto* tray = new CTrayIcon(this, std::move(links));
    QObject::connect(tray, &CTrayIcon::miniViewerVisibilityRequested, this, &MainFrame::setMiniViewerVisible);
    connectRequests(tray);

    // The frame has no window-system border: near its edges the pointer shows a resize
    // cursor and a drag resizes it; a drag on the free tab-bar space moves it.
    qApp->installEventFilter(this);
}

MainFrame::~MainFrame()
{
    // The mini viewers are closed while the main view is still there. The filter is then taken off
    // the application and the machine stopped, before the widgets and states they work on are
    // destroyed.
    miniViewers_->close();
    qApp->removeEventFilter(this);
    remotesMachine.stop();
}

// Joins the requests that the tray and the system menu have in common. Source is a template
// parameter because the two classes are only alike in their signal names: each must declare all
// six signals used here. incognito_ must exist before the first call.
template <typename Source>
void MainFrame::connectRequests(Source* source)
{
    QObject::connect(source, &Source::settingsRequested, this, qOverload<>(&MainFrame::showSettings));
    QObject::connect(source, &Source::incognitoOnRequested, incognito_, &CIncognitoSwitch::switchOn);
    QObject::connect(source, &Source::incognitoOffRequested, incognito_, &CIncognitoSwitch::switchOff);
    QObject::connect(source, &Source::helpRequested, this, &MainFrame::toHelp);
    QObject::connect(source, &Source::forumRequested, this, &MainFrame::toForum);
    QObject::connect(source, &Source::aboutRequested, this, &MainFrame::showAbout);
}

void MainFrame::connectParts()
{
    tabs_ = new CConnectionTabs(remotesTabBar, this);
    QObject::connect(tabs_, &CConnectionTabs::connectionAdded, this, &MainFrame::connectionAdded);
    QObject::connect(tabs_, &CConnectionTabs::tabRemoved, this, [this] {
        // One connection needs no tab column. The hiding waits for the event loop, so that it
        // starts after the removal has been dealt with.
        if (tabs_->count() < 2)
            QTimer::singleShot(0, this, &MainFrame::hideRemotesTabBar);
    });
    QObject::connect(miniViewers_, &CMiniViewerLink::settingsRequested, this, &MainFrame::showRemoteClientSettings);
    certificates_ = new CCertificatePrompter(this);
    incognito_ = new CIncognitoSwitch(this);
    systemMenu_ = new CSystemMenu(this);
    // The same way into the tray as closeEvent() takes.
    QObject::connect(systemMenu_, &CSystemMenu::hideRequested, this, [this] { hideToTray(this); });
    QObject::connect(systemMenu_, &CSystemMenu::miniViewerVisibilityRequested, this, &MainFrame::setMiniViewerVisible);
    QObject::connect(systemMenu_, &CSystemMenu::exitRequested, this, &MainFrame::onCloseApp);
    connectRequests(systemMenu_);
    QObject::connect(&CLanguageInfo::instance(), &CLanguageInfo::restartNeeded, this,
                     &MainFrame::restartAppLangChanged);
}

void MainFrame::connectMainView()
{
    QObject::connect(mainViewWidget, &Zorvane::settingsRequested, this,
                     qOverload<AlertInfo::AlertType_e>(&MainFrame::showSettings));
    QObject::connect(mainViewWidget, &Zorvane::remoteClientSettingsRequested, this,
                     &MainFrame::showRemoteClientSettings);
    QObject::connect(mainViewWidget, &Zorvane::serverTabRequested, tabs_, &CConnectionTabs::showTabOf);
    QObject::connect(
        mainViewWidget, &Zorvane::miniViewerIntervalChanged, this,
        qOverload<ZV::Gui::Common::TimeInterval, CConnectionController*>(&MainFrame::updateMiniViewerInterval));
    QObject::connect(mainViewWidget, &Zorvane::miniViewerBoundsChanged, this,
                     qOverload<time_t, time_t, CConnectionController*>(&MainFrame::updateMiniViewerInterval));

    // The main view takes no input until its startup animation has ended. Connections added
    // meanwhile do not open the tab column, as connectionAdded() holds back while
    // startupAnimationRunning is set; the column is opened here instead if there is more than one
    // tab by then.
    mainViewWidget->setDisabled(true);
    QObject::connect(mainViewWidget, &Zorvane::startupAnimationFinished, this, [this] {
        mainViewWidget->setEnabled(true);
        startupAnimationRunning = false;
        if (remotesTabBar->count() > 1)
            emit showRemotesTabBar();
    });
}

// Takes the stored place only if position and size are all there; a record lacking one of them, or
// no record, gives the minimum size of 770 by 530.
void MainFrame::restoreGeometry()
{
    bool placed = false;
    if (CLocalSettings* store = localStore(); store && store->guiSettings().has_main_geometry()) {
        const gs::MainGeometry& g = store->guiSettings().main_geometry();
        if (g.has_x() && g.has_y() && g.has_width() && g.has_height()) {
            setGeometry(g.x(), g.y(), g.width(), g.height());
            placed = true;
        }
        if (!placed)
            resize(minimumSize());
        placed = true;
        // Set after the normal geometry, so that restoring a window that starts maximized brings
        // back the stored rectangle. storeGeometry() saves the same pair, the normal rectangle and
        // the window state.
        if (g.has_maximized() && g.maximized())
            setWindowState(Qt::WindowMaximized);
    }
    if (!placed)
        resize(minimumSize());
}

void MainFrame::setupRemotesColumn()
{
    // The column and its border fade in while the main view's margins open room for them.
    CRootGUIManager& root = CRootGUIManager::instance();
    // Opacity effects are used because a child widget has no opacity property of its own to
    // animate; the effect objects are what the states and the animations below address.
    auto* tabEffect = new QGraphicsOpacityEffect(this);
    remotesTabBar->setGraphicsEffect(tabEffect);
    auto* borderEffect = new QGraphicsOpacityEffect(this);
    borderWidget->setGraphicsEffect(borderEffect);

    remotesHiddenState_.setObjectName(QStringLiteral("remotesHiddenState"));
    remotesShownState_.setObjectName(QStringLiteral("remotesShownState"));
    // Hidden, the main view fills the frame. Shown, it leaves 105 pixels on the left for the tabs
    // and 6 on the other sides, while the column's own margins shrink from 50 to 0, so it grows
    // outwards to its place as it fades in.
    remotesHiddenState_.assignProperty(this, "mainViewMargins", QVariant::fromValue(QMargins(0, 0, 0, 0)));
    remotesHiddenState_.assignProperty(this, "remotesWidgetMargins", QVariant::fromValue(QMargins(50, 50, 50, 50)));
    remotesHiddenState_.assignProperty(tabEffect, "opacity", 0.0);
    remotesHiddenState_.assignProperty(borderEffect, "opacity", 0.0);
    // The root manager's mode follows the column: single while hidden, several connections while
    // shown. It is a plain flag with no animation among those below.
    remotesHiddenState_.assignProperty(&root, "singleConnectionMode", true);
    remotesShownState_.assignProperty(this, "mainViewMargins", QVariant::fromValue(QMargins(105, 6, 6, 6)));
    remotesShownState_.assignProperty(this, "remotesWidgetMargins", QVariant::fromValue(QMargins(0, 0, 0, 0)));
    remotesShownState_.assignProperty(tabEffect, "opacity", 1.0);
    remotesShownState_.assignProperty(borderEffect, "opacity", 1.0);
    remotesShownState_.assignProperty(&root, "singleConnectionMode", false);
    // propertiesAssigned comes only when the animations have reached their end values, so the
    // widgets stay visible while they fade out. Hiding them on entry would cut the fade short.
    QObject::connect(&remotesHiddenState_, &QState::propertiesAssigned, this, [this] {
        remotesTabBar->hide();
        borderWidget->hide();
    });
    // The widgets must be visible before the fade begins. The margins are applied once more
    // because setRemotesWidgetMargins() only stores them while the tab bar is hidden.
    QObject::connect(&remotesShownState_, &QState::entered, this, [this] {
        remotesTabBar->show();
        borderWidget->show();
        remotesTabBar->raise();
        setRemotesWidgetMargins(remotesWidgetMargins_);
    });
    // The transitions are driven by the frame's own two signals, so any part of it can ask for a
    // state by emitting one. Asking for the state that already holds matches no transition and
    // changes nothing.
    remotesHiddenState_.addTransition(this, &MainFrame::showRemotesTabBar, &remotesShownState_);
    remotesShownState_.addTransition(this, &MainFrame::hideRemotesTabBar, &remotesHiddenState_);
    remotesMachine.addState(&remotesHiddenState_);
    remotesMachine.addState(&remotesShownState_);
    remotesMachine.setInitialState(&remotesHiddenState_);
    // A default animation serves every transition that changes its property on its target, so
    // these four cover both directions.
    remotesMachine.addDefaultAnimation(new QPropertyAnimation(this, "mainViewMargins", this));
    remotesMachine.addDefaultAnimation(new QPropertyAnimation(this, "remotesWidgetMargins", this));
    remotesMachine.addDefaultAnimation(new QPropertyAnimation(tabEffect, "opacity", this));
    remotesMachine.addDefaultAnimation(new QPropertyAnimation(borderEffect, "opacity", this));
    // The machine enters its initial state from the event loop; until then its configuration is
    // empty and remotesShown() answers false.
    remotesMachine.start();
}

void MainFrame::setupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MainFrame"));
    resize(770, 530);
    setMinimumSize(770, 530);
    setWindowTitle(QCoreApplication::translate("Strings::Shared", "Zorvane", "Zorvane application name"));
    QIcon icon;
    icon.addFile(QStringLiteral(":/Shared/Main.ico"), QSize(), QIcon::Normal, QIcon::Off);
    setWindowIcon(icon);
    mainViewWidget = new Zorvane(this);
    mainViewWidget->setObjectName(QStringLiteral("mainViewWidget"));
    // A provisional place, as for the tab bar and the border: resizeEvent() lays all three out by
    // their margins.
    mainViewWidget->setGeometry(240, 30, 421, 451);
    remotesTabBar = new CExTabBar(this);
    remotesTabBar->setObjectName(QStringLiteral("remotesTabBar"));
    remotesTabBar->setGeometry(0, 20, 71, 201);
    borderWidget = new QWidget(this);
    borderWidget->setObjectName(QStringLiteral("borderWidget"));
    borderWidget->setGeometry(80, 30, 101, 181);
    borderWidget->setStyleSheet(appStyleSheet("main_frame.borderWidget"));
    // The system-menu button stands where the window system's menu button would be.
    systemMenuButton = new QPushButton(this);
    systemMenuButton->setObjectName(QStringLiteral("systemMenuButton"));
    systemMenuButton->setFocusPolicy(Qt::NoFocus);
    systemMenuButton->setFlat(true);
    const QPixmap button(QStringLiteral(":/Zorvane/Icons/SystemMenu/top_menu.png"));
    // If the picture cannot be loaded its size is empty, and a fixed 28 by 12 keeps the button
    // clickable.
    systemMenuButton->setFixedSize(button.size().isEmpty() ? QSize(28, 12) : button.size());
    systemMenuButton->setStyleSheet(appStyleSheet("main_frame.systemMenuButton"));
    // Queued, because showSystemMenu() runs a menu's own event loop: the button's click handling
    // is over before that loop starts.
    QObject::connect(systemMenuButton, &QPushButton::clicked, this, &MainFrame::showSystemMenu, Qt::QueuedConnection);
    auto tr = [](const char* s, const char* c) { return QCoreApplication::translate("Strings::MainFrame", s, c); };
    minimizeButton = new CWindowControlButton(CWindowControlButton::Minimize, this);
    minimizeButton->setObjectName(QStringLiteral("minimizeButton"));
    minimizeButton->setToolTip(tr("Minimize", "Tool tip of the window's minimize control"));
    QObject::connect(minimizeButton, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    maximizeButton = new CWindowControlButton(CWindowControlButton::Maximize, this);
    maximizeButton->setObjectName(QStringLiteral("maximizeButton"));
    maximizeButton->setToolTip(tr("Maximize", "Tool tip of the window's maximize control"));
    QObject::connect(maximizeButton, &QAbstractButton::clicked, this, &MainFrame::toggleMaximized);
    closeButton = new CWindowControlButton(CWindowControlButton::Close, this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setToolTip(tr("Close", "Tool tip of the window's close control: hides the window to the tray"));
    // Through closeEvent, so that closing hides to the tray as the window system's close does.
    QObject::connect(closeButton, &QAbstractButton::clicked, this, &QWidget::close);
}

// Setter of the animated property, so it runs for each step of the animation as well as on a
// resize. At 770 by 530 the margins (105, 6, 6, 6) give the main view a rectangle at (105, 6), 659
// wide and 518 high.
void MainFrame::setMainViewMargins(const QMargins& m)
{
    mainViewMargins_ = m;
    mainViewWidget->setGeometry(rect().adjusted(m.left(), m.top(), -m.right(), -m.bottom()));
    systemMenuButton->raise();
}

void MainFrame::setRemotesWidgetMargins(const QMargins& m)
{
    // Stored even while the tab bar is hidden, so that showing it later can apply the current
    // value.
    remotesWidgetMargins_ = m;
    if (!remotesTabBar->isVisible())
        return;
    QRect r = rect().adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    // The tab bar takes its preferred width at the left, and the border widget takes the rest of
    // the same rectangle to its right.
    const int w = remotesTabBar->sizeHint().width();
    borderWidget->setGeometry(r.adjusted(w, 0, 0, 0));
    r.setWidth(w);
    remotesTabBar->setGeometry(r);
}

void MainFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Applies the stored margins again: they do not change with the window, but the rectangles
    // worked out from them do.
    setMainViewMargins(mainViewMargins_);
    setRemotesWidgetMargins(remotesWidgetMargins_);
    placeWindowControls();
}

void MainFrame::placeWindowControls()
{
    // Without a title bar the controls sit in the free tab-bar corner, top right, with the
    // menu button left of them.
    int x = width();
    for (QWidget* b : {static_cast<QWidget*>(closeButton), static_cast<QWidget*>(maximizeButton),
                       static_cast<QWidget*>(minimizeButton)}) {
        x -= b->width();
        b->move(x, 0);
        b->raise();
    }
    systemMenuButton->move(x - systemMenuButton->width() - 6, 0);
    systemMenuButton->raise();
}

void MainFrame::toggleMaximized()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void MainFrame::paintEvent(QPaintEvent*)
{
    // No translucent frame on X11: the margins round the main view look like a title bar.
    QPainter p(this);
    const QPalette& pal = palette();
    // The active and the inactive window differ only in this fill; active_ is kept up to date by
    // changeEvent().
    p.fillRect(rect(), active_ ? pal.color(QPalette::Active, QPalette::Highlight).lighter(170)
                               : pal.color(QPalette::Inactive, QPalette::Window));
}

void MainFrame::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange) {
        active_ = isActiveWindow();
        update();
    } else if (event->type() == QEvent::WindowStateChange) {
        // The window system can change the state too, so the tool tip and the sign are renewed
        // here and not in toggleMaximized().
        maximized_ = windowState() & Qt::WindowMaximized;
        if (maximizeButton)
            maximizeButton->setToolTip(maximized_
                                           ? QCoreApplication::translate("Strings::MainFrame", "Restore",
                                                                         "Tool tip of the window's restore control")
                                           : QCoreApplication::translate("Strings::MainFrame", "Maximize",
                                                                         "Tool tip of the window's maximize control"));
        if (maximizeButton)
            maximizeButton->update();
    }
    QWidget::changeEvent(event);
}

void MainFrame::closeEvent(QCloseEvent* event)
{
    // Closing hides the window; the program goes on in the tray.
    event->ignore();
    // Hiding waits for the event loop, so the close event has been handled and refused before the
    // window goes.
    QTimer::singleShot(0, this, [this] { hideToTray(this); });
}

Qt::Edges MainFrame::edgesAt(const QPoint& globalPos) const
{
    // A maximized or full-screen window has no border to drag, so no edge is reported and the
    // pointer keeps its usual shape.
    if (isMaximized() || isFullScreen())
        return {};
    const QPoint p = mapFromGlobal(globalPos);
    Qt::Edges e;
    // The strips lie inside the frame and are 5 pixels wide: at a width of 770, x from 0 to 4 is
    // the left edge and 765 to 769 the right. In a corner two tests hold and both flags are set; a
    // point outside the frame matches no edge along that axis.
    if (p.x() >= 0 && p.x() < resizeBorder)
        e |= Qt::LeftEdge;
    if (p.x() < width() && p.x() >= width() - resizeBorder)
        e |= Qt::RightEdge;
    if (p.y() >= 0 && p.y() < resizeBorder)
        e |= Qt::TopEdge;
    if (p.y() < height() && p.y() >= height() - resizeBorder)
        e |= Qt::BottomEdge;
    return e;
}

bool MainFrame::isTitleArea(const QWidget* w, const QPoint& globalPos) const
{
    // With no title bar the free tab-bar area is the caption in both layouts; with the
    // connection tabs shown, the margins round the main view and the tab column's free
    // part are too.
    if (mainViewWidget->isOverTabBarSpace(globalPos) && mainViewWidget->isTabBarBackground(w))
        return true;
    if (w == this || w == borderWidget)
        return true;
    // tabAt() gives -1 where no tab lies, so a press on a tab still selects it, and only the free
    // part of the column moves the window.
    return w == remotesTabBar && remotesTabBar->tabAt(remotesTabBar->mapFromGlobal(globalPos)) < 0;
}

void MainFrame::updateEdgeCursor(const QPoint& globalPos)
{
    // Set on the frame, so every child under the border that has no cursor of its own shows it.
    if (const Qt::Edges edges = edgesAt(globalPos)) {
        setCursor(resizeCursor(edges));
        // Remembers that the cursor was set here, so it is taken back once on leaving the border
        // and not on every move inside the window.
        edgeCursor = true;
    } else if (edgeCursor) {
        unsetCursor();
        edgeCursor = false;
    }
}

// Sees the events of the whole application. A left press arms a drag by storing its place and
// edges, a move beyond the start distance hands the drag to the window system, and a release
// before that disarms it. Events of a border drag are kept from the widget below; those on title
// areas pass through until the drag starts, so a plain click still works there.
bool MainFrame::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove &&
         type != QEvent::MouseButtonRelease) ||
        !watched->isWidgetType())
        return QWidget::eventFilter(watched, event);
    auto* w = static_cast<QWidget*>(watched);
    auto* me = static_cast<QMouseEvent*>(event);
    // Dialogs, menus and other windows of the program are left alone, and so is the frame itself
    // before it has a native window to drag.
    if (w->window() != this || !windowHandle())
        return QWidget::eventFilter(watched, event);
    const QPoint at = me->globalPos();
    switch (type) {
    case QEvent::MouseMove:
        // Moves without a button reach the application's filters even where no widget tracks them.
        if (!(me->buttons() & Qt::LeftButton)) {
            // A move without the left button means that a release was missed or nothing was
            // pressed, so a drag still armed is dropped.
            dragArmed = false;
            updateEdgeCursor(at);
            return QWidget::eventFilter(watched, event);
        }
        if (!dragArmed)
            return QWidget::eventFilter(watched, event);
        // With a start distance of 10, a move of 4 across and 3 down counts as 7 and does not
        // start the drag yet. A border drag swallows such small moves; a title drag lets them
        // through.
        if ((at - dragFrom).manhattanLength() < QApplication::startDragDistance())
            return dragEdges != Qt::Edges() || QWidget::eventFilter(watched, event);
        // Disarmed before the window system takes over, so later moves of the same press do not
        // start a second drag.
        dragArmed = false;
        startSystemDrag(windowHandle(), dragEdges);
        return true;
    case QEvent::MouseButtonRelease:
        if (me->button() != Qt::LeftButton || !dragArmed)
            return QWidget::eventFilter(watched, event);
        dragArmed = false;
        // The press on a border was withheld from the widget, so its release is withheld too; the
        // widget would otherwise get a release without a press.
        return dragEdges != Qt::Edges() || QWidget::eventFilter(watched, event);
    case QEvent::MouseButtonDblClick:
        // As on a usual title bar, a double click on a free area maximizes or restores; elsewhere
        // it belongs to the widget.
        if (me->button() != Qt::LeftButton || !isTitleArea(w, at))
            return QWidget::eventFilter(watched, event);
        dragArmed = false;
        toggleMaximized();
        return true;
    default:
        // From here on the event is a mouse press.
        break;
    }
    if (me->button() != Qt::LeftButton)
        return QWidget::eventFilter(watched, event);
    // Edges are tested before the title area, so the outer 5 pixels of a free area resize the
    // window and the rest of it moves it.
    if (const Qt::Edges edges = edgesAt(at)) {
        // The border's press is the frame's: the widget under it sees none of it.
        dragArmed = true;
        dragEdges = edges;
        dragFrom = at;
        return true;
    }
    if (isTitleArea(w, at)) {
        dragArmed = true;
        // No edges marks this as a move for startSystemDrag(). The press itself is passed on
        // below.
        dragEdges = {};
        dragFrom = at;
    }
    return QWidget::eventFilter(watched, event);
}

bool MainFrame::remotesShown() const
{
    // The set holds non-const state pointers, hence the cast; the state is only looked up, not
    // changed.
    return remotesMachine.configuration().contains(const_cast<QState*>(&remotesShownState_));
}

void MainFrame::toggleRemotes()
{
    // Goes by the machine's state and not by the widgets' visibility, which still holds during the
    // fade-out. F10 pressed then turns the column back to shown.
    if (remotesMachine.configuration().contains(&remotesHiddenState_))
        emit showRemotesTabBar();
    else
        emit hideRemotesTabBar();
}

void MainFrame::connectionAdded(CConnectionController* c)
{
    // While the startup animation runs the column stays closed; the handler in connectMainView()
    // opens it afterwards.
    if (remotesTabBar->count() > 1 && !startupAnimationRunning)
        QTimer::singleShot(0, this, &MainFrame::showRemotesTabBar);
    // The mini viewer takes up a new connection only if the stored settings have it visible.
    if (CLocalSettings* store = localStore(); store && store->guiSettings().mini_viewer().visible())
        miniViewers_->follow(c);
}

ZVConfirmDialog* MainFrame::certificatePrompt() const { return certificates_->current(); }

void MainFrame::setIncognitoLock(CSettingsLock* lock) { incognito_->setLock(lock); }

void MainFrame::buildSystemMenu(QMenu* menu) { systemMenu_->build(menu); }

void MainFrame::showAndActivate()
{
    // Only a hidden or minimized frame is shown and activated; one already on screen is left as it
    // is.
    if (!isVisible() || (windowState() & Qt::WindowMinimized)) {
        showNormal();
        activateWindow();
    }
}

// The dialog lives on the caller's stack and exec() runs an event loop of its own, so connections
// can come and go before it returns. The removal handler is bound to the dialog and ends with it.
void MainFrame::runSettingsDialog(CSettingsDialog& dlg)
{
    QObject::connect(&dlg, &CSettingsDialog::miniViewerOpacityChanged, this, &MainFrame::updateMiniViewerOpacity);
    // A connection that goes while the dialog is open (its server removed by this very
    // dialog's OK, say) takes its proxy with it.
    QObject::connect(&CRootGUIManager::instance(), &CRootGUIManager::connectionRemoving, &dlg,
                     [&dlg](CConnectionController* c) {
                         if (c)
                             dlg.connectionGone(c->dataProxy());
                     });
    dlg.exec();
}

void MainFrame::showSettings()
{
    CSettingsDialog dlg(settingsProxy(), localStore(), this);
    runSettingsDialog(dlg);
}

void MainFrame::showSettings(AlertInfo::AlertType_e type)
{
    // The alert type is passed as a number to the constructor that takes one, unlike in the
    // overload without an argument.
    CSettingsDialog dlg(settingsProxy(), localStore(), int(type), this);
    runSettingsDialog(dlg);
}

void MainFrame::showRemoteClientSettings()
{
    CSettingsDialog dlg(settingsProxy(), localStore(), this);
    // The page is chosen before exec(), which does not return until the dialog is closed.
    dlg.showClientGeneralPage();
    runSettingsDialog(dlg);
}

void MainFrame::showAbout()
{
    CAboutDialog dlg(this);
    dlg.exec();
}

void MainFrame::toForum() { QDesktopServices::openUrl(QUrl(ProductLinks::forumPage())); }

void MainFrame::toHelp() { QDesktopServices::openUrl(QUrl(ProductLinks::helpPage())); }

void MainFrame::newVersionAvailable()
{
    // A status of 0 means there is no new version to tell of. While updateDialog_ still holds a
    // dialog, a repeated signal opens no second one.
    if (CRootGUIManager::instance().newVersionDetails().status == 0 || updateDialog_)
        return;
    updateDialog_ = new ZVUpdateDialog(this);
    updateDialog_->setAttribute(Qt::WA_DeleteOnClose);
    updateDialog_->show();
}

void MainFrame::storeGeometry()
{
    if (CLocalSettings* store = localStore()) {
        // The normal rectangle is stored even when the window is maximized, with the state beside
        // it, so that restoreGeometry() can rebuild both.
        store->setMainGeometry(normalGeometry(), windowState());
        miniViewers_->storeGeometry(store);
    }
}

void MainFrame::onCloseApp()
{
    // Stored while the windows still exist; exit() then ends the event loop with the code of an
    // ordinary end.
    storeGeometry();
    QCoreApplication::exit(0);
}

void MainFrame::setMiniViewerVisible(bool value) { miniViewers_->setVisible(value); }

void MainFrame::updateMiniViewerInterval(ZV::Gui::Common::TimeInterval i, CConnectionController* c)
{
    miniViewers_->setInterval(i, c);
}

void MainFrame::updateMiniViewerInterval(time_t start, time_t end, CConnectionController* c)
{
    miniViewers_->setBounds(start, end, c);
}

void MainFrame::updateMiniViewerOpacity(int value) { miniViewers_->setOpacity(value); }

void MainFrame::showSystemMenu()
{
    QMenu menu(this);
    buildSystemMenu(&menu);
    // exec() returns when the menu is closed, so the menu can live on the stack and is built anew
    // with each call.
    menu.exec(systemMenuPosition());
}

QPoint MainFrame::systemMenuPosition() const
{
    // Under its button, as a drop-down.
    return systemMenuButton->mapToGlobal(QPoint(0, systemMenuButton->height()));
}

void MainFrame::restartAppLangChanged()
{
    ZVConfirmDialog dlg(this);
    dlg.setObjectName(QStringLiteral("restartQuestion"));
    dlg.setOkCancelButtons();
    dlg.setPixmap(QPixmap(QStringLiteral(":/Shared/app_restart.png")));
    dlg.setTitle(QCoreApplication::translate("Strings::Languages", "Restart application",
                                             "Label for combobox with Zorvane supported languages"));
    dlg.setText(QCoreApplication::translate("Strings::Languages", "Restart Zorvane to update language settings.",
                                            "Label for combobox with Zorvane supported languages"));
    // Declining only puts off the restart: the program runs on, and the language setting is not
    // touched here.
    if (dlg.exec() != QDialog::Accepted)
        return;
    // This way out does not pass through onCloseApp(), so the geometry is stored here as well. The
    // caller of the event loop gets restartExitCode in place of the 0 of an ordinary end.
    storeGeometry();
    QCoreApplication::exit(restartExitCode);
}
