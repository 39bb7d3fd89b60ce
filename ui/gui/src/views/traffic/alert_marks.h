#pragma once
// The alert marks of the main graph: where a mark stands, which alerts share one, and the
// smooth sub-pixel placement of the program picture on a first-activity mark.
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>

#include <vector>

class QPixmap;

struct AlertMark {
    QPointF anchor;     // on the curves at the first alert's time
    QList<int> alerts;  // positions in the graph's alert list, ascending; the first is the mark's own
};

// The 51 x 65 picture stands on the anchor, its bottom 4 pixels below it.
inline QRectF alertMarkRect(const QPointF& a) { return QRectF(a.x() - 24.5, a.y() - 61, 51, 65); }
// Where the mark's picture is drawn: the square top of the mark rectangle (the kinds'
// pictures are square), so that the figures written over it sit on the picture.
inline QRectF alertPictureRect(const QRectF& mark) { return QRectF(mark.x(), mark.y(), mark.width(), mark.width()); }
// What an open mark shrinks to while its pop-up shows.
inline QRectF alertOpenPointRect(const QPointF& a) { return QRectF(a.x() - 4.5, a.y() - 4.5, 9, 9); }
inline QRectF alertNumberRect(const QRectF& mark) { return mark.adjusted(10, 29, -18, 0); }
inline QRectF alertFigureRect(const QRectF& mark) { return mark.adjusted(10, 25, -9, 0); }
inline QRectF alertUnitRect(const QRectF& mark) { return mark.adjusted(10, 38, -9, 0); }

// Marks of alerts whose anchors are given in time order. An alert left of the plot gets no
// mark; the ones that follow join a mark while their picture's left edge is not right of the
// mark's right edge, always measured from the mark's first alert, so groups do not chain.
std::vector<AlertMark> groupAlertMarks(const std::vector<QPointF>& anchors, double plotLeft);

// The picture one pixel wider, moved right by the fraction f of a pixel: each pixel blended
// with its left neighbour by f, alpha included.
QImage shiftPictureRight(const QPixmap& picture, double f);
