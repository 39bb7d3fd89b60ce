/*
 * Draws a store's traffic curves, alert markers and idle bands into a cached pixmap with a header
 * strip on top. pixmap() turns the span and the offsets into a window [from, to], returns the
 * cached picture while `to` is unchanged, and otherwise draws the curves first, because the
 * markers need their peak scale. A start offset of 0 means that the span counts instead. The
 * setters change numbers without touching the cache, so a change that leaves `to` alone shows once
 * the end moves or after invalidate().
 */
#include "mini_graph_renderer.h"

#include <alerts_data.h>
#include <data_proxy.h>
#include <controls/traffic_curve.h>
#include <shell/formatting.h>
#include <shell/skin_info.h>

#include <libcore/time/clock.h>

#include <QPainter>

#include <algorithm>

namespace {

// Whole seconds, so repeated paints within one second get the same end and hit the cache in
// pixmap().
qint64 presentSecond() { return qint64(zorvane::libcore::clock::wall_ms() / 1000); }

}  // namespace

MiniGraphRenderer::MiniGraphRenderer(CDataProxy* store, const QSize& graphSize, int headerHeight)
    : size_(graphSize), headerHeight_(headerHeight), store_(store)
{}

void MiniGraphRenderer::setInterval(qint64 span, qint64 startOffset, qint64 endOffset)
{
    startSpan_ = span;
    startOffset_ = startOffset;
    endOffset_ = endOffset;
}

void MiniGraphRenderer::setBounds(qint64 lower, qint64 upper)
{
    const qint64 now = presentSecond();
    const qint64 m = qint64(minimumSpan(std::int32_t(startSpan_)));
    if (lower != -1) {
        // A start at `lower` while the interval keeps at least the scale's minimum length.
        const qint64 c = now - lower + endOffset_;
        startOffset_ = c >= m ? now - lower : m - endOffset_;
    }
    // Runs after the lower side, so the end is checked against the start just set. With now 10000
    // and startOffset_ 3600 the interval starts at 6400; an upper of 9000 leaves 2600 seconds and
    // sets endOffset_ to 1000, provided the minimum is no more than 2600. Otherwise the old end
    // stays.
    if (upper != -1) {
        if (startOffset_ != 0) {
            if (upper - (now - startOffset_) >= m)
                endOffset_ = now - upper;
        } else {
            endOffset_ = now - upper;
        }
    }
}

qint64 MiniGraphRenderer::visibleSpan() const
{
    const qint64 s = (startOffset_ != 0 ? startOffset_ : startSpan_) - endOffset_;
    // At least 1, as xOf() divides by a value derived from this.
    return s > 0 ? s : 1;
}

// Pixels from the left edge of the graph: with 10800 seconds over 300 pixels, a time 5400 before
// `to` gives 5400 / 36 = 150.
double MiniGraphRenderer::xOf(qint64 t, qint64 to) const
{
    const double secondsPerPixel = double(visibleSpan()) / double(size_.width());
    return double(t - (to - visibleSpan())) / secondsPerPixel;
}

qint64 MiniGraphRenderer::sampleStepFor(qint64 from, qint64 to, int width)
{
    static constexpr qint64 steps[] = {86400, 43200, 21600, 10800, 7200, 3600, 3000, 2400,
                                       1800,  1200,  600,   300,   60,   30,   15};
    // Scales the interval to a width of 300 pixels, then takes the largest step strictly below it:
    // 10800 seconds over 300 pixels give 10800, which is not above itself, so the step is 7200.
    const double x = double(to - from) / double(std::max(width, 1)) * 300.0;
    for (qint64 s : steps)
        if (x > double(s))
            return s;
    return 10;
}

const QPixmap& MiniGraphRenderer::pixmap()
{
    const qint64 now = presentSecond();
    const qint64 from = now - (startOffset_ != 0 ? startOffset_ : startSpan_);
    const qint64 to = now - endOffset_;
    if (!pixmap_.isNull() && to == cachedEnd_)
        return pixmap_;
    cachedEnd_ = to;
    const QSize full(size_.width(), size_.height() + headerHeight_);
    if (pixmap_.size() != full)
        pixmap_ = QPixmap(full);
    pixmap_.fill(Qt::transparent);
    // Cleared before the early return below, so an empty graph or a null store leaves no markers
    // from the last drawing.
    markers_.clear();
    const QRect graph(0, headerHeight_, size_.width(), size_.height());
    if (graph.isEmpty() || !store_)
        return pixmap_;

    // A step of 7200 asks for samples of 360 seconds; 15 / 20 and 10 / 20 are 0 in integers, hence
    // the floor of 1.
    const qint64 step = std::max<qint64>(sampleStepFor(from, to, graph.width()) / 20, 1);
    GraphSeries in, out;
    store_->graphData(0, from, to, step, in, out);
    SeriesPeak inPeak{}, outPeak{};
    equalizeSeriesPeaks(in, out, from, to, inPeak, outPeak);

    QPainter p(&pixmap_);
    drawTrafficCurve(&p, graph, in, inPeak, from, to, 0.0, 0.0, 21, 9, 33, 0);
    drawTrafficCurve(&p, graph, out, outPeak, from, to, 0.0, 0.0, 57, 45, 69, 0);
    // The curves' own scale of the shared peak, so a marker sits on the higher curve.
    const double valuePerPixel = valueScale(graph.height(), 0, std::max(inPeak.peak, outPeak.peak));
    drawAlertMarkers(&p, graph, to, valuePerPixel, in, out);
    drawIdleBands(&p, from, to);
    p.end();
    return pixmap_;
}

void MiniGraphRenderer::drawAlertMarkers(QPainter* p, const QRect& graph, qint64 to, double valuePerPixel,
                                         const GraphSeries& in, const GraphSeries& out)
{
    std::deque<AlertInfo> alerts;
    store_->alerts()->alertsBetween(cachedEnd_ - visibleSpan(), cachedEnd_, alerts, -1, false);
    std::vector<QPointF> points;
    points.reserve(alerts.size());
    for (const AlertInfo& a : alerts) {
        const double v = std::max(seriesValueAt(in, double(a.time())), seriesValueAt(out, double(a.time())));
        // At 10 units per pixel a value of 500 sits 50 pixels above the bottom edge; without a
        // scale the marker lies on that edge.
        const double y = double(graph.top() + graph.height()) - (valuePerPixel > 0 ? v / valuePerPixel : 0.0);
        points.emplace_back(graph.left() + xOf(a.time(), to), y);
    }
    markers_ = groupAlertMarkers(points, graph.left());
    paintAlertMarkers(p, markers_);
}

// Spans must come sorted and not nested, since a joined band takes the end of its latest span.
// [0,5], [7,10], [20,21] give [0,10]: the gap of 2 joins, the gap of 10 splits, and the last band
// is 1 wide and dropped.
std::vector<std::pair<double, double>> MiniGraphRenderer::idleBands(const std::vector<std::pair<double, double>>& spans)
{
    std::vector<std::pair<double, double>> bands;
    bool pending = false;
    double left = 0, right = 0;
    const auto flush = [&] {
        if (pending && right - left > 2)
            bands.emplace_back(left, right);
    };
    for (const auto& [l, r] : spans) {
        if (!pending || l - right > 3) {
            flush();
            pending = true;
            left = l;
            right = r;
        } else {
            right = r;
        }
    }
    // The loop emits a band when the next one starts, so the last is still pending here.
    flush();
    return bands;
}

void MiniGraphRenderer::drawIdleBands(QPainter* p, qint64 from, qint64 to)
{
    std::deque<TrafficInterval> idle;
    store_->intervalsInRange(from, to, idle);
    if (idle.empty())
        return;
    std::vector<std::pair<double, double>> spans;
    spans.reserve(idle.size());
    // Intervals may reach past the window; they are cut to it before they become pixels.
    for (const TrafficInterval& i : idle)
        spans.emplace_back(xOf(std::max<qint64>(i.start, from), to), xOf(std::min<qint64>(i.end, to), to));
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setClipRect(QRect(0, 0, size_.width(), pixmap_.height()));
    const QColor colour = CSkinInfo::instance().color(105);
    for (const auto& [l, r] : idleBands(spans))
        p->fillRect(QRectF(QPointF(l, 0), QPointF(r, pixmap_.height())), colour);
    p->restore();
}
