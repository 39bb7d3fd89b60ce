#pragma once
// The flows a service reports now, one row per flow: the adapter of the flows
// store that other table models copy.
#include <store_table_model.h>

#include <ip_address.h>

#include <cstdint>

class CFlowsData;

struct FlowRow {
    std::uint64_t id = 0;
    std::uint32_t appId = 0;
    IpAdress remote;
    std::uint64_t bytesA = 0;  // the flow's two cumulative byte counters, as the store keeps them
    std::uint64_t bytesB = 0;

    std::uint64_t key() const { return id; }
    bool operator==(const FlowRow& o) const
    {
        return id == o.id && appId == o.appId && remote == o.remote && bytesA == o.bytesA && bytesB == o.bytesB;
    }
};

class CFlowsTableModel : public CStoreTableModel<FlowRow> {
public:
    enum Column { IdColumn, AppColumn, RemoteColumn, BytesAColumn, BytesBColumn, ColumnCount };

    // The store must outlive the model.
    explicit CFlowsTableModel(const CFlowsData* flows, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};
