#pragma once
// The small traffic graph of a remote-connection tab: the last hours of incoming and
// outgoing traffic with a marker on the curve at each alert. Not a widget: the tab
// paints the pixmap it renders, at most once a second.
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <memory>
#include <vector>

#include "graph_series.h"

class CGraphSource;
class CDataProxy;
class QPainter;
class QSvgRenderer;

// The alert mark the graphs draw on their curves: one alert, or a group of them.
QSvgRenderer& alertMarkRenderer(bool group);

struct AlertMarker {
    QPointF position;
    int32_t count = 1;
};

// The markers of alert points given in time order: a point left of `left` opens none;
// every later point whose 8 x 8 box starts no further right than the open marker's box
// ends joins that marker.
std::vector<AlertMarker> groupAlertMarkers(const std::vector<QPointF>& points, double left);
// Each marker's picture, single or group, in its 8 x 8 box above its point.
void paintAlertMarkers(QPainter* painter, const std::vector<AlertMarker>& markers);

class CMiniTrafficGraph {
public:
    CMiniTrafficGraph() = default;
    CMiniTrafficGraph(const CGraphSource* source, int64_t span, const QSize& size) { init(source, span, size); }
    ~CMiniTrafficGraph();

    void init(const CGraphSource* source, int64_t span, const QSize& size);
    // The program's form: reads a connection's data store.
    void init(CDataProxy* proxy, int64_t span, const QSize& size);

    const QPixmap& render();
    void invalidate() { pixmap_ = QPixmap(); }
    const std::vector<AlertMarker>& markers() const { return markers_; }
    int64_t lastRenderTime() const { return lastRenderTime_; }
    QRect plotRect() const;
    static QRect markerRect(const QPointF& point);

private:
    double bytesPerPixel(uint64_t peak) const;
    double timeToX(int64_t t) const;
    QPointF markerPoint(int64_t t, uint64_t peak, const GraphSeries& in, const GraphSeries& out) const;
    void placeAlertMarkers(const std::vector<int64_t>& alerts, uint64_t peak, const GraphSeries& in,
                           const GraphSeries& out);
    void drawAlertMarkers(QPainter* painter, uint64_t peak, const GraphSeries& in, const GraphSeries& out);

    int64_t span_ = 10800;
    QSize size_;
    const CGraphSource* source_ = nullptr;
    std::unique_ptr<CGraphSource> ownSource;
    int64_t lastRenderTime_ = 0;
    QPixmap pixmap_;
    std::vector<AlertMarker> markers_;
};
