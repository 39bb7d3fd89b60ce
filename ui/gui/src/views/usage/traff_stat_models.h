#pragma once
// The usage lists' models: applications, remote hosts and traffic types of a period, ranked by
// the chosen direction. Each computes its rows in a worker task (one at a time; a request made
// while one runs is dropped, the page's next tick repeats it), keeps as many rows as its list
// shows and folds the rest into one last "+%1 more" row.
//
// Roles (Qt's user role is 256): 0 name or "+%1 more", 1 picture, 9 text colour, 10 hidden
// (applications), and the ones below.
#include <traffic_history.h>
#include <traffic_queries.h>
#include <views/info/info_common.h>

#include <QAbstractListModel>
#include <QFuture>
#include <QFutureWatcher>
#include <QSharedPointer>

#include <cstddef>
#include <cstdint>

class CDataProxy;

using ProtosSummary = AppsStatistics;  // traffic-type rows keyed by type id

// What a task is given, copied into it.
struct UpdateArguments {
    CDataProxy* proxy = nullptr;
    qint64 from = 0;
    qint64 to = 0;
    int maxRows = 0;  // 0: no limit
    bool hiddenFirst = false;
    CTrafficHistory::Filter filter;
    int direction = 2;
};

// The query's sort code for a direction: 0 incoming, 1 outgoing, 2 both; else the query's order.
int sortCodeForDirection(int direction);

// What a task hands back: the kept rows, and the rest summed into the last row (`folded` holds
// those rows where the list shows them).
template <typename Summary>
struct StatTaskResult {
    quint64 foldedIncoming = 0;
    quint64 foldedOutgoing = 0;
    int foldedCount = 0;
    CDataProxy* proxy = nullptr;
    Summary kept;
    Summary folded;
};

using AppsUpdateResult = StatTaskResult<CDetiledAppsSummary>;
using ThreadedHostsResult = StatTaskResult<CDetiledHostsSummary>;
using ThreadedProtosResult = StatTaskResult<ProtosSummary>;

QSharedPointer<AppsUpdateResult> computeAppsStat(UpdateArguments args);
QSharedPointer<ThreadedHostsResult> computeHostsStat(UpdateArguments args);
QSharedPointer<ThreadedProtosResult> computeProtosStat(UpdateArguments args);

class CTraffStatBaseModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        StatKeyRole = 257,
        StatDetailsRole = 258,
        IncomingBytesRole = 259,
        OutgoingBytesRole = 260,
        MaxIncomingRole = 261,
        MaxOutgoingRole = 262,
        TotalIncomingRole = 263,
        TotalOutgoingRole = 264,
        DirectionTotalRole = 265,
        DirectionValueRole = 266,
        DirectionRole = 267,
    };

    CTraffStatBaseModel();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Whether a task computes the rows now.
    virtual bool isComputing() const = 0;

    // 0 incoming only, 1 outgoing only, 2 both; the page writes it before it asks for an update.
    int direction = 2;
    quint64 foldedIncoming = 0;
    quint64 foldedOutgoing = 0;
    int foldedCount = 0;

protected:
    // What the derived model keeps: the number of kept items, item r's bytes, the totals.
    virtual int keptCount() const = 0;
    virtual quint64 itemIncoming(int row) const = 0;
    virtual quint64 itemOutgoing(int row) const = 0;
    virtual quint64 totalIncoming() const = 0;
    virtual quint64 totalOutgoing() const = 0;
    bool isMoreRow(int row) const { return foldedCount > 0 && row == keptCount(); }
    QString moreText() const;
    void clearFolded();
};

// The task handling the three models share: one task at a time, its result applied in one reset.
// No Q_OBJECT here (moc takes no templates); the models below carry it.
template <typename Summary>
class CTraffStatTaskModel : public CTraffStatBaseModel {
public:
    using Result = StatTaskResult<Summary>;
    using Compute = QSharedPointer<Result> (*)(UpdateArguments);

    ~CTraffStatTaskModel() override;

    // A null proxy empties the list at once; else a task starts unless one runs.
    void update(CDataProxy* proxy, int maxRows, qint64 from, qint64 to, const CTrafficHistory::Filter& filter);
    bool isComputing() const override;
    const Summary& keptSummary() const { return kept_; }

    // Takes the finished task's rows.
    void dataReady();

protected:
    CTraffStatTaskModel(Compute compute, bool hiddenFirst);

    int keptCount() const override { return int(kept_.rows.size()); }
    quint64 itemIncoming(int row) const override { return kept_.rows[std::size_t(row)].firstBytes; }
    quint64 itemOutgoing(int row) const override { return kept_.rows[std::size_t(row)].secondBytes; }
    quint64 totalIncoming() const override { return kept_.sums[0]; }
    quint64 totalOutgoing() const override { return kept_.sums[1]; }

    CDataProxy* proxy_ = nullptr;
    Summary kept_;
    Summary folded_;

private:
    void start(const QFuture<QSharedPointer<Result>>& f);
    void clearRows();

    const Compute compute_;
    const bool hiddenFirst_;
    QFuture<QSharedPointer<Result>> pending_;
    QFutureWatcher<QSharedPointer<Result>> watcher_;
};

extern template class CTraffStatTaskModel<CDetiledAppsSummary>;
extern template class CTraffStatTaskModel<CDetiledHostsSummary>;
extern template class CTraffStatTaskModel<ProtosSummary>;

class CAppsTraffStatModel : public CTraffStatTaskModel<CDetiledAppsSummary> {
    Q_OBJECT
public:
    CAppsTraffStatModel();
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

class CHostsTraffStatModel : public CTraffStatTaskModel<CDetiledHostsSummary> {
    Q_OBJECT
public:
    CHostsTraffStatModel();
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

class CProtosTraffStatModel : public CTraffStatTaskModel<ProtosSummary> {
    Q_OBJECT
public:
    CProtosTraffStatModel();
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};
