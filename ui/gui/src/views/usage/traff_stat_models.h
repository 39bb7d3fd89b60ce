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

#include <cstdint>
#include <memory>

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

struct AppsUpdateResult {
    quint64 foldedIncoming = 0;
    quint64 foldedOutgoing = 0;
    int foldedCount = 0;
    CDataProxy* proxy = nullptr;
    CDetiledAppsSummary kept;
    CDetiledAppsSummary folded;
};

struct ThreadedHostsResult {
    quint64 foldedIncoming = 0;
    quint64 foldedOutgoing = 0;
    int foldedCount = 0;
    CDetiledHostsSummary kept;
    CDetiledHostsSummary folded;
};

struct ThreadedProtosResult {
    quint64 foldedIncoming = 0;
    quint64 foldedOutgoing = 0;
    int foldedCount = 0;
    CDataProxy* proxy = nullptr;
    ProtosSummary kept;
};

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

class CAppsTraffStatModel : public CTraffStatBaseModel {
    Q_OBJECT
public:
    CAppsTraffStatModel();
    ~CAppsTraffStatModel() override;
    void update(CDataProxy* proxy, int maxRows, qint64 from, qint64 to, const CTrafficHistory::Filter& filter);
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool isComputing() const override;
    const CDetiledAppsSummary& keptSummary() const;

public slots:
    void dataReady();

protected:
    int keptCount() const override;
    quint64 itemIncoming(int row) const override;
    quint64 itemOutgoing(int row) const override;
    quint64 totalIncoming() const override;
    quint64 totalOutgoing() const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

class CHostsTraffStatModel : public CTraffStatBaseModel {
    Q_OBJECT
public:
    CHostsTraffStatModel();
    ~CHostsTraffStatModel() override;
    void update(CDataProxy* proxy, int maxRows, qint64 from, qint64 to, const CTrafficHistory::Filter& filter);
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool isComputing() const override;
    const CDetiledHostsSummary& keptSummary() const;

public slots:
    void dataReady();

protected:
    int keptCount() const override;
    quint64 itemIncoming(int row) const override;
    quint64 itemOutgoing(int row) const override;
    quint64 totalIncoming() const override;
    quint64 totalOutgoing() const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

class CProtosTraffStatModel : public CTraffStatBaseModel {
    Q_OBJECT
public:
    CProtosTraffStatModel();
    ~CProtosTraffStatModel() override;
    void update(CDataProxy* proxy, int maxRows, qint64 from, qint64 to, const CTrafficHistory::Filter& filter);
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool isComputing() const override;
    const ProtosSummary& keptSummary() const;

public slots:
    void dataReady();

protected:
    int keptCount() const override;
    quint64 itemIncoming(int row) const override;
    quint64 itemOutgoing(int row) const override;
    quint64 totalIncoming() const override;
    quint64 totalOutgoing() const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
