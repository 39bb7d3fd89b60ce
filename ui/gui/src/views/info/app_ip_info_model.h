#pragma once
// The remote hosts one application exchanged traffic with in a range: host with its
// flag, bytes received, bytes sent. Rows keep the order the statistics query gave.
#include <traffic_queries.h>

#include <QAbstractTableModel>
#include <QFont>

#include <cstdint>
#include <deque>

class CAppIpInfoModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { HostColumn, ReceivedColumn, SentColumn, ColumnCount };

    explicit CAppIpInfoModel(QObject* parent = nullptr);
    explicit CAppIpInfoModel(const AppHostsRow& summary, QObject* parent = nullptr);

    // Copies the application's totals and its hosts inside one model reset.
    void setSummary(const AppHostsRow& summary);

    // The application's totals; id -1 while empty.
    std::uint64_t bytesReceived() const { return received_; }
    std::uint64_t bytesSent() const { return sent_; }
    std::int32_t appId() const { return appId_; }
    const std::deque<HostSubRow>& hosts() const { return hosts_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::uint64_t received_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t total3_ = 0;
    std::uint64_t total4_ = 0;
    std::int32_t appId_ = -1;
    std::deque<HostSubRow> hosts_;
    QFont nameFont_;
    QFont numberFont_;
};
