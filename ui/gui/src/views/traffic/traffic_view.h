#pragma once
// The time-series traffic graph: incoming and outgoing bytes per second of one window of one
// server's store, as smoothed filled curves above a bottom bar with the time axis. The base
// of the main graph and of the overview strip; its owner hands it a store and calls
// setInterval about once a second (landed names of the curve maths: see graph_data.h).
#include "graph_data.h"

#include <QBrush>
#include <QImage>
#include <QPainterPath>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class QDateTime;
class QPainter;

class TrafficView : public QWidget {
    Q_OBJECT
public:
    // The end of an interval that has not ended yet.
    static constexpr std::int64_t openEnd = 0x7FFFFFFFFFFFFFFFLL - 31536000LL;

    explicit TrafficView(QWidget* parent = nullptr);
    TrafficView(QWidget* parent, int horizontalMargin, int topMargin, int bottomBarHeight);
    ~TrafficView() override;

    void setDataProxy(CDataProxy* proxy);
    CDataProxy* dataProxy() const { return proxy_; }
    // True when the call asked for a repaint.
    bool setInterval(std::int64_t start, std::int64_t end, quint16 leftMs, quint16 rightMs, int firstKey,
                     int secondKey);

    // Wall seconds until the edge last asked for, moving on with the clock, takes the shown
    // picture a whole pixel further (what the next re-ranging would show); infinity where the
    // picture follows only the whole seconds of new data.
    double secondsToNextMove() const;

    std::int64_t start() const { return start_; }
    std::int64_t end() const { return end_; }
    double leftMargin() const { return leftMargin_; }
    double rightMargin() const { return rightMargin_; }
    int firstKey() const { return firstKey_; }
    int secondKey() const { return secondKey_; }
    const GraphSeries& incoming() const { return incoming_; }
    const GraphSeries& outgoing() const { return outgoing_; }
    const SeriesPeak& incomingPeak() const { return incomingPeak_; }
    const TimeIntervals& idleIntervals() const { return idle_; }

    QRect plotRect() const;
    QRect bottomBarRect() const;
    QRect axisBandRect() const;
    QRect upperRect() const;

    double secondsPerPixel() const;
    double timeToX(double t) const;
    double xToTime(double x) const;
    static double pixelsPerStep(unsigned width, std::int64_t start, std::int64_t end, double leftMargin,
                                double rightMargin, std::int64_t step);
    std::int64_t dataStep() const;
    bool sampleRangeAt(int x, QRectF* highlight = nullptr, std::int64_t* from = nullptr,
                       std::int64_t* to = nullptr) const;

    // The ticks of the time axis across the axis band: times on local clock multiples of the
    // tick step, each with its x. Across a clock change they stay on local multiples and no
    // local time is ticked twice.
    struct Tick {
        std::int64_t time;
        double x;
        std::int64_t index;  // local steps from the tick base
    };
    std::vector<Tick> axisTicks(int width) const;

    virtual std::int64_t tickStep() const;
    virtual std::int64_t gridStep() const;
    virtual std::int64_t alignedStart(std::int64_t* base = nullptr) const;
    virtual double firstTickOffset(int width) const;
    virtual std::pair<QString, QString> timeLabel(const QDateTime& t) const;
    virtual QColor color(int id) const;
    virtual bool isAntialiased(int id) const;

protected:
    void paintEvent(QPaintEvent* event) override;

    // Repaints after the window moved by `pixels` whole pixels: the moving part is shifted
    // on screen and only what it uncovered and the unmoved parts are painted, where that
    // gives the same picture; the whole widget otherwise. Nothing while it is not on screen.
    void repaintShifted(int pixels, double fromLeft, double toLeft);
    void repaintAll();
    bool onScreen() const;
    // What the parent shows around the contents (the widget's margins).
    QBrush marginBrush() const;
    void updateOpaque();

    virtual void drawBottomBar(QPainter* p);
    virtual void drawBottomBarContent(QPainter* p);
    virtual void updateMarks(bool intervalChanged);
    virtual void updateGraphData();
    virtual void clearData();
    virtual void drawOverlay(QPainter* p);
    virtual double yScale(int plotHeight, std::int64_t peak) const;
    virtual void drawSeries(QPainter* p, const QRect& plot, const GraphSeries& series, const SeriesPeak& peak,
                            int bottomColor, int topColor, int lineColor);

    // Whether the picture of the window moved from the left edge time `from` to `to` is the
    // old one shifted whole pixels: nothing in it is pinned to the edges or to the pointer.
    virtual bool shiftsWithTime(double from, double to) const;
    // What a shift by `pixels` leaves where it was and must paint anew: the margins beside
    // the plot and the time axis.
    virtual QRegion unmovedRegion(int pixels) const;
    // Whether the plot looks the same wherever the window stands: no curve, band or mark in
    // it, so that a shift changes only the time axis.
    virtual bool plotIsBlank() const;
    // Rows at the top of the upper area that look the same wherever the window stands: a
    // shift leaves them (and what the parent lays over them) alone.
    virtual int stillRows() const { return 0; }
    // The part of the bottom bar whose labels move with the plot, shifted with it; empty
    // where the bar shows something else.
    virtual QRect scrolledAxisBand() const { return QRect(); }
    // The widest time label laid out yet, its suffix included.
    int widestLabel() const;

    // What the overlays show besides the curves, as one number: a reload that keeps it and
    // the peaks changed the picture only where the series changed.
    virtual std::uint64_t overlayStamp() const;
    // Folds into a stamp (FNV-1a over 64-bit words): one value, a list of intervals, a list of alerts.
    static void mixStamp(std::uint64_t& h, std::uint64_t v) { h = (h ^ v) * 1099511628211ull; }
    static void mixIntervals(std::uint64_t& h, const TimeIntervals& intervals);
    template <class Alerts>
    static void mixAlerts(std::uint64_t& h, const Alerts& alerts)
    {
        for (const auto& a : alerts) {
            mixStamp(h, a.id());
            mixStamp(h, std::uint64_t(a.time()));
        }
        mixStamp(h, alerts.size());
    }
    // The series, peaks and overlays a reload started from.
    struct Shown {
        GraphSeries incoming, outgoing;
        SeriesPeak incomingPeak, outgoingPeak;
        std::uint64_t overlays = 0;
    };
    Shown shown() const;
    // After a reload from `before`: the plot from where the series first differ is painted
    // again (from three samples before it: the curve's segments are shaped by their
    // neighbours); everything when a peak or an overlay changed.
    void repaintReloaded(const Shown& before);
    // The earliest time at or after `from` where two series differ (max when they do not).
    static std::int64_t firstDifference(const GraphSeries& a, const GraphSeries& b, std::int64_t from);

    void drawIdleIntervals(QPainter* p, bool withIcon);
    // Takes a record's series, peaks and idle intervals; the record gets the old ones.
    void swapIn(GraphData& record);

    // The local clock's conversions are slow (the C library looks at the zone file on each),
    // and the axis asks for them on every paint: its ticks and labels are kept for the
    // window's whole seconds and tick step.
    struct TickCache {
        std::int64_t start = 0, end = 0, step = 0;
        bool leftMargin = false;
        std::int64_t aligned = 0, base = 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> ticks;  // time, index
        bool ticksValid = false;
    };
    const TickCache& tickCache() const;
    // A tick's label with its outlines (at the origin) and widths in the axis font.
    struct Label {
        QString suffix, text;
        QPainterPath suffixPath, textPath;
        int suffixWidth = 0, textWidth = 0;
        // The outlines filled once into pictures, one per eighth of a pixel where they
        // start: an axis repainted on each pixel step only copies them.
        struct Sprite {
            QImage image;
            QPoint offset;
        };
        std::map<int, Sprite> sprites;
    };
    // Fills a label's outline at (x, y) from its cached picture, or directly where the
    // painter is not a plain pixel-aligned one.
    void drawLabelPath(QPainter* p, Label& label, bool suffix, double x, double y, const QColor& c,
                       bool antialiased) const;
    Label& cachedLabel(std::int64_t t, const QFont& font) const;
    mutable TickCache tickCache_;
    mutable std::map<std::int64_t, Label> labels_;
    mutable std::pair<std::int64_t, std::int64_t> labelsKey_{-1, -1};  // span, tick step
    mutable QRgb labelsColor_ = 0;                                     // the colour the label pictures were filled with

    // What the paint under way covers: the overlays leave out what lies outside it.
    QRegion paintRegion_;
    const int hMargin_;
    const int topMargin_;
    const int barHeight_;
    std::int64_t lastRefresh_ = 0;
    bool idleIcons_ = false;  // the last paint drew idle icons
    bool stale_ = false;      // the picture on screen may not be the last one painted
    std::int64_t start_ = 0;
    double leftMargin_ = 0;
    std::int64_t end_ = 0;
    double rightMargin_ = 0;
    double askedLeft_ = 0;  // the left edge the last setInterval asked for
    int firstKey_ = -1;
    int secondKey_ = -1;
    CDataProxy* proxy_ = nullptr;
    GraphSeries incoming_;
    SeriesPeak incomingPeak_;
    GraphSeries outgoing_;
    SeriesPeak outgoingPeak_;
    TimeIntervals idle_;
};

// Local clock helpers of the time axis: seconds since the epoch as the local clock reads
// them, and back (false for a local time the clock skips).
std::int64_t localWallSeconds(std::int64_t t);
bool utcOfLocalWall(std::int64_t wall, std::int64_t after, std::int64_t* out);
