/*
 * Shows a frameless floating window with one small traffic graph row per connection. The free
 * functions at the end keep one current window in g_window and add or remove rows. The window owns
 * the size rules: a row height, kept in rowHeight_, sets both the window's height and, through
 * graphWidthFor(), its width, and the grip changes that height by dragging. A row repaints on the
 * shared timer and leaves it to its renderer whether anything must be redrawn. Limits have to be
 * set before a geometry, because each new size is clamped against them.
 */
#include "mini_viewer.h"

#include "ui_mini_viewer_window.h"

#include <connection_controller.h>
#include <controls/elided_label.h>
#include <controls/ninepatch.h>
#include <settings/local_settings.h>
#include <shell/language_fonts.h>
#include <shell/language_info.h>
#include <shell/root_gui_manager.h>
#include <shell/skin_info.h>
#include <controls/remote_state_pixmap.h>

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace {

// The current window, or null. goAway() clears it before the window is deleted, so the pointer may
// turn null earlier than the object dies.
QPointer<MiniViewerWindow> g_window;
QPointer<CLocalSettings> g_store;

// Width of a graph for its height without the header, cut to whole pixels: 31 gives 107 and 17
// gives 59. The minimum and maximum widths in addViewer() and removeViewer() follow from this
// factor plus 8 pixels of frame, so they must change together.
int graphWidthFor(int rowHeight) { return int(3.48 * rowHeight); }

}  // namespace

// ---------------------------------------------------------------------------------------

CMiniViewer::CMiniViewer(CConnectionController* connection, MiniViewerWindow* window, QWidget* parent)
    : QWidget(parent), connection_(connection), window_(window), state_(std::make_unique<CRemoteStatePixmap>()),
      stateLabel_(new QLabel(this)), nameLabel_(new CElidedLabel(this)),
      renderer_(connection ? connection->dataProxy() : nullptr,
                QSize(window->width() - 8, window->viewers().size() < 2 ? 47 : 33)),
      first_(window->viewers().isEmpty())
{
    // addViewer() appends a row after constructing it, so the row size and first_ above were taken
    // from the earlier rows alone.
    setObjectName(QStringLiteral("MiniViewer"));
    setMinimumSize(renderer_.size());
    const QPixmap normal(QStringLiteral(":/MiniViewer/default_tiny.png"));
    connect(state_.get(), &CStatePixmap::repaintNeeded, this,
            [this] { stateLabel_->setPixmap(state_->composedPixmap()); });
    state_->setStatePixmaps({normal, QPixmap(QStringLiteral(":/MiniViewer/offline_tiny.png")),
                             QPixmap(QStringLiteral(":/MiniViewer/burning_tiny.png")),
                             QPixmap(QStringLiteral(":/MiniViewer/glasses_tiny.png"))});
    state_->setConnection(connection);
    stateLabel_->setObjectName(QStringLiteral("stateLabel"));
    stateLabel_->setGeometry(QRect(QPoint(3, 3), normal.size()));
    stateLabel_->setPixmap(state_->composedPixmap());
    nameLabel_->setObjectName(QStringLiteral("nameLabel"));
    // Placed from the state label's width, so that label needs its geometry first. resizeEvent()
    // later replaces the width of 100.
    nameLabel_->setGeometry(stateLabel_->width() + 7, 1, 100, 16);
    setStyleSheet(QStringLiteral("CElidedLabel {\n  color: #9fadaf;\n  font: bold 10px \"%1\";\n}\n")
                      .arg(uiFont(-1, -1).family()));
    setName(connection ? connection->connectionName() : QString());
    // The active connection's row starts without a name; updateFirstName() then decides anew for
    // the first row.
    nameLabel_->setVisible(connection != CRootGUIManager::instance().activeConnection());
    if (connection)
        connect(connection, &CConnectionController::connectionNameUpdated, this, &CMiniViewer::setName);
    connect(&CSkinInfo::instance(), &CSkinInfo::skinUpdated, this, &CMiniViewer::skinUpdated);
    // This tick makes the graph slide: each repaint asks the renderer for its pixmap, which is
    // drawn anew when the end second has moved.
    connect(&CRootGUIManager::instance().secondTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

CMiniViewer::~CMiniViewer() = default;

// An empty name falls back to the connection's own. The name label gets a tooltip just when its
// text is cut off, the state icon gets the full name in either case.
void CMiniViewer::setName(const QString& name)
{
    const QString shown = name.isEmpty() && connection_ ? connection_->connectionName() : name;
    nameLabel_->setText(shown);
    const bool elided = nameLabel_->fontMetrics().horizontalAdvance(shown) > nameLabel_->width();
    nameLabel_->setToolTip(elided ? shown : QString());
    stateLabel_->setToolTip(shown);
}

void CMiniViewer::skinUpdated()
{
    // The cached pixmap holds colours of the old skin and would be reused until the interval's end
    // moves.
    renderer_.invalidate();
    update();
}

void CMiniViewer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The renderer was built with the default header height, so the same 16 pixels are taken off
    // here: a row 47 high gets a graph of 107 x 31.
    const int h = height() - MiniGraphRenderer::headerHeightDefault;
    renderer_.setSize(QSize(graphWidthFor(h), h));
    // The name ends before the window's settings button, which MiniViewerWindow::resizeEvent()
    // must have placed by then; in a very narrow window the width stops at 0.
    nameLabel_->setFixedWidth(std::max(0, window_->settingsButtonX() - stateLabel_->geometry().right() - 17));
    // The label's width has changed, so whether the name is cut off is decided again.
    const QString full = nameLabel_->text();
    nameLabel_->setToolTip(nameLabel_->fontMetrics().horizontalAdvance(full) > nameLabel_->width() ? full : QString());
}

void CMiniViewer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = graphWidthFor(height() - MiniGraphRenderer::headerHeightDefault);
    // The lowest pixel line stays free for the separator. Rows stack from the bottom up, so the
    // first one has no row below it and draws none.
    p.drawPixmap(QRect(0, 0, w, height() - 1), renderer_.pixmap());
    if (!first_) {
        p.setPen(Qt::white);
        p.drawLine(0, height() - 1, w - 1, height() - 1);
    }
}

// ---------------------------------------------------------------------------------------

CResizeButton::CResizeButton(MiniViewerWindow* window) : QPushButton(window), window_(window)
{
    setObjectName(QStringLiteral("m_resizeButton"));
}

// Tracks the drag and still passes every event on to QPushButton, whose pressed() and released()
// signals switch the window's resizing state.
bool CResizeButton::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // Global coordinates, because the grip moves with the window's corner during the drag and
        // local ones would shift under it.
        pressPos_ = static_cast<QMouseEvent*>(event)->globalPos();
        startHeight_ = window_->height();
        pressed_ = true;
        break;
    }
    case QEvent::MouseMove: {
        // A start height of 0 means that no drag is under way.
        if (startHeight_ == 0)
            break;
        const int dy = static_cast<QMouseEvent*>(event)->globalPos().y() - pressPos_.y();
        if (dy == 0)
            break;
        const int target = startHeight_ + dy;
        if (target >= window_->maxSize().height()) {
            window_->resizeClamped(window_->maxSize());
        } else if (target > window_->minSize().height()) {
            const int n = std::max(1, int(window_->viewers().size()));
            // Rounds the rows' total height up to a multiple of n, so that the rows stay equal.
            // With two rows and a target of 120, 111 becomes 112: rows of 56, graphs 40 high and
            // 139 wide, a window of 147 x 120.
            const int r = (target - 9 + n - 1) / n * n;
            window_->resizeClamped(QSize(8 + graphWidthFor(r / n - 16), r + 8));
        } else {
            window_->resizeClamped(window_->minSize());
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        pressPos_ = QPoint();
        startHeight_ = 0;
        pressed_ = false;
        break;
    case QEvent::Enter:
        setCursor(Qt::SizeFDiagCursor);
        break;
    case QEvent::Leave:
        setCursor(Qt::ArrowCursor);
        // A drag that leaves the grip ends the resize.
        if (pressed_) {
            // Emitted by hand so that setResizeInactive() runs and takes over the new row height.
            emit released();
            pressed_ = false;
        }
        break;
    default:
        break;
    }
    return QPushButton::event(event);
}

// ---------------------------------------------------------------------------------------

MiniViewerWindow::MiniViewerWindow(QWidget* owner)
    : QDialog(nullptr), owner_(owner), ui(std::make_unique<Ui::MiniViewerWindow>()),
      background_(QStringLiteral(":/MiniViewer/miniviewer_background.png"))
{
    ui->setupUi(this);
    // The window filters its own events; hover, dragging and double click are handled in
    // eventFilter().
    installEventFilter(this);
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    ui->settingsButton->hide();
    ui->closeButton->hide();

    // Without a store an empty settings message stands in, so its default opacity applies and the
    // window opens at the default position.
    const ZV::Gui::Settings::MiniViewer stored =
        g_store ? g_store->guiSettings().mini_viewer() : ZV::Gui::Settings::MiniViewer();
    effect_ = new QGraphicsOpacityEffect(this);
    effect_->setOpacity(stored.opacity());
    setGraphicsEffect(effect_);

    // Both limits come before the first geometry, which is clamped against them.
    setMinSize(QSize(minimumWidth(), minimumHeight() - 1));
    setMaxSize(QSize(maximumWidth(), maximumHeight() - 1));

    const ZV::Gui::Settings::MainGeometry& g = stored.geometry();
    // A stored geometry counts only when its four numbers are present and positive. Its height is
    // that of one row, so 9 is added here and taken off again for rowHeight_.
    const bool whole = stored.has_geometry() && g.has_x() && g.has_y() && g.has_width() && g.has_height() &&
                       g.x() > 0 && g.y() > 0 && g.width() > 0 && g.height() > 0;
    if (whole)
        setGeometryClamped(QRect(g.x(), g.y() - 7, 8 + graphWidthFor(g.height()), g.height() + 9));
    else
        setGeometryClamped(QRect(defaultPosition(), minSize_));
    if (x() < 0 || y() < 0)
        setGeometryClamped(QRect(defaultPosition(), minSize_));
    rowHeight_ = height() - 9;
    // New rows go on top, matching addViewer(), which lets the window grow upwards.
    ui->mvLayout->setDirection(QBoxLayout::BottomToTop);

    // The window must stay hidden up to here: resizeEvent() uses this button, and Qt holds back
    // the resize events of a hidden widget until it is shown.
    resizeButton_ = new CResizeButton(this);
    resizeButton_->setFixedSize(20, 18);
    resizeButton_->move(width() - 20 - 4, height() - 18 - 7);
    resizeButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resizeButton_->setMinimumSize(16, 16);
    resizeButton_->setMaximumSize(16, 16);
    resizeButton_->setAutoDefault(false);
    resizeButton_->setFlat(true);
    resizeButton_->hide();
    resizeButton_->setStyleSheet(QStringLiteral(
        "#m_resizeButton {  border: 0px;  background: url(:/MiniViewer/resize_button_icon.png) no-repeat center;}"));
    connect(resizeButton_, &QPushButton::pressed, this, &MiniViewerWindow::setResizeActive);
    connect(resizeButton_, &QPushButton::released, this, &MiniViewerWindow::setResizeInactive);
    connect(ui->closeButton, &QPushButton::clicked, this, [] { closeMiniViewer(); });
    connect(ui->settingsButton, &QPushButton::clicked, this, &MiniViewerWindow::settingsRequested);
}

MiniViewerWindow::~MiniViewerWindow()
{
    // A newer window may already stand in g_window after goAway(), so it is cleared only if it is
    // this one.
    if (g_window == this)
        g_window = nullptr;
}

// Near the bottom right of the primary screen; the first addViewer() then lifts the window by one
// row. For an area of 1024 x 768 at the origin, right() is 1023 and bottom() 767, which gives
// (523, 745), or (553, 745) for a language without wide text.
QPoint MiniViewerWindow::defaultPosition()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect a = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    int x = a.right() - 115 - 385;
    if (!CLanguageInfo::instance().isWideTextLanguage())
        x += 30;
    return QPoint(x, a.bottom() - 22);
}

// One side out of range replaces the whole size, which keeps the limit's proportions: 700 x 150
// under a maximum of 648 x 208 becomes 648 x 208. A limit side of 0 or less is ignored.
QSize MiniViewerWindow::clamped(const QSize& s) const
{
    const QSize mx = maxSize(), mn = minSize();
    if ((mx.width() > 0 && s.width() > mx.width()) || (mx.height() > 0 && s.height() > mx.height()))
        return mx;
    if ((mn.width() > 0 && s.width() < mn.width()) || (mn.height() > 0 && s.height() < mn.height()))
        return mn;
    return s;
}

void MiniViewerWindow::setGeometryClamped(const QRect& rect)
{
    // The window always has a fixed size: only the grip changes it.
    const QSize s = clamped(rect.size());
    setFixedSize(s);
    move(rect.topLeft());
}

// setFixedSize() overwrites the widget's own minimum and maximum, which is why the real limits
// live in minSize_ and maxSize_.
void MiniViewerWindow::resizeClamped(const QSize& size) { setFixedSize(clamped(size)); }

void MiniViewerWindow::setMinSize(const QSize& size)
{
    minSize_ = size;
    setMinimumSize(size);
    if (height() < size.height())
        resizeClamped(size);
}

void MiniViewerWindow::setMaxSize(const QSize& size)
{
    maxSize_ = size;
    setMaximumSize(size);
    if (height() > size.height())
        resizeClamped(size);
}

int MiniViewerWindow::settingsButtonX() const { return ui->settingsButton->x(); }

CMiniViewer* MiniViewerWindow::viewerFor(CConnectionController* connection) const
{
    for (CMiniViewer* v : viewers_)
        if (v->connection() == connection)
            return v;
    return nullptr;
}

void MiniViewerWindow::addViewer(CConnectionController* connection)
{
    auto* v = new CMiniViewer(connection, this, ui->mvLayer);
    v->show();
    viewers_.append(v);
    ui->mvLayout->addWidget(v);
    const int n = viewers_.size();
    if (n == 1) {
        // A lone row is 47 to 200 pixels high, plus 8 for the frame. The widths match: 8 +
        // graphWidthFor(47 - 16) is 115 and 8 + graphWidthFor(200 - 16) is 648.
        setMinSize(QSize(115, 55));
        setMaxSize(QSize(648, 208));
    } else {
        // Several rows may shrink to 33 or grow to 300 each. The widths do not depend on n, as the
        // rows lie above one another.
        setMinSize(QSize(67, 33 * n + 8));
        setMaxSize(QSize(996, 300 * n + 8));
        for (CMiniViewer* each : viewers_)
            each->setMinimumSize(59, 33);
    }
    // One row more above: the bottom edge stays.
    setGeometryClamped(QRect(x(), y() - rowHeight_, 8 + graphWidthFor(rowHeight_ - 16), n * rowHeight_ + 8));
    updateFirstName();
}

void MiniViewerWindow::removeViewer(CConnectionController* connection)
{
    CMiniViewer* v = viewerFor(connection);
    if (!v)
        return;
    // Taken out of the list at once, though deleted later, so the count and the lookups below no
    // longer see it.
    viewers_.removeOne(v);
    ui->mvLayout->removeWidget(v);
    v->hide();
    v->deleteLater();
    // The window does not outlive its last row.
    if (viewers_.isEmpty()) {
        goAway();
        return;
    }
    const int n = viewers_.size();
    int growth = 0;
    if (n == 1) {
        setMinSize(QSize(115, 55));
        setMaxSize(QSize(648, 208));
        viewers_.first()->setMinimumSize(107, 47);
        // A row left alone needs at least 47 pixels, so a smaller one is enlarged and the
        // difference remembered for the window's position.
        if (rowHeight_ < 47) {
            growth = 47 - rowHeight_;
            rowHeight_ = 47;
        }
    } else {
        setMinSize(QSize(67, 33 * n + 8));
        setMaxSize(QSize(996, 300 * n + 8));
    }
    // One row less from the top: the bottom edge stays.
    setGeometryClamped(
        QRect(x(), y() + rowHeight_ - 2 * growth, 8 + graphWidthFor(rowHeight_ - 16), n * rowHeight_ + 8));
    updateFirstName();
}

void MiniViewerWindow::removeAllViewers()
{
    for (CMiniViewer* v : viewers_) {
        ui->mvLayout->removeWidget(v);
        v->hide();
        v->deleteLater();
    }
    viewers_.clear();
    goAway();
}

void MiniViewerWindow::goAway()
{
    hide();
    // Cleared at once, so that showMiniViewerFor() builds a new window instead of adding a row to
    // one about to be deleted.
    if (g_window == this)
        g_window = nullptr;
    // Later: the close button that asked for it is still on the stack.
    deleteLater();
}

// The first row shows its name while it is alone and hides it beside others; the other rows keep
// what their constructor chose.
void MiniViewerWindow::updateFirstName()
{
    for (CMiniViewer* v : viewers_)
        if (v->isFirst())
            v->nameLabel()->setVisible(viewers_.size() == 1);
}

// Takes 0 to 255, whereas opacity() returns the fraction: 51 becomes 0.2.
void MiniViewerWindow::setOpacityLevel(int level)
{
    effect_->setOpacity(double(level) / 255.0);
    setGraphicsEffect(effect_);
}

double MiniViewerWindow::opacity() const { return effect_->opacity(); }

// A null connection means the local one. The span comes from the caller, the two offsets from the
// connection's stored graph settings.
void MiniViewerWindow::setViewerInterval(int span, CConnectionController* connection)
{
    if (!connection)
        connection = CRootGUIManager::instance().localConnection();
    CMiniViewer* v = viewerFor(connection);
    // The connection is tested too, since there may be no local one and the settings are read
    // through it below.
    if (!v || !connection)
        return;
    const ZV::Gui::Settings::GraphView& g = connection->serverSettings()->graph();
    v->renderer().setInterval(span, qint64(g.lower_offset()), qint64(g.upper_offset()));
    v->update();
}

void MiniViewerWindow::setViewerBounds(qint64 lower, qint64 upper, CConnectionController* connection)
{
    if (!connection)
        connection = CRootGUIManager::instance().localConnection();
    if (CMiniViewer* v = viewerFor(connection)) {
        v->renderer().setBounds(lower, upper);
        v->update();
    }
}

void MiniViewerWindow::setResizeActive() { resizing_ = true; }

void MiniViewerWindow::setResizeInactive()
{
    resizing_ = false;
    // The row height follows at the end of a drag, not during it; the next added or removed row
    // sizes the window by it. The test also avoids a division by zero.
    if (!viewers_.isEmpty())
        rowHeight_ = (height() - 9) / int(viewers_.size());
}

bool MiniViewerWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this) {
        switch (event->type()) {
        case QEvent::Enter:
            // Qt sends no Leave to a parent when the pointer moves onto its child, so the buttons
            // stay while they are being used.
            ui->settingsButton->show();
            ui->closeButton->show();
            resizeButton_->show();
            break;
        case QEvent::Leave:
            ui->settingsButton->hide();
            ui->closeButton->hide();
            resizeButton_->hide();
            break;
        case QEvent::MouseButtonDblClick:
            if (owner_) {
                owner_->activateWindow();
                // showNormal() would undo a maximized state, so that state is shown again as it
                // was.
                if (owner_->windowState() & Qt::WindowMaximized)
                    owner_->showMaximized();
                else
                    owner_->showNormal();
            }
            break;
        case QEvent::MouseButtonPress:
            dragAnchor_ = static_cast<QMouseEvent*>(event)->globalPos();
            break;
        case QEvent::MouseMove: {
            // Moves arrive only while a button is held.
            const QPoint global = static_cast<QMouseEvent*>(event)->globalPos();
            // A null anchor means that no press was seen. The anchor moves along, so each event
            // adds just its own step: from (100, 100) to (105, 98) shifts the window by (5, -2).
            if (!resizing_ && !dragAnchor_.isNull()) {
                move(pos() + global - dragAnchor_);
                dragAnchor_ = global;
            }
            break;
        }
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void MiniViewerWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    resizeButton_->move(width() - resizeButton_->width() - 4, height() - resizeButton_->height() - 7);
    // The close button goes first, as the settings button is placed against it. Resizing the layer
    // comes last, because the rows' own resizeEvent() reads the settings button's position.
    ui->closeButton->move(width() - ui->closeButton->width() - 4, 3);
    ui->settingsButton->move(ui->closeButton->x() - ui->settingsButton->width() - 1, 3);
    ui->mvLayer->setFixedSize(width(), height() + 1);
}

void MiniViewerWindow::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    drawNinePatch(background_, QMargins(8, 4, 8, 10), &p, rect());
    // Ended before the base class paints, since a widget takes one active painter at a time.
    p.end();
    QDialog::paintEvent(event);
}

// ---------------------------------------------------------------------------------------

void setMiniViewerStore(CLocalSettings* store) { g_store = store; }

MiniViewerWindow* miniViewerWindow() { return g_window; }

MiniViewerWindow* showMiniViewerFor(CConnectionController* connection, QWidget* owner)
{
    if (!g_window) {
        g_window = new MiniViewerWindow(owner);
        g_window->show();
    }
    // A connection signs in again after each reconnect: one row each.
    if (!g_window->viewerFor(connection))
        g_window->addViewer(connection);
    return g_window;
}

// With an empty list the result is the current window, which may be null.
MiniViewerWindow* showMiniViewerForAll(const QList<CConnectionController*>& connections, QWidget* owner)
{
    MiniViewerWindow* w = g_window;
    for (CConnectionController* c : connections)
        w = showMiniViewerFor(c, owner);
    return w;
}

void removeFromMiniViewer(CConnectionController* connection)
{
    if (g_window)
        g_window->removeViewer(connection);
}

void closeMiniViewer()
{
    MiniViewerWindow* w = g_window;
    if (!w)
        return;
    // Saved while the window and its rows still exist. Removing the last row through
    // removeFromMiniViewer() does not pass here and stores nothing.
    if (g_store) {
        g_store->setMiniViewerGeometry(w->geometry(), w->rowHeight(), w->opacity());
        g_store->setMiniViewerVisible(false);
    }
    // The local pointer is needed, as goAway() clears g_window during this call.
    w->removeAllViewers();
}

void applyMiniViewerViews(MiniViewerWindow* window, const QList<CConnectionController*>& connections)
{
    if (!window)
        return;
    for (CMiniViewer* v : window->viewers()) {
        CConnectionController* c = v->connection();
        // Membership in the list is checked before the connection's settings are read; rows
        // without stored graph settings keep their interval.
        if (!c || !connections.contains(c) || !c->serverSettings()->has_graph())
            continue;
        const ZV::Gui::Settings::GraphView& g = c->serverSettings()->graph();
        // Here the span comes from the stored scale as well. No repaint is requested; the next
        // timer tick brings one.
        v->renderer().setInterval(qint64(g.scale()), qint64(g.lower_offset()), qint64(g.upper_offset()));
    }
}
