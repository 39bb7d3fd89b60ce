#pragma once
// The usage page's summary column: the window's total in a two-coloured ring (incoming on the
// left, outgoing on the right), the two direction totals under it, four small bars comparing
// external and local traffic, and the external and local totals. The totals come from a
// worker task, at most one at a time.
#include <traffic_history.h>

#include <QFont>
#include <QFuture>
#include <QFutureWatcher>
#include <QSharedPointer>
#include <QWidget>

#include <memory>

class CDataProxy;

struct StatUpdateResult {
    TrafficTotals totals;
};

QSharedPointer<StatUpdateResult> computeSummaryStat(const CDataProxy* proxy, qint64 from, qint64 to,
                                                    const CTrafficHistory::Filter& filter);

class CTrafficStatSummaryWidget : public QWidget {
    Q_OBJECT
public:
    explicit CTrafficStatSummaryWidget(QWidget* parent = nullptr);
    ~CTrafficStatSummaryWidget() override;

    // Neither repaints: the caller asks for new totals afterwards.
    void setDirection(int direction);
    void setLocality(int locality);
    int direction() const;
    int locality() const;
    void updateData(const CDataProxy* proxy, qint64 from, qint64 to, const CTrafficHistory::Filter& filter);
    const TrafficTotals& totals() const;
    bool isComputing() const;

public slots:
    void dataReady();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
    QFont valueFont_;
};
