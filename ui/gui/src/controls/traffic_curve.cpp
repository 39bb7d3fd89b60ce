/*
 * Maps times and values to pixels with two scales, then draws the samples as one path that starts
 * and ends on the bottom edge. It paints nothing for fewer than two samples, a zero peak or a zero
 * scale, and the painter's state is restored either way.
 */
#include "traffic_curve.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <shell/skin_info.h>

void drawTrafficCurve(QPainter* painter, const QRect& rect, const GraphSeries& series, const SeriesPeak& peak,
                      int64_t from, int64_t to, double padBefore, double padAfter, int bottomRole, int topRole,
                      int outlineRole, int headroom)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const double left = rect.x();
    const double bottom = rect.y() + rect.height();
    const int h = rect.height();
    // With from = 0, to = 100, no padding and 50 pixels, each pixel is 2 seconds. An empty
    // rectangle gives 0, which skips the drawing and so the divisions.
    const double secondsPerPixel =
        rect.width() ? ((double(to) + padAfter) - (double(from) + padBefore)) / rect.width() : 0;
    const double bytesPerPixel = h ? valueScale(h, headroom, peak.peak) : 0;
    if (bottom > 0 && peak.peak != 0 && series.size() >= 2 && secondsPerPixel != 0 && bytesPerPixel != 0) {
        painter->setClipRect(rect, Qt::ReplaceClip);
        // Samples 2 seconds apart are drawn 1 second later. The step comes from the first two
        // only, so even spacing is assumed.
        const double halfStep = double(series[1].time - series[0].time) / 2;
        auto x = [&](int64_t t) { return left + (double(t) + halfStep - double(from) - padBefore) / secondsPerPixel; };
        auto y = [&](uint64_t v) { return bottom - double(v) / bytesPerPixel; };
        QPainterPath path;
        path.moveTo(x(series.front().time), bottom);
        for (const GraphSample& s : series) {
            const QPointF q(x(s.time), y(s.value));
            // In the first round the current position is on the bottom edge right below the
            // sample, so the path begins by going straight up.
            const CurvePoints cp = curveControlPoints(path.currentPosition(), q);
            path.quadTo(cp.c1, cp.m);
            path.quadTo(cp.c2, q);
        }
        path.lineTo(x(series.back().time), bottom);
        CSkinInfo& skin = CSkinInfo::instance();
        // The gradient spans the whole rectangle, so a low curve shows only the lower colours.
        QLinearGradient gradient(QPointF(left, bottom), QPointF(left, bottom - h));
        gradient.setColorAt(0, skin.color(unsigned(bottomRole)));
        gradient.setColorAt(1, skin.color(unsigned(topRole)));
        const QColor outline = skin.color(unsigned(outlineRole));
        painter->setPen(outline.isValid() ? QPen(outline) : QPen(Qt::NoPen));
        painter->setBrush(gradient);
        painter->drawPath(path);
    }
    painter->restore();
}
