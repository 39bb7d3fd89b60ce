/*
 * Renders recent traffic into a cached pixmap: two curves, a two-line base and alert markers.
 * render() fixes the time window, fetches both series from the source, draws the curves and then
 * places the markers over them. lastRenderTime_ is both the cache key and the right end of the
 * time axis, so the marker code depends on render() having set it first. Grouping and painting of
 * markers are free functions that need no graph object.
 */
#include "mini_traffic_graph.h"

#include <QPainter>
#include <QSvgRenderer>

#include <libcore/time/clock.h>

#include "graph_source.h"
#include "traffic_curve.h"

QSvgRenderer& alertMarkRenderer(bool group)
{
    static QSvgRenderer single(QStringLiteral(":/Alerts/small_alert.svg"));
    static QSvgRenderer many(QStringLiteral(":/Alerts/small_alert_group.svg"));
    return group ? many : single;
}

CMiniTrafficGraph::~CMiniTrafficGraph() = default;

// The source is borrowed, not owned, and must outlive its use here. Clearing the pixmap makes the
// next render() draw afresh; a null source yields a transparent picture.
void CMiniTrafficGraph::init(const CGraphSource* source, int64_t span, const QSize& size)
{
    source_ = source;
    span_ = span;
    size_ = size;
    lastRenderTime_ = 0;
    pixmap_ = QPixmap();
}

// The two lowest pixel rows are kept for the base lines: at height 40 the plot covers rows 0 to 37
// and the lines lie on 38 and 39.
QRect CMiniTrafficGraph::plotRect() const { return QRect(0, 0, size_.width(), size_.height() - 2); }

// The point is at the middle of the box's lower edge: (50, 20) gives a box from x 46 and y 12.
QRect CMiniTrafficGraph::markerRect(const QPointF& p) { return QRect(int(p.x()) - 4, int(p.y()) - 8, 8, 8); }

const QPixmap& CMiniTrafficGraph::render()
{
    const int64_t now = zorvane::libcore::clock::wall_ms() / 1000;
    const int64_t from = now - span_;
    // Calls within the same second reuse the picture; invalidate() forces a redraw by making the
    // pixmap null.
    if (!pixmap_.isNull() && now == lastRenderTime_)
        return pixmap_;
    lastRenderTime_ = now;
    if (pixmap_.size() != size_)
        pixmap_ = QPixmap(size_);
    pixmap_.fill(Qt::transparent);
    // Must come before the drawing, because the axis scales divide by the plot's width and height.
    if (plotRect().isEmpty() || !source_)
        return pixmap_;

    QPainter p(&pixmap_);
    const int64_t step = (now - from) / 20;
    GraphSeries in, out;
    source_->graphData(from, now, step, in, out);
    SeriesPeak inPeak{}, outPeak{};
    equalizeSeriesPeaks(in, out, from, now, inPeak, outPeak);
    drawTrafficCurve(&p, plotRect(), in, inPeak, from, now, 0, 0, 21, 9, 33, 0);
    drawTrafficCurve(&p, plotRect(), out, outPeak, from, now, 0, 0, 57, 45, 69, 0);
    const int w = size_.width(), h = size_.height();
    p.setPen(QColor(198, 198, 198));
    p.drawLine(0, h - 2, w - 1, h - 2);
    p.setPen(QColor(255, 255, 255));
    p.drawLine(0, h - 1, w - 1, h - 1);
    // Both series' markers are scaled by the incoming peak.
    drawAlertMarkers(&p, inPeak.peak, in, out);
    p.end();
    return pixmap_;
}

double CMiniTrafficGraph::bytesPerPixel(uint64_t peak) const
{
    return double(niceAxisMax(peak)) / double(plotRect().height());
}

// The window's start maps to the plot's left edge. With a span of 10800 s and a width of 180, a
// pixel is 60 s, so an alert 600 s before the render lands at x 170.
double CMiniTrafficGraph::timeToX(int64_t t) const
{
    const QRect plot = plotRect();
    return plot.left() + double(t + span_ - lastRenderTime_) / (double(span_) / double(plot.width()));
}

QPointF CMiniTrafficGraph::markerPoint(int64_t t, uint64_t peak, const GraphSeries& in, const GraphSeries& out) const
{
    const QRect plot = plotRect();
    // The larger of the two values puts the marker on the upper curve.
    const double v = std::max(seriesValueAt(in, double(t)), seriesValueAt(out, double(t)));
    return QPointF(timeToX(t), double(plot.y() + plot.height()) - v / bytesPerPixel(peak));
}

void CMiniTrafficGraph::placeAlertMarkers(const std::vector<int64_t>& alerts, uint64_t peak, const GraphSeries& in,
                                          const GraphSeries& out)
{
    std::vector<QPointF> points;
    points.reserve(alerts.size());
    for (int64_t t : alerts)
        points.push_back(markerPoint(t, peak, in, out));
    markers_ = groupAlertMarkers(points, plotRect().left());
}

void CMiniTrafficGraph::drawAlertMarkers(QPainter* painter, uint64_t peak, const GraphSeries& in,
                                         const GraphSeries& out)
{
    const std::vector<int64_t> alerts = source_->alertTimes(lastRenderTime_ - span_, lastRenderTime_);
    placeAlertMarkers(alerts, peak, in, out);
    paintAlertMarkers(painter, markers_);
}

std::vector<AlertMarker> groupAlertMarkers(const std::vector<QPointF>& points, double left)
{
    std::vector<AlertMarker> markers;
    std::size_t i = 0;
    while (i < points.size()) {
        const QPointF p = points[i++];
        if (p.x() < left)
            continue;
        AlertMarker marker{p, 1};
        const QRect first = CMiniTrafficGraph::markerRect(p);
        // Compared with the group's first box, not its latest, so a dense run cannot grow one
        // group without end. For x values 10, 18 and 19 the first box starts at 6 and the limit is
        // 14: 18 starts at 14 and joins, 19 starts at 15 and opens a new marker.
        while (i < points.size() && CMiniTrafficGraph::markerRect(points[i]).left() <= first.left() + first.width()) {
            ++marker.count;
            ++i;
        }
        markers.push_back(marker);
    }
    return markers;
}

void paintAlertMarkers(QPainter* painter, const std::vector<AlertMarker>& markers)
{
    if (markers.empty())
        return;
    painter->save();
    painter->setPen(QColor(255, 110, 0));
    painter->setBrush(QColor(255, 110, 0));
    painter->setRenderHint(QPainter::Antialiasing);
    for (const AlertMarker& m : markers)
        alertMarkRenderer(m.count > 1).render(painter, QRectF(CMiniTrafficGraph::markerRect(m.position)));
    painter->restore();
}
