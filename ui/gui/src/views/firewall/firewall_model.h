#pragma once
// One row per application of the connected service with its block state, current
// hosts, rates and inactivity, plus the "Inactive Apps" header row; the sort proxy
// the firewall page's table shows. A refresh reads the store in a QtConcurrent task and
// the GUI thread applies what it read; a refresh while one runs is skipped.
#include <base_model.h>

#include <controls/more_button_painter.h>
#include <ip_address.h>

#include <QFuture>
#include <QSortFilterProxyModel>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

class CDataProxy;
using app_id_t = std::int32_t;

struct FirewallHostEntry {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::uint8_t reserved[16] = {};
    QString hostName;
    QString countryCode;
    IpAdress address;
    struct App {
        app_id_t id = -1;
        std::uint64_t first = 0;
        std::uint64_t second = 0;
    };
    std::deque<App> apps;
};

struct FirewallAppTraffic {
    std::uint64_t incoming = 0;
    std::uint64_t outgoing = 0;
    std::uint8_t reserved[16] = {};
    std::deque<FirewallHostEntry> hosts;
    // What the hosts delegate paints, kept in step with `hosts`.
    HostListRecord record;
};

struct FirewallAppRow {
    app_id_t appId = -1;
    bool blocked = false;
    std::uint64_t incomingRate = 0;
    std::uint64_t outgoingRate = 0;
    FirewallAppTraffic traffic;
    bool inactive = false;
};

// What one refresh read from the store, for the applications it asked about.
struct FirewallPull {
    struct App {
        bool blocked = false;
        // The store's descriptor says so (the row's current hosts decide too).
        bool descriptorInactive = false;
        std::uint64_t incomingRate = 0;
        std::uint64_t outgoingRate = 0;
        bool hasTraffic = false;
        std::uint64_t incoming = 0;
        std::uint64_t outgoing = 0;
        std::deque<FirewallHostEntry> hosts;
    };
    // The applications newer than the last row, in the store's order.
    std::deque<std::int32_t> fresh;
    bool clickToBlock = false;
    std::unordered_map<app_id_t, App> apps;
};

class CFirewallModel : public ZVBaseModel {
    Q_OBJECT
public:
    enum Role {
        AppIdRole = Qt::UserRole + 1,  // 257
        AppIdRole2,                    // 258
        TrafficRole,                   // 259
        BlockedRole,                   // 260
        IncomingRateRole,              // 261
        OutgoingRateRole,              // 262
        TotalRateRole,                 // 263
        SelfBlockedRole,               // 264
        HeaderRole,                    // 265
        ExpandedRole,                  // 266
        InactiveRole,                  // 267
    };
    static constexpr app_id_t headerAppId = -2;

    CFirewallModel();
    // The task reads the store: it must be done before the store can go.
    ~CFirewallModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    void setDataProxy(CDataProxy* proxy);
    CDataProxy* dataProxy() const { return proxy_; }
    // Starts a read of the store unless one is running; never waits.
    void refresh();
    bool isPulling() const { return pulling_; }
    void markAppBlocked(app_id_t id);
    app_id_t selfAppId() const;
    bool unblockSelf();
    bool isExpanded() const { return expanded_; }
    void setInactiveAlpha(int alpha) { inactiveAlpha_ = alpha; }
    const QTimer& inactivityTimer() const { return inactivityTimer_; }

public slots:
    void checkAppsInactivity();

signals:
    void selfBlockChanged(const QModelIndex& index);
    void inactiveAppsAppeared();
    void inactiveAppsChanged();
    void inactiveAppsDisappeared();
    void inactiveAppVisibleChanged(app_id_t id, bool visible);
    // A read is back; its changes follow on the GUI thread, then refreshed().
    void pullArrived();
    void refreshed();

private:
    bool isRowInactive(const FirewallAppRow& row) const;
    bool isSelf(app_id_t id) const;
    void apply(FirewallPull pull);
    void addFreshRows(const std::deque<std::int32_t>& fresh);
    // One row's state and hosts from the read; whether the row shows other data now.
    bool applyRow(FirewallAppRow& r, FirewallPull& pull);
    void updateHeaderRow(bool needed, bool toAdd);

    CDataProxy* proxy_ = nullptr;
    std::deque<FirewallAppRow> rows_;
    bool hasHeader_ = false;
    bool expanded_ = false;
    int inactiveAlpha_ = 255;
    QTimer inactivityTimer_;
    bool pulling_ = false;
    // A read started before the last setDataProxy is dropped when it comes back.
    std::uint64_t generation_ = 0;
    // Marked blocked before their rows came in with a read.
    std::unordered_set<app_id_t> blockedBeforeRow_;
    QFuture<FirewallPull> pull_;
};

class CFirewallSortedModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
