#pragma once
// A three-state pixmap button that exists only as pixels inside an item view cell.
#include "ninepatch.h"

#include <QPoint>
#include <QSize>
#include <QString>

class QPainter;

class CPixmapButtonPainter {
public:
    CPixmapButtonPainter(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed, const QMargins& margins);

    void rebuildNinePatches();
    QSize size() const;
    int state() const { return state_; }
    // Whether paint() at this place would store another state than the stored one.
    bool stateWouldChange(const QPoint& topLeft, const QPoint& mousePos) const;
    void paint(QPainter* painter, const QPoint& topLeft, const QPoint& mousePos, const QString& text);
    void paintInRect(QPainter* painter, const QRect& rect, const QPoint& mousePos, const QString& text);

    static int stateFor(const QRect& hit, const QPoint& mousePos);

protected:
    int m_left, m_top, m_right, bottom_;
    QPixmap m_normalPixmap, m_hoverPixmap, pressedPixmap;
    int state_ = 0;
    CNinePatch ninePatches[3];
    int textOffsetY_ = 1;
};
