/*
 * Places, paints and closes a bubble beside the thing it describes, and can delay opening one. The
 * constructor asks the current bubble to close and starts watching application events; showInfo
 * then makes the new bubble current. placeAt goes from the free area through the choice of a side
 * to a clamped position and an arrow offset, which paintEvent reads. Sides are the bits 1 below, 2
 * above, 4 right and 8 left of the placement rectangle. Pointer, scroll bars and window changes
 * all close the bubble through closeInfo. CDelayedPopup holds a single action and runs it on a
 * timeout or a press, if the pointer is in the trigger rectangle.
 */
#include "popup_info_base.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>

#include "gui_state.h"

namespace {
// Set by showInfo, not by the constructor.
CPopupInfoBaseWidget* g_current = nullptr;
QPointer<QWidget> g_mainWindow;

// The main window itself, or a part of its layout: F10 slides the view and the connection
// tabs inside a window that stays where it is.
bool movesMainWindow(QObject* watched)
{
    if (watched == g_mainWindow.data())
        return true;
    auto* w = qobject_cast<QWidget*>(watched);
    // Separate windows and bubbles are left out, since moving or resizing those does not shift the
    // layout.
    return w && w->parentWidget() == g_mainWindow.data() && !w->isWindow() && !qobject_cast<CPopupInfoBaseWidget*>(w);
}

// Turns a side bit into an index of arrows. The -1 for other values makes setArrowPixmap ignore
// the image and arrowFor return a null pixmap.
int sideIndex(int side)
{
    switch (side) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    default:
        return -1;
    }
}
}  // namespace

CPopupInfoBaseWidget::CPopupInfoBaseWidget(QWidget* parent, int placementFlags)
    : QWidget(parent), flags_(placementFlags)
{
    // closeInfo of the old bubble clears popupShown, so this has to come before the flag is set
    // below.
    if (g_current)
        g_current->closeInfo();
    // close() also deletes the widget, so a bubble must be created with new and not be used once
    // it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    if (!parent) {
        setAttribute(Qt::WA_TranslucentBackground);
        setWindowFlags(windowFlags() | Qt::ToolTip | Qt::FramelessWindowHint);
    }
    CGuiState::instance().popupShown = true;
    qApp->installEventFilter(this);
}

CPopupInfoBaseWidget::~CPopupInfoBaseWidget()
{
    qApp->removeEventFilter(this);
    // A newer bubble may have taken the pointer in showInfo while this one waited for its deferred
    // close.
    if (g_current == this)
        g_current = nullptr;
}

void CPopupInfoBaseWidget::setBackground(const QPixmap& image, const QMargins& frameMargins,
                                         const QMargins& anchorOverlap)
{
    background_ = image;
    frame_ = frameMargins;
    overlap = anchorOverlap;
}

void CPopupInfoBaseWidget::setArrowPixmap(const QPixmap& image, int side)
{
    const int i = sideIndex(side);
    if (i >= 0)
        arrows[i] = image;
}

QPixmap CPopupInfoBaseWidget::arrowFor(int side) const
{
    const int i = sideIndex(side);
    return i >= 0 ? arrows[i] : QPixmap();
}

// Both rectangles are in the parent's coordinates, or in global ones without a parent. The pointer
// may rest on the anchor without starting the hide timer; an empty anchor turns that timer off.
void CPopupInfoBaseWidget::showInfo(const QRect& placement, const QRect& anchor)
{
    anchor_ = anchor;
    g_current = this;
    placeAt(placement);
    show();
}

// The widget's size must be settled before this call, because the choice of side and the position
// depend on it.
void CPopupInfoBaseWidget::placeAt(const QRect& P)
{
    placement_ = P;
    QRect A = placementArea(P);
    side_ = chooseSide(A, P);
    A = areaOnSide(A, P);
    if (width() > A.width() || height() > A.height())
        resize(qMin(width(), A.width()), qMin(height(), A.height()));

    // Read after the shrink above, so that the clamps below use the final size.
    const int W = width(), H = height();
    const QPoint at = positionOnSide(P);
    int x = qMax(at.x(), A.left());
    int y = qMax(at.y(), A.top());
    // QRect::right() is left + width - 1, hence the + 1: with an area from 0 to 799 and W 200, x
    // is at most 600.
    if (x > A.right() - W + 1)
        x = A.right() - W + 1;
    if (y > A.bottom() - H + 1)
        y = A.bottom() - H + 1;
    // Measured from the clamped corner, so the arrow still points at the centre of the placement.
    // With that centre at x 29 and W 200 the bubble wants x -71, is held at 0 in an area starting
    // there, and the offset becomes 29 instead of 100.
    arrowOffset_ = (side_ == 1 || side_ == 2) ? P.center().x() - x : P.center().y() - y;
    move(x, y);
}

QRect CPopupInfoBaseWidget::placementArea(const QRect& P)
{
    QWidget* parent = parentWidget();
    QRect A;
    if (parent) {
        A = QRect(QPoint(0, 0), parent->size());
    } else {
        QScreen* screen = QGuiApplication::screenAt(P.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        A = screen ? screen->geometry() : QRect();
    }
    if (auto* area = qobject_cast<QAbstractScrollArea*>(parent)) {
        // Scrolling moves the content away from under the bubble, so it closes. placeAt may run
        // again for the same bubble; the unique connection keeps one scroll from calling closeInfo
        // several times.
        connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &CPopupInfoBaseWidget::closeInfo,
                Qt::UniqueConnection);
        connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, this, &CPopupInfoBaseWidget::closeInfo,
                Qt::UniqueConnection);
        if (area->horizontalScrollBar()->isVisible())
            A.setBottom(A.bottom() - area->horizontalScrollBar()->height());
        if (area->verticalScrollBar()->isVisible())
            A.setRight(A.right() - area->verticalScrollBar()->width());
    }
    return A;
}

// Collects the permitted sides with enough room, settles each axis, then picks one axis. When both
// or neither side of an axis fits, 0x20 prefers above and 0x10 left; otherwise below and right
// win. Example: flags 3, an area from y 0 to 599, a placement at y 500 with height 20, H 100 and
// no overlap leave 80 below and 500 above, so the result is 2.
int CPopupInfoBaseWidget::chooseSide(const QRect& A, const QRect& P) const
{
    const int W = width(), H = height();
    const QMargins& O = overlap;
    const int below = (A.top() + A.height()) - (P.top() + P.height()) + O.top();
    const int above = P.top() - A.top() + O.bottom();
    const int right = (A.left() + A.width()) - (P.left() + P.width()) + O.left();
    const int left = P.left() - A.left() + O.right();

    int sides = 0;
    if ((flags_ & 1) && below >= H)
        sides |= 1;
    if ((flags_ & (2 | 0x20)) && above >= H)
        sides |= 2;
    if ((flags_ & 4) && right >= W)
        sides |= 4;
    if ((flags_ & (8 | 0x10)) && left >= W)
        sides |= 8;
    if (flags_ & (1 | 2 | 0x20)) {
        const int v = sides & 3;
        if (v == 0 || v == 3)
            sides = (sides & ~3) | ((flags_ & 0x20) ? 2 : 1);
    }
    if (flags_ & (4 | 8 | 0x10)) {
        const int h = sides & 12;
        if (h == 0 || h == 12)
            sides = (sides & ~12) | ((flags_ & 0x10) ? 8 : 4);
    }
    // Just one bit may remain, because areaOnSide, positionOnSide and the arrow lookup switch on a
    // single side. 0x40 picks the horizontal axis.
    if ((sides & 3) && (sides & 12))
        sides = (flags_ & 0x40) ? (sides & 12) : (sides & 3);
    return sides;
}

// Cuts the area down to the strip beside the placement, which bounds both the shrink and the
// clamps in placeAt.
QRect CPopupInfoBaseWidget::areaOnSide(QRect A, const QRect& P) const
{
    const QMargins& O = overlap;
    switch (side_) {
    case 1:
        A.setTop(P.top() + P.height() - O.top());
        break;
    case 2:
        A.setBottom(P.top() + O.bottom());
        break;
    case 4:
        A.setLeft(P.right());
        break;
    case 8:
        A.setRight(P.left());
        break;
    default:
        break;
    }
    return A;
}

QPoint CPopupInfoBaseWidget::positionOnSide(const QRect& P) const
{
    const int W = width(), H = height();
    const QMargins& O = overlap;
    switch (side_) {
    case 1:
        return QPoint(P.center().x() - W / 2, P.top() + P.height() - O.top());
    case 2:
        return QPoint(P.center().x() - W / 2, P.top() + O.bottom() - H);
    case 4:
        // The qMax keeps the arrow on the centre of the placement even for a low bubble. With H
        // 30, a top frame of 12 and an arrow 20 high, the bubble starts 22 above the centre, not
        // 15, so the arrow begins right below the corner.
        return QPoint(P.left() + P.width(), P.center().y() - qMax(H / 2, frame_.top() + arrowFor(4).height() / 2));
    case 8:
        // The bubble's last column lands on P.left(), the same limit that areaOnSide sets.
        return QPoint(P.left() + 1 - W, P.center().y() - qMax(H / 2, frame_.top() + arrowFor(8).height() / 2));
    default:
        return QPoint(0, 0);
    }
}

// Stretches the centre and the edges of the background and draws the corners at their own size.
// The arrow replaces a piece of the edge facing the placement instead of lying over it, so no edge
// shows through its transparent pixels.
void CPopupInfoBaseWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPixmap& B = background_;
    const int bw = B.width(), bh = B.height();
    const QMargins& F = frame_;
    const int W = width(), H = height();
    const int cw = W - F.left() - F.right(), ch = H - F.top() - F.bottom();
    const int s = side_;
    const QPixmap a = arrowFor(s);
    const int aw = a.width(), ah = a.height(), off = arrowOffset_;
    auto piece = [&](const QRect& target, const QRect& source) { p.drawPixmap(target, B, source); };

    piece(QRect(F.left(), F.top(), cw, ch),
          QRect(F.left(), F.top(), bw - F.left() - F.right(), bh - F.top() - F.bottom()));

    // Horizontal edges, split around the arrow when it lies in them.
    auto hEdge = [&](int side, int y, int height, const QRect& src) {
        if (s == side && !a.isNull()) {
            // k is the length of edge before the arrow, limited so that the arrow stays between
            // the corners. W 200, side frames of 10, an arrow 20 wide and off 100 give k 80:
            // strips at 10 to 89 and 110 to 189, with the arrow at 90 to 109.
            const int k = qMin(cw - aw, qMax(0, off - aw / 2 - F.left()));
            if (k > 0)
                piece(QRect(F.left(), y, k, height), src);
            const int x0 = F.left() + k + aw;
            if (W - F.right() - x0 > 0)
                piece(QRect(x0, y, W - F.right() - x0, height), src);
            p.drawPixmap(F.left() + k, y, a);
            // An edge taller than the arrow: its rows beside the arrow's own.
            if (height > ah)
                piece(QRect(F.left() + k, y + ah, aw, height - ah), src.adjusted(0, ah, 0, 0));
        } else {
            piece(QRect(F.left(), y, cw, height), src);
        }
    };
    hEdge(1, 0, F.top(), QRect(F.left(), 0, bw - F.left() - F.right(), F.top()));
    hEdge(2, H - F.bottom(), F.bottom(), QRect(F.left(), bh - F.bottom(), bw - F.left() - F.right(), F.bottom()));

    // The same split turned by a quarter: k runs down from the top frame, and an edge wider than
    // the arrow gets its remaining columns from the source.
    auto vEdge = [&](int side, int x, int width, const QRect& src) {
        if (s == side && !a.isNull()) {
            const int k = qMin(ch - ah, qMax(0, off - ah / 2 - F.top()));
            if (k > 0)
                piece(QRect(x, F.top(), width, k), src);
            const int y0 = F.top() + k + ah;
            if (H - F.bottom() - y0 > 0)
                piece(QRect(x, y0, width, H - F.bottom() - y0), src);
            p.drawPixmap(x, F.top() + k, a);
            if (width > aw)
                piece(QRect(x + aw, F.top() + k, width - aw, ah), src.adjusted(aw, 0, 0, 0));
        } else {
            piece(QRect(x, F.top(), width, ch), src);
        }
    };
    vEdge(4, 0, F.left(), QRect(0, F.top(), F.left(), bh - F.top() - F.bottom()));
    vEdge(8, W - F.right(), F.right(), QRect(bw - F.right(), F.top(), F.right(), bh - F.top() - F.bottom()));

    p.drawPixmap(QPoint(0, 0), B, QRect(0, 0, F.left(), F.top()));
    p.drawPixmap(QPoint(W - F.right(), 0), B, QRect(bw - F.right(), 0, F.right(), F.top()));
    p.drawPixmap(QPoint(0, H - F.bottom()), B, QRect(0, bh - F.bottom(), F.left(), F.bottom()));
    p.drawPixmap(QPoint(W - F.right(), H - F.bottom()), B,
                 QRect(bw - F.right(), bh - F.bottom(), F.right(), F.bottom()));
}

void CPopupInfoBaseWidget::closeInfo()
{
    // Deferred to the event loop, so that a caller such as eventFilter finishes on a live object.
    // The flag and the signal below do not wait for it.
    QTimer::singleShot(0, this, &QWidget::close);
    CGuiState::instance().popupShown = false;
    notifyClosing();
}

void CPopupInfoBaseWidget::notifyClosing()
{
    // closeInfo and the closeEvent that follows it both arrive here, as do repeated closeInfo
    // calls; the signal goes out once.
    if (closingNotified)
        return;
    closingNotified = true;
    emit infoClosing();
}

void CPopupInfoBaseWidget::closeEvent(QCloseEvent* event)
{
    notifyClosing();
    QWidget::closeEvent(event);
}

void CPopupInfoBaseWidget::closeCurrentPopup(bool force)
{
    // Without force, only a bubble with an empty anchor is closed, the kind that never starts the
    // hide timer.
    if (g_current && (force || g_current->anchor_.isEmpty()))
        g_current->closeInfo();
}

CPopupInfoBaseWidget* CPopupInfoBaseWidget::currentPopup() { return g_current; }

void CPopupInfoBaseWidget::setMainWindow(QWidget* window) { g_mainWindow = window; }

QWidget* CPopupInfoBaseWidget::mainWindow() { return g_mainWindow; }

// Installed on qApp, so it sees events of other objects too; it returns false to let them through.
bool CPopupInfoBaseWidget::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove: {
        // frameGeometry() of a child is in its parent's coordinates, so the cursor position is
        // mapped to match.
        const QPoint pos = parentWidget() ? parentWidget()->mapFromGlobal(QCursor::pos()) : QCursor::pos();
        if (anchor_.isEmpty() || frameGeometry().contains(pos) || anchor_.contains(pos)) {
            if (hideTimer) {
                killTimer(hideTimer);
                hideTimer = 0;
            }
        } else if (!hideTimer) {
            // Further moves outside do not restart the 500 ms; coming back to the bubble or the
            // anchor cancels them.
            hideTimer = startTimer(500, Qt::CoarseTimer);
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        const QPoint pos = parentWidget() ? parentWidget()->mapFromGlobal(QCursor::pos()) : QCursor::pos();
        if (!frameGeometry().contains(pos) && !anchor_.contains(pos))
            closeInfo();
        break;
    }
    case QEvent::Move:
    case QEvent::Resize:
        // A child bubble moves along with its parent, so only a parentless one would be left
        // behind.
        if (!parentWidget() && g_mainWindow && movesMainWindow(watched))
            closeInfo();
        break;
    case QEvent::ApplicationActivate:
    case QEvent::ApplicationDeactivate:
        if (!parentWidget())
            closeInfo();
        break;
    default:
        break;
    }
    return false;
}

void CPopupInfoBaseWidget::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == hideTimer) {
        // QObject timers repeat until killed.
        killTimer(hideTimer);
        hideTimer = 0;
        closeInfo();
        return;
    }
    QWidget::timerEvent(event);
}

void CPopupInfoBaseWidget::wheelEvent(QWheelEvent* event)
{
    // Leaving the wheel accepted keeps it from scrolling what lies beneath.
    event->accept();
}

CDelayedPopup::CDelayedPopup()
{
    timer_.setSingleShot(true);
    timer_.setInterval(400);
    connect(&timer_, &QTimer::timeout, this, &CDelayedPopup::tryShowPopup);
    qApp->installEventFilter(this);
}

CDelayedPopup& CDelayedPopup::instance()
{
    // Parented to the application object, so it goes with it rather than after it.
    static QPointer<CDelayedPopup> popup;
    // The QPointer turns null when the application object deletes the popup, so a later call
    // creates a new one.
    if (!popup) {
        popup = new CDelayedPopup;
        popup->setParent(qApp);
    }
    return *popup;
}

// Replaces an action that is still waiting and starts the full delay again. The trigger is in
// global coordinates, as it is compared with QCursor::pos().
void CDelayedPopup::schedule(std::function<void()> action, const QRect& trigger)
{
    timer_.stop();
    m_action = std::move(action);
    trigger_ = trigger;
    timer_.start();
}

// Serves both the timeout and a mouse press. If the pointer is outside the trigger, the action is
// dropped. The result tells eventFilter whether to swallow the press.
bool CDelayedPopup::tryShowPopup()
{
    if (m_action && trigger_.contains(QCursor::pos())) {
        m_action();
        return true;
    }
    m_action = nullptr;
    timer_.stop();
    return false;
}

bool CDelayedPopup::eventFilter(QObject* watched, QEvent* event)
{
    // Only the widget's copy of a press: the window's copy would run the action twice.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType())
        return tryShowPopup();
    return false;
}

void showPopupDelayed(std::function<void()> action, const QRect& trigger)
{
    CDelayedPopup::instance().schedule(std::move(action), trigger);
}
