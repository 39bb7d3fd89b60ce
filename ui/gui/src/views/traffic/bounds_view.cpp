/*
 * Shows a whole period as a small graph with a selected window marked in it. A worker task fills a
 * fresh record, and when it finishes the GUI thread swaps the record in and repaints what changed;
 * the view paints its old data meanwhile. Bounds, alert marks and grid lines are drawn over the
 * curves, with positions derived from the current time window. Whatever replaces the store or
 * destroys the view must first wait for the running task.
 */
#include "bounds_view.h"

#include <controls/graph_source.h>
#include <controls/mini_traffic_graph.h>

#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QSvgRenderer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace {

// Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2, so rounding does not change
// direction at the left edge.
int roundHalfUp(double v) { return int(std::floor(v + 0.5)); }

}  // namespace

BoundsView::BoundsView(QWidget* parent) : TrafficView(parent, 0, 5, 31)
{
    setContentsMargins(10, 0, 10, 11);
    setAttribute(Qt::WA_LayoutOnEntireRect);
    connect(&watcher_, &QFutureWatcher<QSharedPointer<BoundsViewGraphData>>::finished, this,
            &BoundsView::graphDataReady);
}

BoundsView::~BoundsView()
{
    // The task reads the store through this view's arguments: it never outlives the view.
    watcher_.waitForFinished();
}

void BoundsView::setDataProxy(CDataProxy* proxy)
{
    // A running task still reads the old store, so it has to end before the store is exchanged.
    watcher_.waitForFinished();
    TrafficView::setDataProxy(proxy);
}

void BoundsView::setBounds(std::int64_t lower, std::int64_t upper)
{
    // The owner sets them on every re-ranging; they change once a second at most.
    if (lower == lower_ && upper == upper_)
        return;
    const double spp = secondsPerPixel();
    const double edge = double(start_) + leftMargin_;
    // Slid on with the window, as each second's re-ranging slides them: a fresh paint puts
    // the lines and the shading's edges at the same pixels, from which the shifts since the
    // last bounds took their picture left. Only the columns between are painted anew.
    const bool slid = lower_ != 0 && upper_ != 0 && lower - lower_ == upper - upper_ &&
                      lower - lower_ == start_ - boundsStart_ && spp > 0 && spp < 10 &&
                      std::abs(spp - boundsSpp_) <= spp * 1e-9 && edge >= boundsEdge_;
    // The number of pixels the picture has moved left since the last bounds: an edge 12 seconds
    // further on at 4 seconds per pixel gives 3.
    const int drift = slid ? int(std::lround((edge - boundsEdge_) / spp)) : 0;
    const QRect P = plotRect();
    lower_ = lower;
    upper_ = upper;
    boundsStart_ = start_;
    boundsEdge_ = edge;
    boundsSpp_ = spp;
    // Partial painting needs a picture that is on screen and up to date; after a drift of more
    // than a quarter of the plot, a full repaint is done instead.
    if (!slid || drift > P.width() / 4 || !onScreen() || stale_) {
        update();
        return;
    }
    // The time axis's labels are laid out from the window's start: the bar is painted too.
    QRegion lines(bottomBarRect());
    const unsigned w = unsigned(std::max(0, P.width()));
    // Must stay the same formula as in drawOverlay, or the strips below would miss the lines. The
    // upper line is drawn one pixel left of its position, hence the -1 in the list.
    const auto lineX = [&](std::int64_t t) {
        return P.left() + roundHalfUp(pixelsPerStep(w, start_, end_, leftMargin_, rightMargin_, t - start_));
    };
    // Each strip covers both the moved old line and the new one: for a line at 100 and a drift of
    // 3 it spans columns 95 to 102, with the old line at 97. Without drift the lines are already
    // in place.
    if (drift > 0)
        for (const int x : {lineX(lower_), lineX(upper_) - 1})
            lines += QRect(x - drift - 2, 0, drift + 5, height());
    update(lines);
}

// The limits are tested from short to long, so the first match wins: an hour gets a tick every
// 1800 seconds, and a full day gets six steps of 14400.
std::int64_t BoundsView::tickStep() const
{
    const std::uint32_t span = std::uint32_t(end_ - start_);
    if (span <= 300)
        return 60;
    if (span <= 10800)
        return 1800;
    if (span <= 86400)
        return 14400;
    return TrafficView::tickStep();
}

std::pair<QString, QString> BoundsView::timeLabel(const QDateTime& t) const
{
    if (std::uint32_t(end_ - start_) <= 86400)
        return TrafficView::timeLabel(t);
    // Beyond a day the time of day is dropped: the first text is empty and the second holds only
    // the date.
    return {QString(), QLocale().toString(t.date(), QLocale::ShortFormat)};
}

// Replaces three ids before asking the base class, so a request for 1 yields the base colour 113.
// Other ids pass through unchanged.
QColor BoundsView::color(int id) const
{
    switch (id) {
    case 1:
        id = 113;
        break;
    case 6:
        id = 110;
        break;
    case 105:
        id = 109;
        break;
    default:
        break;
    }
    return TrafficView::color(id);
}

bool BoundsView::isAntialiased(int) const { return true; }

void BoundsView::updateGraphData()
{
    if (!proxy_) {
        // Waiting first ensures that no task is still computing when the data is cleared.
        watcher_.waitForFinished();
        clearData();
        return;
    }
    // One task at a time; the owner's next tick asks again.
    if (!watcher_.isFinished())
        return;
    GraphDataUpdateArguments args(proxy_, start_, end_, int(dataStep()), firstKey_, secondKey_);
    // Each task gets its own record, so it never writes into the data being painted.
    QSharedPointer<BoundsViewGraphData> record(new BoundsViewGraphData);
    watcher_.setFuture(QtConcurrent::run(computeGraphData, args, record));
}

void BoundsView::graphDataReady()
{
    const QFuture<QSharedPointer<BoundsViewGraphData>> f = watcher_.future();
    QSharedPointer<BoundsViewGraphData> record = f.resultCount() > 0 ? f.result() : nullptr;
    // Taken before the swap, because repaintReloaded needs the old state to find what differs.
    const Shown before = shown();
    if (!record) {
        clearData();
    } else {
        swapIn(*record);
        alerts_.swap(record->alerts);
        record.reset();
    }
    // Each second's result differs from the last at the newest samples alone.
    repaintReloaded(before);
    emit graphDataApplied();
}

std::uint64_t BoundsView::overlayStamp() const
{
    std::uint64_t h = TrafficView::overlayStamp();
    // Mixing the alerts in makes the stamp depend on them too, not just on what the base class
    // covers.
    mixAlerts(h, alerts_);
    return h;
}

void BoundsView::clearData()
{
    alerts_.clear();
    marks_.clear();
}

void BoundsView::drawBottomBar(QPainter* p)
{
    TrafficView::drawBottomBar(p);
    const QRect bar = bottomBarRect();
    p->setPen(QColor(255, 255, 255));
    p->drawLine(bar.left(), bar.top() + 1, bar.left() + bar.width() - 1, bar.top() + 1);
    if (lower_ != 0 && upper_ != 0) {
        const unsigned w = unsigned(std::max(0, bar.width()));
        const int x1 = roundHalfUp(pixelsPerStep(w, start_, end_, leftMargin_, rightMargin_, lower_ - start_));
        const int x2 = roundHalfUp(pixelsPerStep(w, start_, end_, leftMargin_, rightMargin_, upper_ - start_));
        p->setPen(Qt::NoPen);
        // The fill leaves the columns of the two bound lines free: with x1 = 20 and x2 = 80 it
        // covers 21 to 78, and the lines stand at 20 and 79.
        p->fillRect(QRect(bar.left() + x1 + 1, bar.top(), x2 - x1 - 2, bar.height()), color(114));
    }
}

void BoundsView::drawOverlay(QPainter* p)
{
    if (end_ <= start_)
        return;
    const QRect P = plotRect();
    const QRect U = upperRect();
    // Marks and idle intervals come first, so that the shading outside the window falls over them.
    drawSmallMarks(p);
    drawIdleIntervals(p, false);

    p->save();
    p->setBrush(Qt::NoBrush);
    p->setPen(QPen(color(4), 1, Qt::SolidLine));
    p->drawRect(U.adjusted(0, 0, -1, 0));
    p->restore();

    const double step =
        pixelsPerStep(unsigned(std::max(0, P.width())), start_, end_, leftMargin_, rightMargin_, tickStep());
    const double x0 = firstTickOffset(P.width());
    // Zero in either bound means that none are set yet; neither shading nor lines are drawn then.
    if (lower_ != 0 && upper_ != 0) {
        const unsigned w = unsigned(std::max(0, P.width()));
        const int x1 = roundHalfUp(pixelsPerStep(w, start_, end_, leftMargin_, rightMargin_, lower_ - start_));
        const int x2 = roundHalfUp(pixelsPerStep(w, start_, end_, leftMargin_, rightMargin_, upper_ - start_));
        const int bottom = P.y() + P.height();
        p->save();
        p->setPen(Qt::NoPen);
        p->fillRect(QRect(P.left() + 1, 1, x1, bottom - 1), color(111));
        p->fillRect(QRect(P.left() + x2, 1, P.width() - x2, bottom - 1), color(111));
        p->setPen(color(112));
        // Drawn after the shading, which on the left also covers column x1.
        p->drawLine(P.left() + x1, 0, P.left() + x1, contentsRect().height());
        p->drawLine(P.left() + x2 - 1, 0, P.left() + x2 - 1, contentsRect().height());
        p->restore();
    }
    if (step > 22) {
        p->save();
        p->setRenderHint(QPainter::Antialiasing, isAntialiased(110));
        p->setPen(color(110));
        for (double x = P.left() + x0; x < P.left() + P.width(); x += step)
            p->drawLine(QPointF(x, P.y() + P.height() + 1), QPointF(x, 0));
        p->restore();
    }
}

void BoundsView::buildSmallMarks()
{
    marks_.clear();
    if (alerts_.empty())
        return;
    const QRect P = plotRect();
    const double s = yScale(P.height(), std::int64_t(incomingPeak_.peak));
    // The anchor sits on the higher of the two curves at that time. The scale is value per pixel,
    // and a scale of zero puts the anchor on the plot's bottom edge.
    const auto anchorOf = [&](std::int64_t t) {
        const double v = std::max(seriesValueAt(outgoing_, double(t)), seriesValueAt(incoming_, double(t)));
        return QPointF(timeToX(double(t)), P.y() + P.height() - (s != 0 ? v / s : 0));
    };
    std::size_t i = 0;
    while (i < alerts_.size()) {
        const QPointF a = anchorOf(alerts_[i].time());
        ++i;
        if (a.x() < P.left())
            continue;
        SmallMark m{a, 1};
        // The distance is measured from the group's first alert: anchors at 100, 105, 108 and 110
        // give a mark of three and a new one at 110. This relies on the alerts being in time
        // order.
        while (i < alerts_.size() && timeToX(double(alerts_[i].time())) - a.x() <= 8) {
            ++m.count;
            ++i;
        }
        marks_.push_back(m);
    }
}

void BoundsView::drawSmallMarks(QPainter* p)
{
    // Rebuilt at each paint, since the anchors depend on the current window, size and scale.
    buildSmallMarks();
    if (alerts_.empty())
        return;
    const QRect P = plotRect();
    p->save();
    // The clip begins at the top of the widget, so a mark on a peak may rise above the plot, but
    // none can run into the bottom bar.
    p->setClipRect(QRect(P.left(), 0, P.width(), P.y() + P.height()));
    p->setRenderHint(QPainter::Antialiasing, true);
    for (const SmallMark& m : marks_) {
        // Each is an SVG rendered anew: left out where the paint does not reach.
        const QRectF r(m.anchor.x() - 4, m.anchor.y() - 8, 8, 8);
        // The margin of 2 pixels allows for antialiased edges outside the 8 by 8 square.
        if (paintRegion_.intersects(r.toAlignedRect().adjusted(-2, -2, 2, 2)))
            alertMarkRenderer(m.count != 1).render(p, r);
    }
    p->restore();
}
