#pragma once
// The graph tab's large graph: the curves with headroom, stems under them, the scale line
// with its rate or "Max", idle and incognito shading, the hover cursor and a selection line
// that picks one sample bucket. Windows up to a day are queried on the GUI thread (a few
// milliseconds); longer ones walk a month of the 30-second history, which takes a frame or
// more, so a worker task computes them and the graph keeps its curves until the result is in.
//
// The alert marks (main_traffic_marks.cpp) stand on the curves and open the alert pop-ups;
// the selection details of the bottom bar (main_traffic_details.cpp) describe the bucket
// under the line: its time, totals and its busiest program and host.
#include "alert_marks.h"
#include "traffic_view.h"

#include <controls/popup_info_base.h>
#include <views/info/info_common.h>

#include <QFont>
#include <QFutureWatcher>
#include <QPixmap>
#include <QPointer>

#include <deque>

class MainTrafficView : public TrafficView {
    Q_OBJECT
public:
    explicit MainTrafficView(QWidget* parent = nullptr);
    ~MainTrafficView() override;

    int selectionX() const { return selectionX_; }
    void setSelectionX(int x);
    double hoverTime() const { return hoverTime_; }
    // The bucket under the selection line (0, 0 without one).
    std::pair<std::int64_t, std::int64_t> selectedBucket() const { return {bucketStart_, bucketEnd_}; }
    const std::deque<AlertInfo>& alerts() const { return alerts_; }
    const TimeIntervals& incognitoIntervals() const { return incognito_; }
    int openAlertId() const { return openAlertId_; }
    // The marks of the last paint, in order.
    const std::vector<AlertMark>& alertMarks() const { return marks_; }
    // The summaries of the bucket under the line and the two buttons that name them
    // (width 0: no button).
    const CDetiledAppsSummary& appsSummary() const { return appsSummary_; }
    const CDetiledHostsSummary& hostsSummary() const { return hostsSummary_; }
    QRect appButtonRect() const { return appButton_; }
    QRect hostButtonRect() const { return hostButton_; }
    // " +n more" after a button's name, for count - 1 others.
    static QString moreText(int count);
    // Waits for a running task first: the task reads the store it was given.
    void setDataProxy(CDataProxy* proxy);
    bool isComputing() const { return !watcher_.isFinished(); }
    // Windows longer than this are computed off the GUI thread.
    static constexpr std::int64_t longWindow = 86400 + 3600;

    static QString rateText(std::uint32_t bytesPerSecond);

    bool isAntialiased(int id) const override;

signals:
    void selectionChanged(bool selecting);
    // A worker task's series are in the view.
    void graphDataApplied();

public slots:
    void popupClosed();
    void appInfoClosed();
    // The display's pause switched: a running display drops the selection.
    void pauseChanged(bool paused);

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

    void drawBottomBarContent(QPainter* p) override;
    void updateMarks(bool intervalChanged) override;
    void updateGraphData() override;
    void clearData() override;
    void drawOverlay(QPainter* p) override;
    double yScale(int plotHeight, std::int64_t peak) const override;
    void drawSeries(QPainter* p, const QRect& plot, const GraphSeries& series, const SeriesPeak& peak, int bottomColor,
                    int topColor, int lineColor) override;

    bool shiftsWithTime(double from, double to) const override;
    QRegion unmovedRegion(int pixels) const override;
    bool plotIsBlank() const override;
    int stillRows() const override;
    QRect scrolledAxisBand() const override;
    std::uint64_t overlayStamp() const override;

    virtual void drawAlertMarks(QPainter* p);
    // True when a click at the point went to an alert mark (which then opens its pop-up).
    virtual bool alertMarkAt(const QPoint& pos);
    virtual void drawSelectionDetails(QPainter* p);
    virtual void closeAlertPopups();

    QPointF markPoint(std::int64_t time) const;
    void buildAlertMarks();
    // Loads the two summaries of the bucket under the line when the bucket changed.
    void ensureSelectionStatistics();
    // Picture, elided name and " +n more"; returns the right edge of what it drew.
    int drawInfoButton(QPainter* p, const QRect& r, const QPixmap& picture, int spacing, const QString& name,
                       int count);

private slots:
    void graphDataReady();

private:
    void startTask();
    // The larger of the two series at a time: what the stems and the edges reach up to.
    double peakValueAt(double t) const;
    // The overlay's layers, in the order they are drawn; s is the value one pixel of height stands for.
    void drawStems(QPainter* p, const QRect& plot, double s);
    void drawEdges(QPainter* p, const QRect& plot, double s);
    void drawIncognitoIntervals(QPainter* p);
    void drawScale(QPainter* p, const QRect& plot);
    void drawCursorAndSelection(QPainter* p);
    // A faint line down the left edge, where the view stands off the window's edge.
    void drawLeftShadow(QPainter* p);
    void handleGraphMouse(const QPoint& pos);
    void holdHoverBucket(bool inBottomBar);
    bool currentBucket(std::int64_t* from, std::int64_t* to) const;
    void clearSelectionStatistics();
    void hoverInfoButtons(const QPoint& pos);
    // Whether the bucket under the line holds while this pop-up shows.
    bool holdsHoverBucket(const CPopupInfoBaseWidget* popup) const;

    std::deque<AlertInfo> alerts_;
    std::vector<AlertMark> marks_;
    int openAlertId_ = -1;
    TimeIntervals incognito_;
    QPixmap selectionLine_;
    QPoint hoverPos_;
    int selectionX_ = 0;
    double hoverTime_ = 0;
    std::int64_t bucketStart_ = 0;
    std::int64_t bucketEnd_ = 0;
    std::int64_t statsStart_ = 0;
    std::int64_t statsEnd_ = 0;
    QRect appButton_;
    CDetiledAppsSummary appsSummary_;
    QRect hostButton_;
    CDetiledHostsSummary hostsSummary_;
    // The list pop-up the details bar opened, while it shows.
    QPointer<CPopupInfoBaseWidget> barPopup_;
    QFont totalsFont_;
    QFont scaleFont_;
    QFont scaleFontSc_;
    QFont scaleFontTc_;
    QFont markNumberFont_;
    QFont markUnitFont_;
    QFutureWatcher<QSharedPointer<GraphData>> watcher_;
    bool reloadPending_ = false;
    std::int64_t seriesSpan_ = 0;  // the window length the shown series were computed for
};
