/*
 * Flattens the store's flow messages into FlowRow values and serves them to views cell by cell.
 * The constructor gives the base class a lambda around pullFlows(), through which it obtains a
 * full new list of rows.
 */
#include "flows_table_model.h"

#include <flows_data.h>

#include <libpkt/proto/common/common.pb.h>

namespace {

std::vector<FlowRow> pullFlows(const CFlowsData* store)
{
    std::vector<FlowRow> rows;
    for (const auto& f : store->flows())
        rows.push_back(
            {f.flow().id(), f.app_id(), IpAdress(f.flow().remote().host().addr()), f.bytes_a(), f.bytes_b()});
    return rows;
}

}  // namespace

CFlowsTableModel::CFlowsTableModel(const CFlowsData* flows, QObject* parent)
    : CStoreTableModel<FlowRow>([flows] { return pullFlows(flows); }, ColumnCount, parent)
{}

QVariant CFlowsTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
        return {};
    const FlowRow& r = row(index.row());
    switch (index.column()) {
    case IdColumn:
        // std::uint64_t is unsigned long on some platforms; naming qulonglong gives readers the
        // same variant type everywhere.
        return QVariant::fromValue<qulonglong>(r.id);
    case AppColumn:
        return r.appId;
    case RemoteColumn:
        return r.remote.toString();
    case BytesAColumn:
        return QVariant::fromValue<qulonglong>(r.bytesA);
    case BytesBColumn:
        return QVariant::fromValue<qulonglong>(r.bytesB);
    default:
        return {};
    }
}
