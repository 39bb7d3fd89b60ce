/*
 * Paints a pixmap at any size while keeping its corners undistorted. The centre and the four edges
 * are stretched between the margins, then the corners are laid over them; CNinePatch merely stores
 * a pixmap with its margins for this.
 */
#include "ninepatch.h"

#include <QPainter>

void drawNinePatch(const QPixmap& pixmap, const QMargins& m, QPainter* painter, const QRect& target)
{
    const int x = target.x(), y = target.y(), w = target.width(), h = target.height();
    const int pw = pixmap.width(), ph = pixmap.height();
    const int L = m.left(), T = m.top(), R = m.right(), B = m.bottom();

    struct piece_t {
        QRect target;
        QRect source;
    };
    // Rectangles are relative to the target's corner and moved by x and y when drawn.
    const piece_t pieces[] = {
        {{L, T, w - R - L, h - B - T}, {L, T, pw - R - L, ph - B - T}}, {{L, 0, w - R - L, T}, {L, 0, pw - R - L, T}},
        {{L, h - B, w - R - L, B}, {L, ph - B, pw - R - L, B}},         {{0, T, L, h - B - T}, {0, T, L, ph - B - T}},
        {{w - R, T, R, h - B - T}, {pw - R, T, R, ph - B - T}},
    };
    for (const piece_t& p : pieces) {
        // A target smaller than its margins gives negative sizes: at width 8 with side margins of
        // 5 the centre is -2 wide and is skipped, and the right corners overlap the left ones by
        // two columns.
        if (p.target.isEmpty() || p.source.isEmpty())
            continue;
        painter->drawPixmap(p.target.translated(x, y), pixmap, p.source);
    }
    // Corners last, at their natural size, over whatever the stretched pieces left there.
    if (L && T)
        painter->drawPixmap(QPoint(x, y), pixmap, QRect(0, 0, L, T));
    if (R && T)
        painter->drawPixmap(QPoint(x + w - R, y), pixmap, QRect(pw - R, 0, R, T));
    if (L && B)
        painter->drawPixmap(QPoint(x, y + h - B), pixmap, QRect(0, ph - B, L, B));
    if (R && B)
        painter->drawPixmap(QPoint(x + w - R, y + h - B), pixmap, QRect(pw - R, ph - B, R, B));
}

void CNinePatch::paint(QPainter* painter, const QRect& target) const
{
    drawNinePatch(pixmap, margins(), painter, target);
}
