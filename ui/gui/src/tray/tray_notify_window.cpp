/*
 * Keeps the open notification windows in one list, oldest first, and places each new one next to
 * the window opened before it. The constructor works out the taskbar's side; showNotification()
 * places the window, adds it to the list and, if there is room, shows it and starts its timer. The
 * timer starts a fade whose end closes, and so deletes, the window, and the destructor has
 * arrangeAll() close the gap. The list, the edge and the screen areas are shared by all these
 * windows.
 */
#include "tray_notify_window.h"

#include <shell/language_info.h>

#include <QApplication>
#include <QCursor>
#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QScreen>

namespace {

QList<CTrayNotifyWindow*>& windows()
{
    static QList<CTrayNotifyWindow*> list;
    return list;
}

int g_edge = CTrayNotifyWindow::Bottom;
QRect g_screen;
QRect g_available;

std::function<QRect()>& firewallGeometry()
{
    static std::function<QRect()> source;
    return source;
}

QRect firewallRect() { return firewallGeometry() ? firewallGeometry()() : QRect(); }

QRect screenRect()
{
    if (!g_screen.isNull())
        return g_screen;
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry() : QRect();
}

QRect availableRect()
{
    if (!g_available.isNull())
        return g_available;
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

}  // namespace

CTrayNotifyWindow::CTrayNotifyWindow(QWidget* parent) : QDialog(parent) { computeTaskbarEdge(); }

CTrayNotifyWindow::~CTrayNotifyWindow()
{
    // Off the list first, so that arrangeAll() below neither moves nor shows a window that is
    // being destroyed.
    windows().removeAll(this);
    delete fade;
    fade = nullptr;
    arrangeAll();
}

void CTrayNotifyWindow::setFirewallGeometrySource(std::function<QRect()> source)
{
    firewallGeometry() = std::move(source);
}

void CTrayNotifyWindow::setScreenAreas(const QRect& screen, const QRect& available)
{
    // The edge is not worked out again here; the next window constructed does that.
    g_screen = screen;
    g_available = available;
}

const QList<CTrayNotifyWindow*>& CTrayNotifyWindow::openWindows() { return windows(); }

int CTrayNotifyWindow::taskbarEdge() { return g_edge; }

qreal CTrayNotifyWindow::opacity() const { return effect ? effect->opacity() : 1.0; }

void CTrayNotifyWindow::computeTaskbarEdge()
{
    const QRect s = screenRect();
    const QRect a = availableRect();
    g_edge = Bottom;
    // The first side that differs wins, so panels at both bottom and top give Bottom. On a 1920 x
    // 1080 screen whose available area starts at y = 27, the bottoms (1079) and the lefts agree
    // and the tops are 0 and 27: Top.
    if (s.bottom() != a.bottom())
        g_edge = Bottom;
    else if (s.left() != a.left())
        g_edge = Left;
    else if (s.top() != a.top())
        g_edge = Top;
    else if (s.right() != a.right())
        g_edge = Right;
}

QRect CTrayNotifyWindow::workingArea()
{
    QRect r = availableRect();
    const QRect fw = firewallRect();
    // An invalid rectangle means no firewall window, and the area stays whole. Otherwise the side
    // the stack starts from is pulled in to the firewall window's near edge.
    if (fw.isValid()) {
        if (g_edge == Top)
            r.setTop(fw.bottom());
        else
            r.setBottom(fw.top());
    }
    return r;
}

void CTrayNotifyWindow::showNotification()
{
    effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1.0);
    setGraphicsEffect(effect);

    closeTimer_.setInterval(5000);
    closeTimer_.setSingleShot(true);

    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);

    QRect r = workingArea();
    int x = g_edge == Left ? r.left() : r.right() - width() - 1;
    // The window moves left by as much as its minimum width grows, which keeps the right side of a
    // window at its minimum width in place.
    if (CLanguageInfo::instance().isWideTextLanguage()) {
        setMinimumWidth(minimumWidth() + 30);
        x -= 30;
    }
    int y;
    if (g_edge == Top) {
        if (!windows().isEmpty())
            r.setTop(windows().last()->geometry().bottom());
        y = r.top();
    } else {
        // The newest window's top becomes the floor. With a bottom of 1039 and windows 100 high,
        // the first goes to 1039 - 100 - 1 = 938 and the second to 938 - 100 - 1 = 837.
        if (!windows().isEmpty())
            r.setBottom(windows().last()->geometry().top());
        y = r.bottom() - height() - 1;
    }
    move(x, y);

    const QRect a = availableRect();
    const bool fits = g_edge == Top ? geometry().bottom() <= a.bottom() : geometry().top() >= a.top();
    if (fits) {
        show();
        closeTimer_.start();
    } else {
        // A window without room stays hidden and its timer idle, but it still joins the list;
        // arrangeAll() shows it once it fits.
        hide();
    }
    // Added after the placement: before it, last() would be this window and it would be stacked on
    // itself.
    windows().append(this);

    fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setDuration(4000);
    // No start value is set, so the fade begins at the opacity the effect has when it starts.
    fade->setEndValue(0.0);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(fade, &QPropertyAnimation::finished, this, &QWidget::close);
    connect(&closeTimer_, &QTimer::timeout, this, &CTrayNotifyWindow::hideAndClose);
}

void CTrayNotifyWindow::hideAndClose()
{
    // The timer is single-shot, so nothing tries again by itself: the Leave event restarts it for
    // a hovered window, arrangeAll() for a hidden one.
    if (!isVisible() || geometry().contains(QCursor::pos()))
        return;
    if (fade)
        fade->start();
}

void CTrayNotifyWindow::cancelHideAndClose()
{
    // Stopping the fade before its end does not emit finished(), so the window is not closed. The
    // null checks cover a mouse that enters before showNotification() has made the fade.
    closeTimer_.stop();
    if (fade)
        fade->stop();
    if (effect)
        effect->setOpacity(1.0);
}

bool CTrayNotifyWindow::event(QEvent* e)
{
    // Linux window managers draw no shadow under tool-tip windows: nothing to take off.
    switch (e->type()) {
    case QEvent::Enter:
        cancelHideAndClose();
        break;
    case QEvent::Leave:
        closeTimer_.start();
        arrangeAll();
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

void CTrayNotifyWindow::arrangeAll()
{
    const QList<CTrayNotifyWindow*>& list = windows();
    const int n = list.size();
    const QPoint cursor = QCursor::pos();
    // n stands for no window under the mouse. The hovered window keeps its place: those before it
    // stack from the taskbar's side, those after it from its top.
    int hovered = n;
    for (int i = 0; i < n; ++i) {
        if (list[i]->geometry().contains(cursor)) {
            hovered = i;
            break;
        }
    }
    const QRect r = workingArea();
    int up = hovered < n ? list[hovered]->geometry().top() : 0;
    int down = g_edge == Top ? r.top() : r.bottom();
    for (int j = 0; j < n; ++j) {
        if (j == hovered)
            continue;
        CTrayNotifyWindow* w = list[j];
        const int hj = w->geometry().height();
        int y;
        if (j < hovered) {
            if (g_edge == Top) {
                if (j != 0)
                    down += hj - 1;
            } else {
                // The same steps as in showNotification(): from 1039, heights of 100 give 938,
                // then 837.
                down -= hj + 1;
            }
            y = down;
        } else {
            if (g_edge == Top) {
                if (j != 0)
                    up += hj - 1;
            } else {
                up -= hj + 1;
            }
            y = up;
        }
        w->move(w->geometry().left(), y);
        const bool fits = g_edge == Top ? w->geometry().bottom() < r.bottom() : w->geometry().top() > r.top();
        if (fits) {
            w->show();
            // A countdown already running is left alone, or every re-stacking would prolong it.
            if (!w->closeTimer_.isActive())
                w->closeTimer_.start();
        }
    }
}

void CTrayNotifyWindow::makeRoomForFirewallWindow()
{
    const QRect fw = firewallRect();
    if (!fw.isValid() || windows().isEmpty())
        return;
    // How far the lowest window must rise to clear the firewall window: measured from the
    // available area's bottom, so that a panel above it does not add its own height.
    int d = availableRect().bottom() - fw.top();
    if (g_edge == Top)
        d = -d;
    // One distance for all keeps the gaps between them. With the available bottom at 1039 and the
    // firewall window's top at 839, a stack at the bottom rises by 200.
    for (CTrayNotifyWindow* w : windows())
        w->move(w->geometry().left(), w->geometry().top() - d);
}
