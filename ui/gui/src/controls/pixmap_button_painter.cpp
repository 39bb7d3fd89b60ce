#include "pixmap_button_painter.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#include <shell/ui_fonts.h>

CPixmapButtonPainter::CPixmapButtonPainter(const QPixmap& normal, const QPixmap& hover,
                                           const QPixmap& pressed, const QMargins& margins)
    : m_left(margins.left()), m_top(margins.top()), m_right(margins.right()), m_bottom(margins.bottom()),
      m_normalPixmap(normal), m_hoverPixmap(hover), m_pressedPixmap(pressed)
{
    rebuildNinePatches();
    m_textOffsetY = isChineseUiLanguage() ? -1 : 1;
}

void CPixmapButtonPainter::rebuildNinePatches()
{
    const QPixmap* pixmaps[3] = {&m_normalPixmap, &m_hoverPixmap, &m_pressedPixmap};
    for (int i = 0; i < 3; ++i)
        m_ninePatches[i] = CNinePatch{*pixmaps[i], m_left, m_top, m_right, m_bottom};
}

QSize CPixmapButtonPainter::size() const
{
    return m_normalPixmap.size();
}

int CPixmapButtonPainter::stateFor(const QRect& hit, const QPoint& mousePos)
{
    if (!hit.contains(mousePos))
        return 0;
    return QGuiApplication::mouseButtons() != Qt::NoButton ? 2 : 1;
}

bool CPixmapButtonPainter::stateWouldChange(const QPoint& topLeft, const QPoint& mousePos) const
{
    return stateFor(QRect(topLeft, size()), mousePos) != m_state;
}

void CPixmapButtonPainter::paint(QPainter* painter, const QPoint& topLeft, const QPoint& mousePos,
                                 const QString& text)
{
    const QRect hit(topLeft, size());
    m_state = stateFor(hit, mousePos);
    const QPixmap& p = m_state == 2 ? m_pressedPixmap : m_state == 1 ? m_hoverPixmap : m_normalPixmap;
    painter->drawPixmap(topLeft, p);
    if (!text.isEmpty())
        painter->drawText(hit.adjusted(0, m_textOffsetY, 0, 0), Qt::AlignCenter, text);
}

void CPixmapButtonPainter::paintInRect(QPainter* painter, const QRect& rect, const QPoint& mousePos,
                                       const QString& text)
{
    m_state = stateFor(rect, mousePos);
    m_ninePatches[m_state].paint(painter, rect);
    if (!text.isEmpty()) {
        const QString elided = painter->fontMetrics().elidedText(text, Qt::ElideRight, rect.width() - 6);
        painter->drawText(rect.adjusted(0, m_textOffsetY, 0, 0), Qt::AlignCenter, elided);
    }
}
