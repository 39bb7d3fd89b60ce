/*
 * Draws the overlay of the large traffic graph and turns pointer input into a selected or held
 * sample bucket. updateGraphData either fills the series at once or hands the query to a worker,
 * whose result comes back through graphDataReady on the GUI thread. updateMarks fetches the alerts
 * and incognito intervals that the painting and the repaint hints read. Those hints
 * (shiftsWithTime, unmovedRegion, plotIsBlank, stillRows, overlayStamp) have to agree with what
 * the draw methods paint, so moving a layer means changing both. selectionX_ is a pixel that stays
 * put while the graph scrolls, hoverTime_ a time that moves with it; 0 in either means none.
 */
#include "main_traffic_view.h"

#include <alerts_data.h>
#include <controls/traffic_curve.h>
#include <data_proxy.h>
#include <shell/language_fonts.h>
#include <views/alerts/alert_tab_popup.h>
#include <views/info/app_info_popup.h>

#include <QCoreApplication>
#include <QCursor>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace {

// The curve's top stays this far below the plot's top: room for the scale label and marks.
constexpr int headroom = 65;

// The size is set in pixels, not points, so the label fits the 20 pixel high box drawScale gives
// it whatever the screen's DPI.
QFont chineseScaleFont(const char* family)
{
    QFont f(QString::fromLatin1(family));
    f.setPixelSize(12);
    f.setWeight(50);
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setStyleHint(QFont::AnyStyle, QFont::PreferQuality);
    return f;
}

}  // namespace

MainTrafficView::MainTrafficView(QWidget* parent)
    : TrafficView(parent, 24, 34, 29), selectionLine_(QStringLiteral(":/MonitorTab/selection_line.png"))
{
    scaleFont_ = uiFont2(-1, -1);
    setUiPixelSize(scaleFont_, 13, 1);
    if (isRussianUiLanguage())
        applyRussianFontFallback(scaleFont_, false);
    scaleFont_.setBold(false);
    scaleFont_.setHintingPreference(QFont::PreferFullHinting);
    scaleFont_.setStyleHint(QFont::AnyStyle, QFont::PreferQuality);
    scaleFontSc_ = chineseScaleFont("Microsoft YaHei UI");
    scaleFontTc_ = chineseScaleFont("Microsoft JhengHei UI");
    totalsFont_ = uiFont2Adjusted(8, 1);
    markNumberFont_ = uiFont2Adjusted(11, 2);
    markUnitFont_ = uiFont2Adjusted(8, 2);
    for (QFont* f : {&totalsFont_, &markNumberFont_, &markUnitFont_})
        applyRussianFontFallback(*f, false);
    // Tracking delivers mouse moves with no button down, which hoverInfoButtons depends on;
    // WA_Hover delivers the hover events that event() handles.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    // The watcher lives in the GUI thread, so graphDataReady runs there and may change the series
    // without a lock.
    connect(&watcher_, &QFutureWatcher<QSharedPointer<GraphData>>::finished, this, &MainTrafficView::graphDataReady);
}

// A running task still reads through the proxy it was given, and destroying a QFutureWatcher does
// not wait for its task.
MainTrafficView::~MainTrafficView() { watcher_.waitForFinished(); }

void MainTrafficView::setDataProxy(CDataProxy* proxy)
{
    watcher_.waitForFinished();
    // The pending request was made for the store that is being replaced.
    reloadPending_ = false;
    TrafficView::setDataProxy(proxy);
}

bool MainTrafficView::isAntialiased(int) const { return true; }

// Whole units only, cut off and not rounded: 1536 gives "1 KB/s", 1048575 gives "1023 KB/s" and
// 1048576 gives "1 MB/s". The 32-bit argument cannot go beyond "3 GB/s".
QString MainTrafficView::rateText(std::uint32_t m)
{
    if (m >= (1u << 30))
        return QCoreApplication::translate("Strings::Shared", "%1 GB/s",
                                           "Gigabytes per second symbol; %1 - amount of gigabytes per second")
            .arg(m >> 30);
    if (m >= (1u << 20))
        return QCoreApplication::translate("Strings::Shared", "%1 MB/s",
                                           "Megabytes per second symbol; %1 - amount of megabytes per second")
            .arg(m >> 20);
    if (m < 1024)
        return QCoreApplication::translate("Strings::Shared", "%1 B/s",
                                           "Bytes per second symbol; %1 - amount of bytes per second")
            .arg(m);
    return QCoreApplication::translate("Strings::Shared", "%1 KB/s",
                                       "Kilobytes per second symbol; %1 - amount of kilobytes per second")
        .arg(m >> 10);
}

void MainTrafficView::updateGraphData()
{
    if (!proxy_)
        return;
    // longWindow is 90000 seconds, and a window of exactly that length is still computed here, on
    // the GUI thread.
    if (end_ - start_ > longWindow) {
        // One task at a time; a request made meanwhile runs when it is done.
        if (isComputing())
            reloadPending_ = true;
        else
            startTask();
        return;
    }
    GraphDataUpdateArguments args(proxy_, start_, end_, int(dataStep()), firstKey_, secondKey_);
    QSharedPointer<GraphData> record(new GraphData);
    fillMainGraphSeries(args, record);
    swapIn(*record);
    // Remembered so that startTask can tell whether these curves still fit when a long window
    // follows.
    seriesSpan_ = end_ - start_;
}

void MainTrafficView::startTask()
{
    // The task started below reads the current window, so it also answers any request that was
    // waiting.
    reloadPending_ = false;
    // Curves of a window of another length would stand in the wrong places meanwhile.
    const std::int64_t span = end_ - start_;
    // Curves are kept while the length differs by at most a tenth. Going from 86400 to 604800
    // seconds differs by 518400, more than 60480, so they are cleared; going from 2600000 to
    // 2592000 differs by only 8000, so they stay until the result arrives.
    if (std::abs(span - seriesSpan_) > span / 10) {
        incoming_.clear();
        outgoing_.clear();
        idle_.clear();
        seriesSpan_ = span;
    }
    GraphDataUpdateArguments args(proxy_, start_, end_, int(dataStep()), firstKey_, secondKey_);
    // The worker fills a record of its own and never touches the view's series, which may be
    // painted meanwhile. The shared pointer keeps the record alive for both threads.
    QSharedPointer<GraphData> record(new GraphData);
    watcher_.setFuture(QtConcurrent::run(fillMainGraphSeries, args, record));
}

void MainTrafficView::graphDataReady()
{
    const QFuture<QSharedPointer<GraphData>> f = watcher_.future();
    // A future that ended without a result yields a null record; calling result() on it would not
    // be valid.
    QSharedPointer<GraphData> record = f.resultCount() > 0 ? f.result() : nullptr;
    // A result for a long window is dropped once the view shows a short one again.
    if (record && end_ - start_ > longWindow) {
        swapIn(*record);
        seriesSpan_ = end_ - start_;
    }
    // The window may have changed since the request was made, so its length is tested again. A
    // short window has no need of a task, as updateGraphData fills it directly; the waiting
    // request is then simply dropped below.
    if (reloadPending_ && proxy_ && end_ - start_ > longWindow)
        startTask();
    reloadPending_ = false;
    update();
    emit graphDataApplied();
}

void MainTrafficView::updateMarks(bool intervalChanged)
{
    if (!proxy_)
        return;
    proxy_->alerts()->alertsBetween(start_, end_, alerts_, firstKey_, false);
    proxy_->incognitoIntervalsInRange(start_, end_, incognito_);
    // A new interval moves the marks, so a pop-up opened from one of them would no longer belong
    // to its place. An openAlertId_ of -1 means that no alert is open.
    if (intervalChanged) {
        openAlertId_ = -1;
        closeAlertPopups();
    } else {
        // The next paint reloads the selected bucket's statistics.
        statsStart_ = statsEnd_ = 0;
    }
}

void MainTrafficView::clearData()
{
    alerts_.clear();
    incognito_.clear();
}

// Gives the traffic value one pixel of height stands for. 0 means there is nothing to scale:
// drawOverlay then draws nothing and markPoint falls back to the baseline, so callers must test
// for it before dividing.
double MainTrafficView::yScale(int plotHeight, std::int64_t peak) const
{
    if (plotHeight <= 0)
        return 0;
    return valueScale(plotHeight, headroom, std::uint64_t(peak));
}

void MainTrafficView::drawSeries(QPainter* p, const QRect& plot, const GraphSeries& series, const SeriesPeak& peak,
                                 int bottomColor, int topColor, int lineColor)
{
    drawTrafficCurve(p, plot, series, peak, start_, end_, leftMargin_, rightMargin_, bottomColor, topColor, lineColor,
                     headroom);
}

bool MainTrafficView::shiftsWithTime(double from, double to) const
{
    // A mark leaving at the left edge regroups the ones after it.
    if (!TrafficView::shiftsWithTime(from, to))
        return false;
    // The edge may move either way, hence min and max, and one second is added at both ends
    // against rounding. A move from 1000 to 1030 tests 999 to 1031 inclusive, so an alert at 1031
    // still rules out a plain shift.
    const double lo = std::min(from, to) - 1, hi = std::max(from, to) + 1;
    for (const AlertInfo& a : alerts_)
        if (double(a.time()) >= lo && double(a.time()) <= hi)
            return false;
    return true;
}

QRegion MainTrafficView::unmovedRegion(int pixels) const
{
    // The scale's label, and the pointer's lines and the selection line, which stay at
    // their pixel: where they are and where the shift took their old picture.
    const QRect U = upperRect();
    // The label's rectangle has to be the same as labelRect in drawScale; otherwise a shift would
    // leave part of the old label behind.
    QRegion r = TrafficView::unmovedRegion(pixels) + QRect(U.left() + 6, plotRect().top() - 20, 100, 20);
    // The band is a pixel wider on each side than what is drawn. With x 200 and half 1 it covers
    // columns 198 to 202, around the cursor lines at 199 and 201; after a shift by 3 pixels
    // columns 195 to 199 are added for the old picture.
    const auto stayPut = [&](int x, int half) {
        const QRect band(x - half - 1, U.top(), 2 * half + 3, U.height());
        r += band;
        r += band.translated(-pixels, 0);
    };
    if (underMouse())
        stayPut(hoverPos_.x(), 1);
    if (selectionX_ != 0)
        stayPut(selectionX_, selectionLine_.width() / 2 + 1);
    return r;
}

bool MainTrafficView::plotIsBlank() const
{
    // The pointer being over the view is enough to make the plot count as not blank, since the
    // cursor lines may be drawn there.
    if (!TrafficView::plotIsBlank() || !alerts_.empty() || selectionX_ != 0 || hoverTime_ != 0 || underMouse())
        return false;
    const double left = double(start_) + leftMargin_, right = double(end_) + rightMargin_;
    for (const TimeInterval& i : incognito_)
        if (double(i.start) < right + 1 && double(i.end) > left - 1)
            return false;
    return true;
}

std::uint64_t MainTrafficView::overlayStamp() const
{
    // Starts from the base's stamp and mixes in both lists, so that a change of alerts or
    // incognito time shows even where the curves stay the same.
    std::uint64_t h = TrafficView::overlayStamp();
    mixAlerts(h, alerts_);
    mixIntervals(h, incognito_);
    return h;
}

int MainTrafficView::stillRows() const
{
    // Above the scale line only the shading of idle and incognito time moves: the curves
    // and the marks keep below it (the headroom), and the label holds still.
    // A window's length to the left as well: shading that left since the last whole paint
    // stands in those rows yet.
    const double left = double(start_) - double(end_ - start_) - 1, right = double(end_) + rightMargin_ + 1;
    // For a window from 1000 to 1600 the left limit is 1000 - 600 - 1 = 399, so an interval that
    // ended at 500 still counts. An open interval has a marker for its end, not a time, and counts
    // as reaching past the left limit.
    const auto within = [&](const TimeIntervals& list) {
        for (const TimeInterval& i : list)
            if (double(i.start) < right && (i.end == CDataProxy::openIntervalEnd || double(i.end) > left))
                return true;
        return false;
    };
    if (within(idle_) || within(incognito_))
        return 0;
    return plotRect().top() - upperRect().top();
}

QPointF MainTrafficView::markPoint(std::int64_t time) const
{
    const QRect P = plotRect();
    // The mark stands on the higher of the two curves, at the scale drawOverlay uses for the
    // stems. With the plot's top at 100, a height of 300, a value of 6000 and 40 per pixel, y is
    // 400 - 150 = 250.
    const double v = std::max(seriesValueAt(outgoing_, double(time)), seriesValueAt(incoming_, double(time)));
    const double s = yScale(P.height(), std::int64_t(incomingPeak_.peak));
    return QPointF(timeToX(double(time)), P.y() + P.height() - (s != 0 ? v / s : 0));
}

void MainTrafficView::popupClosed()
{
    openAlertId_ = -1;
    update();
}

void MainTrafficView::pauseChanged(bool paused)
{
    if (!paused)
        setSelectionX(0);
}

void MainTrafficView::drawBottomBarContent(QPainter* p) { drawSelectionDetails(p); }

void MainTrafficView::drawOverlay(QPainter* p)
{
    if (end_ <= start_)
        return;
    const QRect P = plotRect();
    const double s = yScale(P.height(), std::int64_t(incomingPeak_.peak));
    // The layers below divide by s, so a zero scale ends the painting here, before the scale line
    // and the marks as well.
    if (s == 0 || P.width() < 1 || P.height() < 1)
        return;
    // Later layers cover earlier ones: the shading lies over the stems, the scale and the marks
    // over the shading, and the cursor and selection line on top.
    drawStems(p, P, s);
    drawEdges(p, P, s);
    drawIncognitoIntervals(p);
    drawIdleIntervals(p, true);
    drawScale(p, P);
    drawAlertMarks(p);
    drawCursorAndSelection(p);
    if (x() > 5)
        drawLeftShadow(p);
}

double MainTrafficView::peakValueAt(double t) const
{
    return std::max(seriesValueAt(outgoing_, t), seriesValueAt(incoming_, t));
}

void MainTrafficView::drawStems(QPainter* p, const QRect& P, double s)
{
    // One per grid step, under the curves only.
    const std::int64_t g = gridStep();
    const double step = pixelsPerStep(unsigned(P.width()), start_, end_, leftMargin_, rightMargin_, g);
    // A step of 0 would keep the loops below from ever ending, because x would not advance.
    if (step <= 0)
        return;
    const int bottom = P.y() + P.height();
    QPainterPath stems;
    const auto stem = [&](double x, double t) {
        const double v = peakValueAt(t);
        // Values that come to one pixel or less get no stem. With bottom at 400 and a value 50
        // pixels high the stem runs from 399 to 351, just short of the curve.
        if (v / s > 1) {
            stems.moveTo(x, bottom - 1);
            stems.lineTo(x, bottom - v / s + 1);
        }
    };
    // The first tick's pixel and its time start as a pair and then move together, one step and one
    // g at a time: first leftwards to the plot's edge, then rightwards. Changing one without the
    // other would give the stems the heights of other times.
    const double x0 = P.left() + firstTickOffset(P.width());
    const std::int64_t t0 = alignedStart();
    if (x0 > P.left()) {
        double x = x0;
        std::int64_t t = t0;
        stem(x, double(t));
        while (x - step > P.left()) {
            x -= step;
            t -= g;
            stem(x, double(t));
        }
    }
    double x = x0 + step;
    std::int64_t t = t0 + g;
    // The first and last columns of the plot are left out here and in the leftward walk, as
    // drawEdges draws its lines there.
    for (; x < P.left() + P.width() - 1; x += step, t += g)
        stem(x, double(t));
    p->save();
    p->setRenderHint(QPainter::Antialiasing, isAntialiased(6));
    p->setPen(QPen(color(6), 1));
    p->setBrush(Qt::NoBrush);
    p->drawPath(stems);
    p->restore();
}

void MainTrafficView::drawEdges(QPainter* p, const QRect& P, double s)
{
    const int bottom = P.y() + P.height();
    p->save();
    p->setRenderHint(QPainter::Antialiasing, false);
    p->setPen(QPen(color(8), 1));
    const auto edge = [&](int x, double t) {
        const double v = peakValueAt(t);
        if (v / s > 1)
            p->drawLine(QPointF(x, bottom - 1), QPointF(x, bottom - v / s + 1));
    };
    // The margins are offsets in time: the plot's left edge shows start_ + leftMargin_ and its
    // right edge end_ + rightMargin_, not the bare window limits.
    edge(P.left(), double(start_) + leftMargin_);
    edge(P.left() + P.width() - 1, double(end_) + rightMargin_);
    p->restore();
}

void MainTrafficView::drawScale(QPainter* p, const QRect& P)
{
    const QRect U = upperRect();
    const std::uint32_t m = std::uint32_t(niceAxisMax(incomingPeak_.peak));
    p->save();
    const int y = P.top();
    const QRect labelRect(U.left() + 6, y - 20, 100, 20);
    // Laying the text out is most of a shift's paint: only where the paint reaches it.
    if (paintRegion_.intersects(labelRect)) {
        const int lang = uiLanguageIndex();
        // Language indexes 2 and 3 take the fonts made by chineseScaleFont; the others share
        // scaleFont_, which already has its Russian fallback.
        p->setFont(lang == 2 ? scaleFontSc_ : lang == 3 ? scaleFontTc_ : scaleFont_);
        QColor label = color(5);
        // The alpha is capped because QColor takes no more than 255: 240 + 30 would be 270.
        if (isRussianUiLanguage())
            label.setAlpha(std::min(255, label.alpha() + 30));
        p->setPen(label);
        // A window of exactly three hours (10800 seconds) still shows the rate; a longer one shows
        // only the word.
        const QString text = end_ - start_ > 10800
                                 ? QCoreApplication::translate("Strings::GraphPage", "Max",
                                                               "Maximum value label on y-axis of the graph.")
                                 : rateText(m);
        p->drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    p->setPen(QPen(color(7), 1));
    p->drawLine(U.left() + 6, y, U.right() - 6, y);
    const int bottom = P.y() + P.height();
    const int mid = bottom - P.height() / 2;
    p->drawLine(U.left() + 6, mid, U.right() - 6, mid);
    p->restore();
}

void MainTrafficView::drawLeftShadow(QPainter* p)
{
    const QRect c = contentsRect();
    p->save();
    p->setRenderHint(QPainter::Antialiasing, false);
    // Two one-pixel lines of falling opacity, 26 and then 10 of 255, make the shadow fade to the
    // right.
    p->setPen(QColor(0, 0, 0, 26));
    p->drawLine(c.topLeft(), c.bottomLeft());
    p->setPen(QColor(0, 0, 0, 10));
    p->drawLine(c.topLeft() + QPoint(1, 0), c.bottomLeft() + QPoint(1, 0));
    p->restore();
}

void MainTrafficView::drawIncognitoIntervals(QPainter* p)
{
    if (incognito_.empty())
        return;
    const QRect P = plotRect();
    p->save();
    p->setRenderHint(QPainter::Antialiasing, isAntialiased(106));
    // An interval that began before the window maps to the left of the plot; the clip cuts it
    // there and keeps the shading off everything below the plot.
    p->setClipRect(QRect(P.left(), 0, P.width(), P.y() + P.height()));
    for (const TimeInterval& i : incognito_) {
        const double left = timeToX(double(i.start));
        // The open end is a marker and must not go through timeToX. Such an interval runs one
        // pixel past the plot and is cut by the clip.
        const double right = i.end == CDataProxy::openIntervalEnd ? P.left() + P.width() + 1 : timeToX(double(i.end));
        if (right > left)
            p->fillRect(QRectF(QPointF(left, 0), QPointF(right, P.y() + P.height())), color(106));
    }
    p->restore();
}

void MainTrafficView::drawCursorAndSelection(QPainter* p)
{
    const QRect P = plotRect();
    const QRect U = upperRect();
    const int half = selectionLine_.width() / 2;
    p->save();
    QRect clip = P;
    clip.setTop(contentsRect().top());
    // Widened by half the selection line on both sides, so that the line is whole when it stands
    // on the plot's first or last column.
    p->setClipRect(clip.adjusted(-half, 0, half, 0));
    // Where the last hover event saw the pointer: asking the X server is a round trip.
    const QPoint cursor = hoverPos_;
    QRectF bucket;
    // The pointer gets its lines only over a sample bucket. They stand one pixel to each side of
    // it, leaving its own column free, and take their height from the bucket's rectangle.
    if (underMouse() && P.contains(cursor) && sampleRangeAt(cursor.x(), &bucket)) {
        p->setRenderHint(QPainter::Antialiasing, false);
        p->setPen(color(107));
        p->drawLine(QPointF(cursor.x() - 1, bucket.top()), QPointF(cursor.x() - 1, bucket.bottom()));
        p->drawLine(QPointF(cursor.x() + 1, bucket.top()), QPointF(cursor.x() + 1, bucket.bottom()));
    }
    if (hoverTime_ != 0) {
        p->setRenderHint(QPainter::Antialiasing, true);
        // The held time is turned into a pixel at every paint, so this band scrolls with the graph
        // while the selection line stays where it is.
        const double x = timeToX(hoverTime_);
        const QRectF band(x - 1, U.top(), 3, U.bottom() + 1);
        if (band.intersects(P))
            p->fillRect(band, QColor(80, 191, 87, 76));
    }
    if (selectionX_ >= P.left() && selectionX_ <= P.right() + 1 && !selectionLine_.isNull())
        p->drawPixmap(QRect(selectionX_ - half, U.top(), selectionLine_.width(), U.height()), selectionLine_);
    p->restore();
}

void MainTrafficView::setSelectionX(int x)
{
    if (x == selectionX_)
        return;
    if (x != 0) {
        const QRect P = plotRect();
        // In a plot from 24 to 623 a position of 700 becomes 623. The inner max keeps the upper
        // bound from falling below the lower one in a plot without width, for which std::clamp is
        // undefined.
        selectionX_ = std::clamp(x, P.left(), std::max(P.left(), P.right()));
    } else {
        // The held time, the bucket and the statistics range all describe what is under the line,
        // so they go with it.
        selectionX_ = 0;
        hoverTime_ = 0;
        bucketStart_ = bucketEnd_ = 0;
        statsStart_ = statsEnd_ = 0;
    }
    emit selectionChanged(selectionX_ != 0);
    update();
}

void MainTrafficView::handleGraphMouse(const QPoint& pos)
{
    const QRect P = plotRect();
    // Only the lower side is bounded: a press above the plot still selects its column, while one
    // on the axis or in the bottom bar leaves the selection alone.
    if (pos.y() <= P.y() + P.height() + 1)
        setSelectionX(pos.x());
}

void MainTrafficView::holdHoverBucket(bool inBottomBar)
{
    // While the pointer reads the details in the bottom bar the bucket under the line holds
    // still, though the graph scrolls on.
    if (inBottomBar && selectionX_ != 0) {
        // The time and the bucket are taken once, on entering the bar. Further moves inside it
        // find hoverTime_ set and keep the first bucket; taking them again would follow the
        // scrolling graph.
        if (hoverTime_ == 0) {
            hoverTime_ = xToTime(selectionX_);
            sampleRangeAt(selectionX_, nullptr, &bucketStart_, &bucketEnd_);
            update();
        }
    } else if (hoverTime_ != 0 && !holdsHoverBucket(CPopupInfoBaseWidget::currentPopup())) {
        // A pop-up opened from the details keeps its bucket while it shows.
        hoverTime_ = 0;
        update();
    }
}

bool MainTrafficView::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove: {
        const QPoint pos = static_cast<QHoverEvent*>(e)->pos();
        // Kept for drawCursorAndSelection and unmovedRegion, which have no event to ask.
        hoverPos_ = pos;
        holdHoverBucket(bottomBarRect().contains(pos));
        // The cursor lines follow the pointer over the plot.
        update(plotRect().adjusted(0, -topMargin_, 0, 0));
        break;
    }
    case QEvent::HoverLeave:
        // Leaving the view counts as leaving the bottom bar, so the bucket is let go unless a
        // pop-up holds it.
        holdHoverBucket(false);
        update();
        break;
    default:
        break;
    }
    return TrafficView::event(e);
}

void MainTrafficView::mousePressEvent(QMouseEvent* e)
{
    if (currentAlertInfoPopup()) {
        // A press while an alert pop-up is open only closes it.
    } else if (e->button() == Qt::LeftButton) {
        // alertMarkAt comes first because it opens the pop-up of a mark it hits; such a press must
        // not move the selection too. The second test turns down a left press made while another
        // button is held.
        if (!alertMarkAt(e->pos()) && e->buttons() == Qt::LeftButton)
            handleGraphMouse(e->pos());
    } else if (e->button() == Qt::RightButton) {
        setSelectionX(0);
    }
    TrafficView::mousePressEvent(e);
}

void MainTrafficView::mouseReleaseEvent(QMouseEvent* e) { TrafficView::mouseReleaseEvent(e); }

void MainTrafficView::mouseMoveEvent(QMouseEvent* e)
{
    // Dragging with the left button slides the selection and ends here, without reaching the base
    // class.
    if (e->buttons() == Qt::LeftButton && !currentAlertInfoPopup()) {
        handleGraphMouse(e->pos());
        return;
    }
    if (e->buttons() == Qt::NoButton)
        hoverInfoButtons(e->pos());
    TrafficView::mouseMoveEvent(e);
}

void MainTrafficView::resizeEvent(QResizeEvent* e)
{
    openAlertId_ = -1;
    closeAlertPopups();
    const int oldW = e->oldSize().width();
    // The line keeps its share of the width: 300 in a view 600 wide becomes 450 at 900. The first
    // resize has no valid old width, which the test for oldW keeps out of the division.
    if (selectionX_ != 0 && oldW > 0)
        setSelectionX(int(std::lround(double(selectionX_) * e->size().width() / oldW)));
    TrafficView::resizeEvent(e);
}
