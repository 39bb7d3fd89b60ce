#pragma once
// The overview strip under the main graph: a long period (three hours up to a year) with its
// curves compressed so that small rates stay visible, small alert marks, idle shading and a
// frame; the window the main graph shows (its bounds) stands out. The series come from a
// worker task, at most one at a time.
#include "traffic_view.h"

#include <QFutureWatcher>
#include <QPointF>

#include <deque>
#include <vector>

class BoundsView : public TrafficView {
    Q_OBJECT
public:
    explicit BoundsView(QWidget* parent = nullptr);
    ~BoundsView() override;

    // Waits for a running task first: the task reads the store it was given.
    void setDataProxy(CDataProxy* proxy);
    void setBounds(std::int64_t lower, std::int64_t upper);
    std::int64_t lower() const { return lower_; }
    std::int64_t upper() const { return upper_; }
    const std::deque<AlertInfo>& alerts() const { return alerts_; }
    struct SmallMark {
        QPointF anchor;
        int count = 1;
    };
    const std::vector<SmallMark>& smallMarks() const { return marks_; }
    // Whether a task computes the series now.
    bool isComputing() const { return !watcher_.isFinished(); }

    std::int64_t tickStep() const override;
    std::pair<QString, QString> timeLabel(const QDateTime& t) const override;
    QColor color(int id) const override;
    bool isAntialiased(int id) const override;

    void buildSmallMarks();

signals:
    // A task's result is in the view.
    void graphDataApplied();

public slots:
    void graphDataReady();

protected:
    void drawBottomBar(QPainter* p) override;
    void updateGraphData() override;
    void clearData() override;
    void drawOverlay(QPainter* p) override;
    std::uint64_t overlayStamp() const override;

private:
    void drawSmallMarks(QPainter* p);

    std::int64_t lower_ = 0;
    std::int64_t upper_ = 0;
    // The window's start, shown left edge and scale when the bounds were last set.
    std::int64_t boundsStart_ = 0;
    double boundsEdge_ = 0;
    double boundsSpp_ = 0;
    std::deque<AlertInfo> alerts_;
    std::vector<SmallMark> marks_;
    QFutureWatcher<QSharedPointer<BoundsViewGraphData>> watcher_;
};
