#pragma once
// Nine-patch painting: corners unscaled, edges and centre stretched (never tiled).
#include <QMargins>
#include <QPixmap>
#include <QRect>

class QPainter;

void drawNinePatch(const QPixmap& pixmap, const QMargins& margins, QPainter* painter, const QRect& target);

struct CNinePatch {
    QPixmap pixmap;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    QMargins margins() const { return QMargins(left, top, right, bottom); }
    void paint(QPainter* painter, const QRect& target) const;
};
