/*
 * Draws an incoming and an outgoing traffic curve over a time window, with a time axis below, and
 * keeps the picture current while the window slides. setInterval drives it: it stores window,
 * margins and keys, reloads the series when the window or a key changed, and picks between a whole
 * repaint, a shift by whole pixels and a partial update. The left edge of the plot stands for
 * start_ + leftMargin_ and the right edge for end_ + rightMargin_, margins being in seconds. Ticks
 * and labels are cached between paints, and stale_ records that the screen missed a change.
 */
#include "traffic_view.h"

#include "local_offsets.h"

#include <controls/traffic_curve.h>
#include <data_proxy.h>
#include <shell/formatting.h>
#include <shell/skin_info.h>

#include <libcore/time/clock.h>

#include <QDateTime>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

QSvgRenderer& idleIcon()
{
    static QSvgRenderer renderer(QStringLiteral(":/Alerts/idle_icon.svg"));
    return renderer;
}

}  // namespace

std::int64_t localWallSeconds(std::int64_t t) { return t + LocalOffsets::instance().offsetAt(t); }

// Finds the first UTC time after `after` at which the local clock shows `wall`. Each probe only
// supplies an offset to try; a candidate counts if converting it back gives `wall` again. When the
// clock jumps from 02:00 to 03:00, no candidate for 02:30 survives that test, since they read
// 01:30 or 03:30, so the result is false and *out is left untouched.
bool utcOfLocalWall(std::int64_t wall, std::int64_t after, std::int64_t* out)
{
    // The local offset near the wanted time is the offset at `after` or the one after a
    // change; a local time read twice (clock set back) takes its first reading.
    const std::int64_t guess = wall - (localWallSeconds(after) - after);
    bool found = false;
    std::int64_t best = 0;
    for (std::int64_t probe : {after, guess - 7200, guess + 7200}) {
        const std::int64_t t = wall - (localWallSeconds(probe) - probe);
        if (t > after && localWallSeconds(t) == wall && (!found || t < best)) {
            best = t;
            found = true;
        }
    }
    if (found)
        *out = best;
    return found;
}

TrafficView::TrafficView(QWidget* parent) : TrafficView(parent, 0, 0, 27) {}

TrafficView::TrafficView(QWidget* parent, int horizontalMargin, int topMargin, int bottomBarHeight)
    : QWidget(parent), hMargin_(horizontalMargin), topMargin_(topMargin), barHeight_(bottomBarHeight)
{}

TrafficView::~TrafficView() = default;

// An empty window makes the geometry functions return zero and makes the next real interval differ
// from the stored one, so setInterval takes its reloading path instead of only moving the margins.
void TrafficView::setDataProxy(CDataProxy* proxy)
{
    start_ = 0;
    leftMargin_ = 0;
    end_ = 0;
    rightMargin_ = 0;
    proxy_ = proxy;
}

QRect TrafficView::plotRect() const { return contentsRect().adjusted(hMargin_, topMargin_, -hMargin_, -barHeight_); }

// Shares contentsRect with upperRect without a gap: with a height of 227 and a bar of 27, the
// bar's top moves down by 200 and upperRect keeps the 200 rows above it.
QRect TrafficView::bottomBarRect() const
{
    const QRect c = contentsRect();
    return c.adjusted(0, c.height() - barHeight_, 0, 0);
}

QRect TrafficView::axisBandRect() const { return bottomBarRect().adjusted(hMargin_, 0, -hMargin_, 0); }

QRect TrafficView::upperRect() const { return contentsRect().adjusted(0, 0, 0, -barHeight_); }

// Zero means there is no scale, because the window or the plot is empty; callers must test for it
// before dividing. A 600-second window with equal margins on a plot 300 pixels wide gives 2.
double TrafficView::secondsPerPixel() const
{
    const int w = plotRect().width();
    if (end_ <= start_ || w <= 0)
        return 0;
    return ((double(end_) + rightMargin_) - (double(start_) + leftMargin_)) / w;
}

double TrafficView::timeToX(double t) const
{
    const double spp = secondsPerPixel();
    if (spp == 0)
        return 0;
    return plotRect().x() + ((t - double(start_)) - leftMargin_) / spp;
}

// Positions beside the plot give the open ends of a range: 0 on the left, openEnd on the right. An
// empty window or plot gives 0 everywhere.
double TrafficView::xToTime(double x) const
{
    const QRect p = plotRect();
    if (end_ <= start_ || p.width() <= 0)
        return 0;
    if (x < p.x())
        return 0;
    if (x > p.x() + p.width())
        return double(openEnd);
    return (x - p.x()) * secondsPerPixel() + double(start_) + leftMargin_;
}

// Width of one step in pixels: 600 pixels over 3600 seconds with a step of 300 hold 12 steps of 50
// pixels each. Zero again stands for a window, width or step that gives no scale.
double TrafficView::pixelsPerStep(unsigned width, std::int64_t start, std::int64_t end, double leftMargin,
                                  double rightMargin, std::int64_t step)
{
    if (end <= start || width == 0 || step == 0)
        return 0;
    return double(width) / (((double(end) + rightMargin) - (double(start) + leftMargin)) / double(step));
}

// Ten samples to an axis step, but never less than a second: a step of 300 gives 30, while a step
// of 5 would divide down to 0 and is raised to 1.
std::int64_t TrafficView::dataStep() const { return std::max<std::int64_t>(1, tickStep() / 10); }

// Finds the sample cell under x, counting cells from the first axis tick so that cell borders fall
// on the ticks. Returns false beside the plot or without a scale; each output pointer may be null.
bool TrafficView::sampleRangeAt(int x, QRectF* highlight, std::int64_t* from, std::int64_t* to) const
{
    const QRect P = plotRect();
    const int X = P.x(), W = P.width();
    if (x < X || x > X + W + 1)
        return false;
    const std::int64_t ds = dataStep();
    const double p = pixelsPerStep(unsigned(std::max(0, W)), start_, end_, leftMargin_, rightMargin_, ds);
    if (p == 0)
        return false;
    const double x0 = firstTickOffset(W);
    const double t = (x - X - x0) / p;
    // Truncation goes towards zero, so left of the first tick the cell lies before the computed
    // border, not after it. With cells of 10 pixels and the first tick at 25, x = 47 gives t = 2.2
    // and the cell 45 to 55, while x = 12 gives t = -1.3, a border at 15 and the cell 5 to 15. The
    // times below follow the same case split.
    const std::int64_t u = std::int64_t(std::trunc(t));
    const double base = double(u) * p + X + x0;
    const double left = t < 0 ? base - p : base;
    const double right = t >= 0 ? base + p : base;
    if (highlight)
        *highlight = QRectF(QPointF(left, 0), QPointF(right, P.y() + P.height()));
    const std::int64_t b = alignedStart() + u * ds;
    if (from)
        *from = t < 0 ? b - ds : b;
    if (to)
        *to = t >= 0 ? b + ds : b;
    return true;
}

std::int64_t TrafficView::tickStep() const { return timeGridStep(start_, end_, axisBandRect().width()); }

// Grid lines are denser than labels for long steps: 300 stays 300, 600 becomes 300, 3600 becomes
// 1800, and above an hour the step is quartered, so 7200 also becomes 1800.
std::int64_t TrafficView::gridStep() const
{
    const std::int64_t s = tickStep();
    if (s < 301)
        return s;
    return s > 3600 ? s / 4 : s / 2;
}

// Time of the first tick in the window. An empty window has no ticks: its start is returned and
// *base is not written.
std::int64_t TrafficView::alignedStart(std::int64_t* base) const
{
    if (start_ >= end_)
        return start_;
    const TickCache& c = tickCache();
    if (base)
        *base = c.base;
    return c.aligned;
}

const TrafficView::TickCache& TrafficView::tickCache() const
{
    const std::int64_t s = tickStep();
    TickCache& c = tickCache_;
    // Of the left margin only its sign belongs to the key: a start that is itself a multiple of
    // the step serves as first tick just as long as no margin has pushed it off the left edge. The
    // margin's exact size affects pixel positions, which are not cached here.
    if (c.start == start_ && c.end == end_ && c.step == s && c.leftMargin == (leftMargin_ > 0))
        return c;
    // Replacing the entry also empties the tick list and marks it invalid, so axisTicks rebuilds
    // it for the new window.
    c = TickCache{start_, end_, s, leftMargin_ > 0, 0, 0, {}, false};
    const std::int64_t b = std::int64_t(stepOrigin(time_t(start_), s));
    c.base = b;
    // Counted on the local clock, so that a clock change since midnight keeps the ticks on
    // local multiples of the step.
    const std::int64_t wallStart = localWallSeconds(start_);
    const std::int64_t r = (wallStart - localWallSeconds(b)) % s;
    if (r == 0 && leftMargin_ <= 0) {
        c.aligned = start_;
        return c;
    }
    // Goes on to the next multiple of the step: with a step of 300 and a remainder of 120 that is
    // 180 seconds after the start, with a remainder of 0 a whole step. A wall time that a clock
    // change skips is passed over for the one a step later.
    std::int64_t wall = wallStart + (r == 0 ? s : s - r);
    for (int tries = 0; tries < 8; ++tries, wall += s) {
        std::int64_t t = 0;
        if (utcOfLocalWall(wall, start_, &t)) {
            c.aligned = t;
            return c;
        }
    }
    // With none of the eight wall times found, the distance is added to the UTC start directly,
    // ignoring clock changes.
    c.aligned = start_ + s - r;
    return c;
}

// Pixels from the left edge to the first tick. If that tick is 180 seconds past start_, the margin
// is 30, and a step of 300 seconds is 50 pixels wide, the offset is 150 / 300 * 50 = 25.
double TrafficView::firstTickOffset(int width) const
{
    const std::int64_t s = tickStep();
    const double p = pixelsPerStep(unsigned(std::max(0, width)), start_, end_, leftMargin_, rightMargin_, s);
    if (p == 0)
        return 0;
    return (double(alignedStart()) - (double(start_) + leftMargin_)) / double(s) * p;
}

// Returns the ticks left of `width` with their time, pixel position and step number counted from
// the tick base. Times and numbers come from the cache; positions are computed on each call,
// because the margins move while the window stays the same.
std::vector<TrafficView::Tick> TrafficView::axisTicks(int width) const
{
    std::vector<Tick> ticks;
    const std::int64_t s = tickStep();
    const double p = pixelsPerStep(unsigned(std::max(0, width)), start_, end_, leftMargin_, rightMargin_, s);
    if (p == 0)
        return ticks;
    const double spp = ((double(end_) + rightMargin_) - (double(start_) + leftMargin_)) / width;
    const std::int64_t t0 = alignedStart();
    // The reference is taken after alignedStart, which has refreshed the cache entry for the
    // current window and step.
    TickCache& c = tickCache_;
    if (!c.ticksValid) {
        // Every tick up to a step past the window's end with its widest right margin.
        c.ticksValid = true;
        const std::int64_t wallBase = localWallSeconds(c.base);
        // Without a clock change in the window the ticks are plain multiples of the step:
        // no local conversion for each (each reads the zone file).
        const std::int64_t last = end_ + 2 + s;
        const std::int64_t offset = localWallSeconds(t0) - t0;
        // Equal offsets at both ends alone would miss a clock change that is undone again in
        // between, hence the extra probe in the middle and the limit on the window's length.
        const bool plain = end_ - start_ <= std::int64_t{62} * 86400 && offset == localWallSeconds(last) - last &&
                           offset == localWallSeconds((t0 + last) / 2) - (t0 + last) / 2;
        if (plain) {
            for (std::int64_t t = t0;; t += s) {
                c.ticks.emplace_back(t, (t + offset - wallBase) / s);
                if (t > end_ + 2)
                    break;
            }
        }
        std::int64_t t = t0;
        std::int64_t wall = plain ? 0 : localWallSeconds(t);
        // With a clock change in the window the steps are taken on the wall clock and each one is
        // converted back. Passing the previous tick as lower bound keeps the times strictly
        // ascending, and a skipped wall time leaves a gap in the step numbers, so even and odd
        // steps keep their meaning.
        while (!plain) {
            c.ticks.emplace_back(t, (wall - wallBase) / s);
            if (t > end_ + 2)
                break;
            std::int64_t next = 0;
            bool found = false;
            for (int tries = 0; tries < 8 && !found; ++tries) {
                wall += s;
                found = utcOfLocalWall(wall, t, &next);
            }
            if (!found)
                break;
            t = next;
        }
    }
    for (const auto& [t, index] : c.ticks) {
        // The first tick uses the same function as sampleRangeAt, so its mark and the borders of
        // the sample cells start from one value.
        const double x = t == t0 ? firstTickOffset(width) : (double(t) - double(start_) - leftMargin_) / spp;
        // The times ascend, so nothing after the first tick beyond the width can be visible.
        if (x >= width)
            break;
        ticks.push_back({t, x, index});
    }
    return ticks;
}

// Returns the label for a tick time, building text, widths and outlines on first use. The caller
// keeps pointers to labels while asking for more, so labels_ must be a container whose elements
// stay in place on insertion. The font is not part of the key: all callers have to pass the same
// one.
TrafficView::Label& TrafficView::cachedLabel(std::int64_t t, const QFont& font) const
{
    // Window length and step decide which format timeLabel picks, and the sprites have the text
    // colour baked in, so a change in either makes the cached labels unusable.
    const std::pair<std::int64_t, std::int64_t> key{end_ - start_, tickStep()};
    const QRgb textColor = color(3).rgba();
    // Emptied only before a paint takes pointers into it: a new window length, step or colour.
    if (key != labelsKey_ || textColor != labelsColor_) {
        labels_.clear();
        labelsKey_ = key;
        labelsColor_ = textColor;
    }
    auto it = labels_.find(t);
    if (it == labels_.end()) {
        Label l;
        std::tie(l.suffix, l.text) = timeLabel(LocalOffsets::instance().localDateTime(t));
        const QFontMetrics fm(font);
        l.textWidth = fm.horizontalAdvance(l.text);
        l.suffixWidth = fm.horizontalAdvance(l.suffix);
        l.textPath.addText(QPointF(0, 0), font, l.text);
        l.suffixPath.addText(QPointF(0, 0), font, l.suffix);
        it = labels_.emplace(t, std::move(l)).first;
    }
    return it->second;
}

// Draws one label part with its baseline at y, from a small cached image where that gives the same
// picture as filling the outline, and by filling the outline otherwise.
void TrafficView::drawLabelPath(QPainter* p, Label& label, bool suffix, double x, double y, const QColor& c,
                                bool antialiased) const
{
    const QPainterPath& path = suffix ? label.suffixPath : label.textPath;
    const QTransform& m = p->deviceTransform();
    // An image can stand in for the outline only if it lands on whole device pixels and is blended
    // normally: no scaling or rotation, whole offsets, a pixel ratio of 1, a whole y and full
    // opacity.
    const bool plain = m.type() <= QTransform::TxTranslate && m.dx() == std::floor(m.dx()) &&
                       m.dy() == std::floor(m.dy()) && p->device()->devicePixelRatioF() == 1 && y == std::floor(y) &&
                       p->compositionMode() == QPainter::CompositionMode_SourceOver && p->opacity() == 1;
    if (!plain || path.isEmpty()) {
        p->save();
        p->setRenderHint(QPainter::Antialiasing, antialiased);
        p->setPen(Qt::NoPen);
        p->fillPath(path.translated(x, y), c);
        p->restore();
        return;
    }
    int ix = int(std::floor(x));
    // The horizontal position is rounded to eighths of a pixel, which bounds the number of images
    // per label. x = 40.3 becomes 40 and 2 eighths, drawn at 40.25; x = 40.97 rounds to 8 eighths
    // and is carried over to 41 and 0.
    int eighth = int(std::lround((x - ix) * 8));
    if (eighth == 8) {
        ++ix;
        eighth = 0;
    }
    // Text and suffix of one label share the map: the suffix's keys come after the text's.
    const int key = eighth + (suffix ? 8 : 0) + (antialiased ? 0 : 16);
    // The key keeps the variants apart: 0 to 7 for antialiased text, 8 to 15 for its suffix, and
    // 16 more without antialiasing, so an antialiased suffix at 3 eighths has key 11.
    auto it = label.sprites.find(key);
    if (it == label.sprites.end()) {
        const QPainterPath placed = path.translated(eighth / 8.0, 0);
        // One pixel more on each side leaves room for softened edges. The outline starts at the
        // baseline, so glyphs reach above zero; the rectangle's corner is kept as the offset that
        // puts the image back in place.
        const QRect r = placed.boundingRect().toAlignedRect().adjusted(-1, -1, 1, 1);
        Label::Sprite sprite{QImage(r.size(), QImage::Format_ARGB32_Premultiplied), r.topLeft()};
        sprite.image.fill(Qt::transparent);
        QPainter ip(&sprite.image);
        ip.setRenderHint(QPainter::Antialiasing, antialiased);
        ip.translate(-r.topLeft());
        ip.fillPath(placed, c);
        ip.end();
        it = label.sprites.emplace(key, std::move(sprite)).first;
    }
    p->drawImage(QPoint(ix, int(y)) + it->second.offset, it->second.image);
}

// Returns the suffix first and the text second, the order in which cachedLabel unpacks them. The
// window's length picks the format: with seconds up to 300 seconds, time alone up to a day, then
// the date alone if ticks are a day or more apart, otherwise date and time.
std::pair<QString, QString> TrafficView::timeLabel(const QDateTime& t) const
{
    const std::uint32_t span = std::uint32_t(end_ - start_);
    const QLocale locale;
    QString text;
    if (span <= 300)
        text = locale.toString(t.time(), QLocale::ShortFormat).left(5) + QLatin1Char(':') +
               QStringLiteral("%1").arg(t.time().second(), 2, 10, QLatin1Char('0'));
    else if (span <= 86400)
        text = locale.toString(t.time(), QLocale::ShortFormat);
    else if (tickStep() >= 86400)
        text = locale.toString(t.date(), QLocale::ShortFormat);
    else
        text = locale.toString(t, QLocale::ShortFormat);
    QString suffix;
    // The space goes with the suffix: "2:05 PM" splits into " PM" and "2:05". The two parts then
    // have widths of their own, and the tick is centred on the text alone.
    if (text.endsWith(QLatin1String(" am"), Qt::CaseInsensitive) ||
        text.endsWith(QLatin1String(" pm"), Qt::CaseInsensitive)) {
        suffix = text.right(3);
        text.chop(3);
    }
    return {suffix, text};
}

QColor TrafficView::color(int id) const { return CSkinInfo::instance().color(unsigned(id)); }

bool TrafficView::isAntialiased(int) const { return true; }

void TrafficView::drawBottomBar(QPainter* p)
{
    const QRect bar = bottomBarRect();
    p->setPen(Qt::NoPen);
    p->fillRect(bar, color(1));
    QPen pen(color(4), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    p->setPen(pen);
    p->drawLine(bar.topLeft(), bar.topRight());
}

// Works in two passes: the loop collects the tick marks and decides which labels fit, then both
// are painted. Until painting is done, `placed` points into labels_, which must not be emptied in
// between.
void TrafficView::drawBottomBarContent(QPainter* p)
{
    if (end_ <= start_)
        return;
    const QRect band = axisBandRect();
    const std::int64_t s = tickStep();
    const double step = pixelsPerStep(unsigned(std::max(0, band.width())), start_, end_, leftMargin_, rightMargin_, s);
    if (step == 0)
        return;
    const std::vector<Tick> ticks = axisTicks(band.width());
    // Labels long scrolled out, dropped while no pointer into the cache is held.
    if (labels_.size() > 512)
        labels_.clear();
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(8);
    font.setStyleStrategy(QFont::ForceOutline);
    p->setFont(font);
    QPainterPath tickPath;
    // The labels to fill: label, suffix or not, where.
    struct Placed {
        Label* label;
        bool suffix;
        double x;
    };
    std::vector<Placed> placed;
    const int top = band.top();
    // Where a label may stand whole: the band, less what a subclass keeps for itself (the
    // main graph's legend clips it off). A label that would be cut there is not drawn.
    const QRect clip = p->hasClipping() ? p->clipBoundingRect().toAlignedRect() : QRect();
    const QRect room = clip.isValid() ? band.intersected(clip) : band;
    double lastRight = 0;
    bool oddTested = false;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        const double x = band.left() + ticks[i].x;
        tickPath.moveTo(x, top + 2);
        // Ticks more than 22 pixels apart all get a mark; when they are closer, only those that
        // receive a label do, further down.
        if (step > 22)
            tickPath.lineTo(x, top + 9);
        Label& label = cachedLabel(ticks[i].time, font);
        const int half = label.textWidth / 2;
        const double labelLeft = x - half;
        if (!oddTested) {
            oddTested = true;
            // Every other label when they do not all fit, anchored on even steps from the
            // tick base so that scrolling does not make them jump.
            if (ticks[i].index % 2 != 0) {
                const std::int64_t nextTime = i + 1 < ticks.size() ? ticks[i + 1].time : ticks[i].time + s;
                const double nextX = i + 1 < ticks.size() ? band.left() + ticks[i + 1].x : x + step;
                const int nextHalf = cachedLabel(nextTime, font).textWidth / 2;
                double right = x + half;
                if (!label.suffix.isEmpty())
                    right += label.suffixWidth + 14;
                // An odd first tick gives way if its label would run into the next one. With ticks
                // 50 pixels apart, labels 40 wide reach x + 20 and the next begins at x + 30, so
                // it stays; labels 60 wide reach x + 30 while the next begins at x + 20, so
                // labelling starts on the even tick.
                if (right > nextX - nextHalf) {
                    lastRight = 1;
                    continue;
                }
            }
            lastRight = 1;
        }
        const double labelRight = x + half + (label.suffix.isEmpty() ? 0 : label.suffixWidth);
        // Glyphs reach a pixel past their advance: two pixels kept clear at either end.
        if (labelLeft < room.left() + 2 || labelRight > room.right() - 1)
            continue;
        // The 14-pixel gap does the thinning from here on: with labels 60 wide on ticks 50 apart,
        // the neighbour's left edge lies before lastRight and it is skipped, while the one after
        // it starts 40 pixels beyond and is placed.
        if (labelLeft > lastRight + 14) {
            if (step <= 22)
                tickPath.lineTo(x, top + 9);
            placed.push_back({&label, false, labelLeft});
            lastRight = x + half;
            if (!label.suffix.isEmpty()) {
                placed.push_back({&label, true, lastRight});
                lastRight += label.suffixWidth;
            }
        }
    }
    p->save();
    p->setRenderHint(QPainter::Antialiasing, isAntialiased(4));
    p->setPen(QPen(color(4), 1));
    p->setBrush(Qt::NoBrush);
    p->drawPath(tickPath);
    p->restore();
    const QColor textColor = color(3);
    const bool aa = isAntialiased(3);
    for (const Placed& l : placed)
        drawLabelPath(p, *l.label, l.suffix, l.x, top + 20, textColor, aa);
}

void TrafficView::updateMarks(bool) {}

// Loads the series for the stored window and keys. start_, end_ and both keys must be set before
// the call, since the sample step is derived from the window as well.
void TrafficView::updateGraphData()
{
    if (!proxy_) {
        clearData();
        return;
    }
    GraphDataUpdateArguments args(proxy_, start_, end_, int(dataStep()), firstKey_, secondKey_);
    QSharedPointer<GraphData> record(new GraphData);
    fillGraphSeries(args, record);
    swapIn(*record);
}

void TrafficView::clearData()
{
    incoming_.clear();
    outgoing_.clear();
}

void TrafficView::drawOverlay(QPainter*) {}

// Axis units per pixel of height, taken from the rounded axis maximum and not from the raw peak,
// so small changes of the peak leave the scale alone. A plot without height gives 0.
double TrafficView::yScale(int plotHeight, std::int64_t peak) const
{
    if (plotHeight <= 0)
        return 0;
    return double(niceAxisMax(std::uint64_t(peak))) / double(unsigned(plotHeight));
}

void TrafficView::drawSeries(QPainter* p, const QRect& plot, const GraphSeries& series, const SeriesPeak& peak,
                             int bottomColor, int topColor, int lineColor)
{
    drawTrafficCurve(p, plot, series, peak, start_, end_, leftMargin_, rightMargin_, bottomColor, topColor, lineColor,
                     0);
}

// The series and idle intervals are exchanged rather than copied, so `record` leaves with the
// previous ones; the peaks are only copied in.
void TrafficView::swapIn(GraphData& record)
{
    incoming_.swap(record.incoming);
    outgoing_.swap(record.outgoing);
    incomingPeak_ = record.incomingPeak;
    outgoingPeak_ = record.outgoingPeak;
    idle_.swap(record.idle);
}

bool TrafficView::setInterval(std::int64_t start, std::int64_t end, quint16 leftMs, quint16 rightMs, int firstKey,
                              int secondKey)
{
    const double left = leftMs / 1000.0, right = rightMs / 1000.0;
    const int w = axisBandRect().width();
    const std::int64_t now = zorvane::libcore::clock::wall_seconds();
    // Recorded on every call, even when the picture stays put, because secondsToNextMove measures
    // from the edge that was asked for.
    askedLeft_ = double(start) + left;
    // With window and keys unchanged the loaded samples still hold, so this branch only moves the
    // margins and never reloads.
    if (start == start_ && end == end_ && firstKey == firstKey_ && secondKey == secondKey_) {
        const double spp = (end_ > start_ && w > 0) ? ((double(end_) + right) - (double(start_) + left)) / w : 0;
        if (spp >= 10 || spp == 0) {
            // A pixel is ten seconds or more: once a pixel's worth of time has passed.
            leftMargin_ = left;
            rightMargin_ = right;
            // At 20 seconds a pixel, for example, the picture is repainted once more than 20
            // seconds have passed since the last refresh. Without a scale there is nothing to
            // repaint.
            if (spp == 0 || !(spp < double(now - lastRefresh_)))
                return false;
            lastRefresh_ = now;
            repaintAll();
            return true;
        }
        // Below ten seconds a pixel the margins move the curves: the 30 ms re-ranging moves
        // them by a fraction of a pixel, so the picture follows once they moved a whole one,
        // by whole pixels, which lets the shown part be shifted instead of painted.
        const double oldLength = rightMargin_ - leftMargin_;
        // A different distance between the margins changes the scale, and a scaled picture cannot
        // be had by shifting the old one.
        if (std::abs((right - left) - oldLength) > 1e-9) {
            leftMargin_ = left;
            rightMargin_ = right;
            lastRefresh_ = now;
            repaintAll();
            return true;
        }
        const double moved = (left - leftMargin_) / spp;
        // The stored margins stay as they are here, so moves of a fraction of a pixel add up over
        // the calls until they make a whole one.
        if (std::abs(moved) < 1) {
            // Back on screen after changes it did not show.
            if (stale_ && onScreen()) {
                stale_ = false;
                update();
            }
            return false;
        }
        // Only whole pixels are taken and the rest stays owed: at 0.5 seconds a pixel, a margin
        // going from 0.3 to 1.5 has moved 2.4 pixels, so the picture shifts by 2, the margin
        // becomes 1.3 and 0.2 seconds carry over.
        const int pixels = int(std::trunc(moved));
        const double from = double(start_) + leftMargin_;
        leftMargin_ += pixels * spp;
        rightMargin_ = leftMargin_ + oldLength;
        lastRefresh_ = now;
        repaintShifted(pixels, from, double(start_) + leftMargin_);
        return true;
    }
    const double oldLength = (double(end_) + rightMargin_) - (double(start_) + leftMargin_);
    const double oldSpp = (end_ > start_ && w > 0) ? oldLength / w : 0;
    const double fromEdge = double(start_) + leftMargin_;
    // Shifting is possible only if both ends moved forward by the same amount, keys and shown
    // length are the same, a pixel is under ten seconds, less than half the width has gone by, and
    // the screen holds the last picture. Anything else falls through to the whole repaint below.
    if (start - start_ == end - end_ && start > start_ && firstKey == firstKey_ && secondKey == secondKey_ &&
        oldSpp > 0 && oldSpp < 10 && std::abs(((double(end) + right) - (double(start) + left)) - oldLength) < 1e-6 &&
        (double(start) + left - fromEdge) / oldSpp < w / 2.0 && onScreen() && !stale_) {
        // The window slid on by whole seconds, as the re-ranging moves it: its picture is
        // shifted by the whole pixels it moved, as within a second, and only what the
        // reload changed is painted. The shown edge stays on the pixel grid of the last
        // whole paint, less than a pixel behind the asked one.
        const int pixels = int(std::trunc((double(start) + left - fromEdge) / oldSpp));
        // At 0.5 seconds a pixel, with the shown edge at 1000.2 and 1001.9 asked for, the move is
        // 3.4 pixels; 3 are taken and the edge becomes 1001.7.
        const double edge = fromEdge + pixels * oldSpp;
        // Must be taken before the window and series are replaced, since repaintReloaded compares
        // this copy with the reloaded data.
        const Shown before = shown();
        start_ = start;
        end_ = end;
        // The margin is whatever lies between the new start and the edge on the pixel grid. As
        // that edge trails the asked one by up to a pixel, the result can be slightly negative.
        leftMargin_ = edge - double(start);
        // Derived from the old length rather than from the asked margin, so the scale stays the
        // same over many shifts.
        rightMargin_ = leftMargin_ + (oldLength - double(end - start));
        updateGraphData();
        updateMarks(true);
        lastRefresh_ = now;
        // The shift comes first and moves the old picture into place; the columns where the
        // reloaded samples differ are then marked on top of it.
        if (pixels != 0)
            repaintShifted(pixels, fromEdge, edge);
        repaintReloaded(before);
        return true;
    }
    const double oldLeft = leftMargin_, oldRight = rightMargin_;
    leftMargin_ = left;
    rightMargin_ = right;
    const double spp = (end_ > start_ && w > 0) ? ((double(end_) + right) - (double(start_) + left)) / w : 0;
    // This is only the return value: below ten seconds a pixel it tells whether a margin moved,
    // above that whether a pixel's worth of time has passed. The reload and the repaint below
    // happen in either case.
    const bool repaint = spp < 10 ? (oldLeft != left || oldRight != right) : spp < double(now - lastRefresh_);
    // Tells updateMarks whether the window itself changed or just a key or nothing but the data;
    // it must be worked out before start_ and end_ are overwritten.
    const bool rangeChanged = start != start_ || end != end_;
    start_ = start;
    end_ = end;
    firstKey_ = firstKey;
    secondKey_ = secondKey;
    updateGraphData();
    updateMarks(rangeChanged);
    lastRefresh_ = now;
    repaintAll();
    return repaint;
}

// Time until the asked edge is a whole pixel ahead of the shown one. With the edge shown at
// 1001.7, half a second per pixel and 1001.9 asked for, that is 0.3 seconds. Without a scale, or
// from ten seconds a pixel on, where repaints go by elapsed time instead, the answer is infinity.
double TrafficView::secondsToNextMove() const
{
    const int w = axisBandRect().width();
    const double spp =
        (end_ > start_ && w > 0) ? ((double(end_) + rightMargin_) - (double(start_) + leftMargin_)) / w : 0;
    if (spp <= 0 || spp >= 10)
        return std::numeric_limits<double>::infinity();
    return std::max(0.0, double(start_) + leftMargin_ + spp - askedLeft_);
}

// Condenses the idle intervals into one number, so that a reload can be checked for changes to
// them without keeping a copy; a different number makes repaintReloaded paint everything.
std::uint64_t TrafficView::overlayStamp() const
{
    std::uint64_t h = 1469598103934665603ull;
    mixIntervals(h, idle_);
    return h;
}

void TrafficView::mixIntervals(std::uint64_t& h, const TimeIntervals& intervals)
{
    for (const TimeInterval& i : intervals) {
        mixStamp(h, std::uint64_t(i.start));
        mixStamp(h, std::uint64_t(i.end));
    }
    mixStamp(h, intervals.size());
}

TrafficView::Shown TrafficView::shown() const
{
    return Shown{incoming_, outgoing_, incomingPeak_, outgoingPeak_, overlayStamp()};
}

// Time of the earliest sample at or after `from` in which two series differ, or the largest 64-bit
// value if they agree. If one series merely goes on longer, its first extra sample counts: 10, 20,
// 30 against 10, 20, 30, 40 gives 40. Starting at `from` ignores samples that dropped out on the
// left as the window slid.
std::int64_t TrafficView::firstDifference(const GraphSeries& a, const GraphSeries& b, std::int64_t from)
{
    constexpr std::int64_t none = std::numeric_limits<std::int64_t>::max();
    const auto at = [from](const GraphSeries& s) {
        return std::lower_bound(s.begin(), s.end(), from,
                                [](const GraphSample& x, std::int64_t t) { return x.time < t; });
    };
    auto i = at(a), j = at(b);
    for (; i != a.end() && j != b.end(); ++i, ++j)
        if (i->time != j->time || i->value != j->value || i->slotsPerStep != j->slotsPerStep)
            return std::min(i->time, j->time);
    if (i != a.end())
        return i->time;
    if (j != b.end())
        return j->time;
    return none;
}

// After a reload, marks only the columns from the first changed sample to the right edge. A new
// vertical scale, changed overlays or a series with fewer than two samples affects the whole plot
// and leads to a whole repaint.
void TrafficView::repaintReloaded(const Shown& before)
{
    // The peaks matter through the scale they round to and the rate they label.
    const int h = plotRect().height();
    const auto sameScale = [&](const SeriesPeak& a, const SeriesPeak& b) {
        return niceAxisMax(a.peak) == niceAxisMax(b.peak) &&
               yScale(h, std::int64_t(a.peak)) == yScale(h, std::int64_t(b.peak));
    };
    if (!sameScale(before.incomingPeak, incomingPeak_) || !sameScale(before.outgoingPeak, outgoingPeak_) ||
        before.overlays != overlayStamp() || incoming_.size() < 2 || outgoing_.size() < 2) {
        repaintAll();
        return;
    }
    const std::int64_t t = std::min(firstDifference(before.incoming, incoming_, start_),
                                    firstDifference(before.outgoing, outgoing_, start_));
    if (t == std::numeric_limits<std::int64_t>::max())
        return;
    if (!onScreen()) {
        stale_ = true;
        return;
    }
    // The still rows at the top (and what the parent lays over them) keep their picture:
    // a reload that keeps the scale changes nothing there.
    const QRect U = upperRect();
    const int still = std::clamp(stillRows(), 0, std::max(0, U.height()));
    // Starts three samples and two pixels early, because the curve segments leading up to the
    // changed sample are redrawn as well. timeToX may give a place left of the plot, which the
    // next line limits to the widget's area.
    const double from = timeToX(double(t - 3 * dataStep())) - 2;
    const int left = std::max(U.left(), int(std::floor(from)));
    if (left <= U.right() && still < U.height())
        update(QRect(left, U.top() + still, U.right() + 1 - left, U.height() - still));
}

bool TrafficView::shiftsWithTime(double, double) const
{
    if (!idleIcons_)
        return true;
    // An idle run cut by an edge centres its icon on what is left of it.
    const double right = double(end_) + rightMargin_;
    for (const TimeInterval& i : idle_)
        if ((i.start <= start_ && i.end > start_) || (i.end >= end_ && double(i.start) < right + 1))
            return false;
    return true;
}

// True if neither curve has any traffic and no idle interval comes within a second of the shown
// range. Such a plot looks the same after a shift, so repaintShifted then renews the bottom bar
// alone.
bool TrafficView::plotIsBlank() const
{
    const double left = double(start_) + leftMargin_, right = double(end_) + rightMargin_;
    for (const TimeInterval& i : idle_)
        if (double(i.start) < right + 1 && double(i.end) > left - 1)
            return false;
    return incomingPeak_.peak == 0 && outgoingPeak_.peak == 0;
}

// The parts that a shift leaves where they are. Both side strips include the plot's outermost
// column, so they meet the moving rectangle exactly: for plot columns 10 to 309 the strips end at
// 10 and begin at 309, and 11 to 308 are scrolled.
QRegion TrafficView::unmovedRegion(int) const
{
    const QRect P = plotRect();
    const QRect U = upperRect();
    QRegion r(QRect(U.left(), U.top(), P.left() + 1 - U.left(), U.height()));
    r += QRect(P.right(), U.top(), U.right() + 1 - P.right(), U.height());
    r += bottomBarRect();
    return r;
}

bool TrafficView::onScreen() const
{
    const QWidget* top = window();
    // Unmapped also while another window covers it whole.
    return isVisible() && top->testAttribute(Qt::WA_Mapped) && !top->isMinimized();
}

QBrush TrafficView::marginBrush() const
{
    const QWidget* w = parentWidget() ? parentWidget() : this;
    return w->palette().brush(w->backgroundRole());
}

void TrafficView::updateOpaque()
{
    // Painted whole, margins included, Qt paints nothing under it: neither the parents'
    // backgrounds (style sheet pictures, costly at full-screen width) nor on a shift.
    const bool opaque =
        color(1).alpha() == 255 && color(2).alpha() == 255 && (contentsRect() == rect() || marginBrush().isOpaque());
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
}

void TrafficView::repaintAll()
{
    updateOpaque();
    // Off screen nothing is painted; the first repaint back on screen paints it whole.
    stale_ = !onScreen();
    if (!stale_)
        update();
}

// Moves the picture by `pixels` columns and marks what the move cannot supply. A positive count
// means time went forward, so the contents go left. The new margins must already be stored, as the
// exposed parts are painted with them.
void TrafficView::repaintShifted(int pixels, double fromLeft, double toLeft)
{
    const QRect P = plotRect();
    const QRect U = upperRect();
    const int still = std::clamp(stillRows(), 0, std::max(0, U.height()));
    const QRect moving(P.left() + 1, U.top() + still, P.width() - 2, U.height() - still);
    // The shift moves what is on screen: only when the whole widget is painted opaquely
    // and the screen shows the last picture.
    updateOpaque();
    // Moving half the width or more would save little, and a widget that is not opaque or whose
    // screen contents are out of date has no picture worth moving.
    if (!onScreen() || stale_ || !testAttribute(Qt::WA_OpaquePaintEvent) || pixels == 0 ||
        std::abs(pixels) >= moving.width() / 2 || moving.isEmpty() || !shiftsWithTime(fromLeft, toLeft)) {
        repaintAll();
        return;
    }
    if (plotIsBlank()) {
        update(bottomBarRect());
        return;
    }
    // QWidget::scroll itself marks the strip it uncovers for painting, so `rest` has to hold only
    // the parts that do not move.
    scroll(-pixels, 0, moving);
    QRegion rest = unmovedRegion(pixels) - QRect(U.left(), U.top(), U.width(), still);
    // The axis labels move with the plot: at each end a label's width (and the shift) is
    // painted, where labels come in, go out or were cut by the band's edge.
    const QRect band = scrolledAxisBand();
    // With a widest label of 60 and a shift of 3 pixels, 79 pixels are repainted at each end. If
    // the band is not wider than both ends together, it is not scrolled and stays in `rest` as
    // part of the bottom bar.
    const int end = widestLabel() + 16 + std::abs(pixels);
    if (band.width() > 2 * end) {
        scroll(-pixels, 0, band);
        rest -= band.adjusted(end, 0, -end, 0);
    }
    update(rest);
}

// Measures every cached label, including those that have scrolled out, so the result may be too
// large but does not fall short of a cached label on screen.
int TrafficView::widestLabel() const
{
    int widest = 0;
    for (const auto& [t, l] : labels_)
        widest = std::max(widest, l.textWidth + (l.suffix.isEmpty() ? 0 : l.suffixWidth + 14));
    return widest;
}

// Shades the idle intervals, joining neighbours that would nearly touch. It also records whether
// icons are drawn, which shiftsWithTime later uses to decide if the picture may be shifted.
void TrafficView::drawIdleIntervals(QPainter* p, bool withIcon)
{
    idleIcons_ = withIcon;
    if (idle_.empty())
        return;
    const QRect P = plotRect();
    const int bottom = P.y() + P.height();
    p->save();
    p->setRenderHint(QPainter::Antialiasing, isAntialiased(105));
    p->setClipRect(QRect(P.left(), 0, P.width(), bottom));
    const auto drawRun = [&](double left, double right) {
        if (right - left <= 2)
            return;
        p->fillRect(QRectF(QPointF(left, 0), QPointF(right, bottom)), color(105));
        // The icon needs a run wider than its own 26 pixels; it is centred and ends 5 pixels above
        // the plot's lower edge.
        if (withIcon && right - left > 26)
            idleIcon().render(p, QRectF((left + right) / 2 - 13, bottom - 31, 26, 26));
    };
    bool open = false;
    double runLeft = 0, runRight = 0;
    for (const TimeInterval& i : idle_) {
        // An interval that reaches past the window is drawn to a second beyond the shown edge, so
        // its own border falls outside the clip.
        const double l = timeToX(i.start > start_ ? double(i.start) : double(start_) + leftMargin_ - 1);
        const double r = timeToX(i.end < end_ ? double(i.end) : double(end_) + rightMargin_ + 1);
        // Gaps of up to 3 pixels are closed: after a run ending at 100, one starting at 102
        // continues it, while one starting at 104 begins a new run. This relies on the intervals
        // being in ascending order.
        if (!open || l - runRight > 3) {
            if (open)
                drawRun(runLeft, runRight);
            runLeft = l;
            runRight = r;
            open = true;
        } else {
            runRight = r;
        }
    }
    if (open)
        drawRun(runLeft, runRight);
    p->restore();
}

namespace {

// The samples a curve needs to be drawn the same between two times: those inside and three
// on each side (its segments are shaped by their two ends; the path's closing edges then
// stand outside).
GraphSeries samplesAround(const GraphSeries& series, double from, double to)
{
    if (series.size() < 2)
        return series;
    // The distance of the first two samples stands for the whole series, which takes even spacing
    // for granted. With a step of 30, the range 1000 to 1060 keeps samples from 910 to 1150.
    const double step = double(series[1].time - series[0].time);
    const auto first = std::lower_bound(series.begin(), series.end(), from - 3 * step,
                                        [](const GraphSample& s, double t) { return double(s.time) < t; });
    const auto last = std::upper_bound(first, series.end(), to + 3 * step,
                                       [](double t, const GraphSample& s) { return t < double(s.time); });
    GraphSeries out(first, last);
    // A single sample makes no curve; the empty result tells paintEvent to skip this band.
    if (out.size() < 2)
        return GraphSeries();
    return out;
}

}  // namespace

void TrafficView::paintEvent(QPaintEvent* event)
{
    paintRegion_ = event->region();
    QPainter p(this);
    // An opaque widget must paint every pixel itself, and the fills below cover only contentsRect,
    // so the frame around it is filled here.
    if (testAttribute(Qt::WA_OpaquePaintEvent) && contentsRect() != rect()) {
        const QBrush margin = marginBrush();
        for (const QRect& r : QRegion(rect()) - contentsRect())
            p.fillRect(r, margin);
    }
    QStyleOption opt;
    opt.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &p, this);
    drawBottomBar(&p);
    const QRect upper = upperRect();
    if (upper.height() > 0)
        p.fillRect(upper, color(2));
    drawBottomBarContent(&p);
    const QRect plot = plotRect();
    if (!plot.isEmpty() && !incoming_.empty() && !outgoing_.empty()) {
        // A shift's paint covers a few columns of the plot: the curves are filled there
        // alone, since filling them whole and clipping costs the whole plot's area.
        std::vector<std::pair<int, int>> bands;
        for (const QRect& r : event->region() & plot)
            bands.emplace_back(r.left(), r.right());
        std::sort(bands.begin(), bands.end());
        std::vector<std::pair<int, int>> merged;
        int width = 0;
        // The bands are sorted by their left column, so one pass is enough. Touching bands join
        // too: 10 to 20 and 21 to 30 become 10 to 30, which keeps their shared border from being
        // drawn twice.
        for (const auto& b : bands) {
            if (!merged.empty() && b.first <= merged.back().second + 1)
                merged.back().second = std::max(merged.back().second, b.second);
            else
                merged.push_back(b);
        }
        for (const auto& b : merged)
            width += b.second - b.first + 1;
        const double spp = secondsPerPixel();
        if (merged.empty()) {
        } else if (width > plot.width() / 2 || merged.size() > 4 || spp == 0) {
            // The whole curves are drawn once more than half the plot's width or more than four
            // separate bands need paint, or if there is no scale to turn columns into times.
            drawSeries(&p, plot, incoming_, incomingPeak_, 21, 9, 33);
            drawSeries(&p, plot, outgoing_, outgoingPeak_, 57, 45, 69);
        } else {
            const double left = double(start_) + leftMargin_;
            for (const auto& [l, r] : merged) {
                // The range is a pixel wider than the band on each side. For a plot at x = 10, a
                // band from 100 to 119 and 0.5 seconds a pixel, it runs from 44.5 to 55.5 seconds
                // after the left edge. What is drawn beyond the band is cut off by the paint
                // event's region.
                const double from = left + (l - 1 - plot.x()) * spp, to = left + (r + 2 - plot.x()) * spp;
                const GraphSeries in = samplesAround(incoming_, from, to);
                const GraphSeries out = samplesAround(outgoing_, from, to);
                if (!in.empty() && !out.empty()) {
                    // The peaks are those of the full series, not of the excerpt, so the band is
                    // drawn at the same height as the picture around it.
                    drawSeries(&p, plot, in, incomingPeak_, 21, 9, 33);
                    drawSeries(&p, plot, out, outgoingPeak_, 57, 45, 69);
                }
            }
        }
    }
    // Comes last, so whatever a subclass draws here lies above the curves.
    drawOverlay(&p);
}
