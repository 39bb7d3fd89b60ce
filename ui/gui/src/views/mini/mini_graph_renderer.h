#pragma once
// The small traffic graph of one mini viewer row: a connection's incoming and outgoing
// traffic over a sliding interval that ends at (or a fixed distance before) the present
// second, its alerts as markers on the curves, its idle periods as shaded bands. Not a
// widget: the row asks for the pixmap on every paint; a new one is drawn only when the
// interval's end second has moved.
#include <controls/graph_source.h>
#include <controls/mini_traffic_graph.h>

#include <QPixmap>
#include <QSize>

#include <cstdint>
#include <vector>

class CDataProxy;

class MiniGraphRenderer {
public:
    static constexpr int headerHeightDefault = 16;

    MiniGraphRenderer(CDataProxy* store, const QSize& graphSize, int headerHeight = headerHeightDefault);

    // Graph width x (graph height + header height); drawn first when the end has moved.
    const QPixmap& pixmap();
    void invalidate() { pixmap_ = QPixmap(); }
    void setSize(const QSize& graphSize) { size_ = graphSize; }
    QSize size() const { return size_; }
    // Seconds: the span used while no start offset is set, and the offsets back from now.
    void setInterval(qint64 span, qint64 startOffset, qint64 endOffset);
    // Absolute times (seconds since 1970) for the start and the end; -1 leaves a side.
    void setBounds(qint64 lower, qint64 upper);

    qint64 startSpan() const { return startSpan_; }
    qint64 startOffset() const { return startOffset_; }
    qint64 endOffset() const { return endOffset_; }
    const std::vector<AlertMarker>& markers() const { return markers_; }

    // Seconds a sample covers for [from, to] over `width` pixels; the series ask for a
    // twentieth of it.
    static qint64 sampleStepFor(qint64 from, qint64 to, int width);
    // The bands [left, right] of idle intervals given as pixel spans, in order: a gap of
    // at most 3 pixels joins two, and a band 2 pixels wide or less is not drawn.
    static std::vector<std::pair<double, double>> idleBands(const std::vector<std::pair<double, double>>& spans);

private:
    qint64 visibleSpan() const;
    double xOf(qint64 t, qint64 to) const;
    void drawAlertMarkers(QPainter* p, const QRect& graph, qint64 to, double valuePerPixel, const GraphSeries& in,
                          const GraphSeries& out);
    void drawIdleBands(QPainter* p, qint64 from, qint64 to);

    qint64 startSpan_ = 10800;
    QSize size_;
    int headerHeight_;
    CDataProxy* store_;
    qint64 cachedEnd_ = 0;
    qint64 startOffset_ = 0;
    qint64 endOffset_ = 0;
    QPixmap pixmap_;
    std::vector<AlertMarker> markers_;
};
