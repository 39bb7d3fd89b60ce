#include "mini_traffic_graph.h"

#include <QPainter>
#include <QSvgRenderer>

#include <libcore/time/clock.h>

#include "graph_source.h"
#include "traffic_curve.h"

namespace {
QSvgRenderer& singleAlertImage()
{
    static QSvgRenderer renderer(QString(":/Alerts/small_alert.svg"));
    return renderer;
}

QSvgRenderer& groupAlertImage()
{
    static QSvgRenderer renderer(QString(":/Alerts/small_alert_group.svg"));
    return renderer;
}
}  // namespace

CMiniTrafficGraph::~CMiniTrafficGraph() = default;

void CMiniTrafficGraph::init(const CGraphSource* source, int64_t span, const QSize& size)
{
    m_source = source;
    m_span = span;
    m_size = size;
    m_lastRenderTime = 0;
    m_pixmap = QPixmap();
}

QRect CMiniTrafficGraph::plotRect() const
{
    return QRect(0, 0, m_size.width(), m_size.height() - 2);
}

QRect CMiniTrafficGraph::markerRect(const QPointF& p)
{
    return QRect(int(p.x()) - 4, int(p.y()) - 8, 8, 8);
}

const QPixmap& CMiniTrafficGraph::render()
{
    const int64_t now = zorvane::libcore::clock::wall_ms() / 1000;
    const int64_t from = now - m_span;
    if (!m_pixmap.isNull() && now == m_lastRenderTime)
        return m_pixmap;
    m_lastRenderTime = now;
    if (m_pixmap.size() != m_size)
        m_pixmap = QPixmap(m_size);
    m_pixmap.fill(Qt::transparent);
    if (plotRect().isEmpty() || !m_source)
        return m_pixmap;

    QPainter p(&m_pixmap);
    const int64_t step = (now - from) / 20;
    GraphSeries in, out;
    m_source->graphData(from, now, step, in, out);
    SeriesPeak inPeak{}, outPeak{};
    equalizeSeriesPeaks(in, out, from, now, inPeak, outPeak);
    drawTrafficCurve(&p, plotRect(), in, inPeak, from, now, 0, 0, 21, 9, 33, 0);
    drawTrafficCurve(&p, plotRect(), out, outPeak, from, now, 0, 0, 57, 45, 69, 0);
    const int w = m_size.width(), h = m_size.height();
    p.setPen(QColor(198, 198, 198));
    p.drawLine(0, h - 2, w - 1, h - 2);
    p.setPen(QColor(255, 255, 255));
    p.drawLine(0, h - 1, w - 1, h - 1);
    drawAlertMarkers(&p, inPeak.peak, in, out);
    p.end();
    return m_pixmap;
}

double CMiniTrafficGraph::bytesPerPixel(uint64_t peak) const
{
    return double(niceAxisMax(peak)) / double(plotRect().height());
}

double CMiniTrafficGraph::timeToX(int64_t t) const
{
    const QRect plot = plotRect();
    return plot.left() + double(t + m_span - m_lastRenderTime) / (double(m_span) / double(plot.width()));
}

QPointF CMiniTrafficGraph::markerPoint(int64_t t, uint64_t peak, const GraphSeries& in, const GraphSeries& out) const
{
    const QRect plot = plotRect();
    const double v = std::max(seriesValueAt(in, double(t)), seriesValueAt(out, double(t)));
    return QPointF(timeToX(t), double(plot.y() + plot.height()) - v / bytesPerPixel(peak));
}

void CMiniTrafficGraph::placeAlertMarkers(const std::vector<int64_t>& alerts, uint64_t peak, const GraphSeries& in,
                                          const GraphSeries& out)
{
    m_markers.clear();
    std::size_t i = 0;
    while (i < alerts.size()) {
        const QPointF p = markerPoint(alerts[i], peak, in, out);
        ++i;
        if (p.x() < plotRect().left())
            continue;
        AlertMarker marker{p, 1};
        const QRect first = markerRect(p);
        while (i < alerts.size()) {
            const QPointF q = markerPoint(alerts[i], peak, in, out);
            if (markerRect(q).left() > first.left() + first.width())
                break;
            ++marker.count;
            ++i;
        }
        m_markers.push_back(marker);
    }
}

void CMiniTrafficGraph::drawAlertMarkers(QPainter* painter, uint64_t peak, const GraphSeries& in,
                                         const GraphSeries& out)
{
    const std::vector<int64_t> alerts = m_source->alertTimes(m_lastRenderTime - m_span, m_lastRenderTime);
    placeAlertMarkers(alerts, peak, in, out);
    if (alerts.empty())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    for (const AlertMarker& m : m_markers)
        (m.count > 1 ? groupAlertImage() : singleAlertImage()).render(painter, QRectF(markerRect(m.position)));
    painter->restore();
}
