/*
 * Draws a button from three pixmaps, chosen by the pointer's position and the mouse buttons. Both
 * paint methods store the state they drew in state_, and stateWouldChange() compares against it so
 * that callers repaint only when needed. paint() uses the pixmap at its natural size;
 * paintInRect() stretches it as a nine-patch to fill a rectangle.
 */
#include "pixmap_button_painter.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#include <shell/language_fonts.h>

CPixmapButtonPainter::CPixmapButtonPainter(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed,
                                           const QMargins& margins)
    : m_left(margins.left()), m_top(margins.top()), m_right(margins.right()), bottom_(margins.bottom()),
      m_normalPixmap(normal), m_hoverPixmap(hover), pressedPixmap(pressed)
{
    rebuildNinePatches();
    textOffsetY_ = isChineseUiLanguage() ? -1 : 1;
}

void CPixmapButtonPainter::rebuildNinePatches()
{
    const QPixmap* pixmaps[3] = {&m_normalPixmap, &m_hoverPixmap, &pressedPixmap};
    // The order must follow stateFor(): 0 normal, 1 hover, 2 pressed, since the state is the
    // index.
    for (int i = 0; i < 3; ++i)
        ninePatches[i] = CNinePatch{*pixmaps[i], m_left, m_top, m_right, bottom_};
}

QSize CPixmapButtonPainter::size() const { return m_normalPixmap.size(); }

int CPixmapButtonPainter::stateFor(const QRect& hit, const QPoint& mousePos)
{
    if (!hit.contains(mousePos))
        return 0;
    // Any held mouse button counts as pressed, wherever it went down.
    return QGuiApplication::mouseButtons() != Qt::NoButton ? 2 : 1;
}

bool CPixmapButtonPainter::stateWouldChange(const QPoint& topLeft, const QPoint& mousePos) const
{
    // Changes nothing; state_ moves on only when the button is painted.
    return stateFor(QRect(topLeft, size()), mousePos) != state_;
}

void CPixmapButtonPainter::paint(QPainter* painter, const QPoint& topLeft, const QPoint& mousePos, const QString& text)
{
    const QRect hit(topLeft, size());
    state_ = stateFor(hit, mousePos);
    const QPixmap& p = state_ == 2 ? pressedPixmap : state_ == 1 ? m_hoverPixmap : m_normalPixmap;
    painter->drawPixmap(topLeft, p);
    // Only the top edge moves, so the centred text shifts by about half the offset.
    if (!text.isEmpty())
        painter->drawText(hit.adjusted(0, textOffsetY_, 0, 0), Qt::AlignCenter, text);
}

void CPixmapButtonPainter::paintInRect(QPainter* painter, const QRect& rect, const QPoint& mousePos,
                                       const QString& text)
{
    state_ = stateFor(rect, mousePos);
    ninePatches[state_].paint(painter, rect);
    if (!text.isEmpty()) {
        // Leaves 3 pixels free on either side of the centred text.
        const QString elided = painter->fontMetrics().elidedText(text, Qt::ElideRight, rect.width() - 6);
        painter->drawText(rect.adjusted(0, textOffsetY_, 0, 0), Qt::AlignCenter, elided);
    }
}
