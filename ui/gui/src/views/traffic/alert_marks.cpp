/*
 * Turns a time-ordered list of anchors into marks in a single forward pass, and builds a copy of a
 * picture displaced by part of a pixel. Both are free functions that keep no state between calls.
 */
#include "alert_marks.h"

#include <QPixmap>

std::vector<AlertMark> groupAlertMarks(const std::vector<QPointF>& anchors, double plotLeft)
{
    std::vector<AlertMark> marks;
    std::size_t i = 0;
    while (i < anchors.size()) {
        const QPointF a = anchors[i];
        if (a.x() < plotLeft) {
            ++i;
            continue;
        }
        AlertMark m{a, {int(i)}};
        // x_j - 24.5 <= x + 26.5, compared as the distance so that rounding cannot split it.
        std::size_t j = i + 1;
        // With the first anchor at x = 100, one at 151 still joins and one at 152 begins the next
        // mark.
        for (; j < anchors.size() && anchors[j].x() - a.x() <= 51; ++j)
            m.alerts << int(j);
        marks.push_back(std::move(m));
        i = j;
    }
    return marks;
}

QImage shiftPictureRight(const QPixmap& picture, double f)
{
    const QImage src = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    QImage out(src.width() + 1, src.height(), QImage::Format_ARGB32);
    // The copy below fills all but the extra last column, which has to start transparent for the
    // blend.
    out.fill(Qt::transparent);
    for (int y = 0; y < src.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < src.width(); ++x)
            line[x] = in[x];
        // From the right: every pixel takes f of its left neighbour (transparent left of 0).
        for (int x = out.width() - 1; x >= 0; --x) {
            const QRgb self = line[x];
            const QRgb left = x > 0 ? line[x - 1] : qRgba(0, 0, 0, 0);
            // With f = 0.25, an opaque row's first alpha becomes int(191.25) = 191 and the added
            // column's int(63.75) = 63.
            const auto blend = [f](int a, int b) { return int(a * (1 - f) + b * f); };
            line[x] = qRgba(blend(qRed(self), qRed(left)), blend(qGreen(self), qGreen(left)),
                            blend(qBlue(self), qBlue(left)), blend(qAlpha(self), qAlpha(left)));
        }
    }
    return out;
}
