/*
 * Keeps a mutex-guarded table of traffic type names that add() fills, find() copies out of, and
 * clear() resets to the single entry 0.
 */
#include "traffic_types_data.h"

#include "ip_address.h"

#include <libpkt/proto/common/common.pb.h>

#include <QCoreApplication>

CTrafficTypesData::CTrafficTypesData() { resetLocked(); }

// Callers hold lock_, except the constructor, where no other thread can see the object yet.
void CTrafficTypesData::resetLocked()
{
    types_.clear();
    types_[0].name = QCoreApplication::translate(
        "CTrafficTypesData", "Unidentified Traffic",
        "Default traffic type value (traffic type is using in GraphPage->AppsTable and Usage)");
}

void CTrafficTypesData::add(const zorvane::libpkt::data::protocol_t& proto)
{
    std::lock_guard<std::mutex> lk(lock_);
    if (!proto.has_description())
        return;
    // Only the low 12 bits form the key: id 0x1003 renames entry 3.
    types_[proto.id() & 0xFFFu].name = utf16BytesToQString(proto.description());
}

bool CTrafficTypesData::find(std::uint32_t id, TrafficTypeInfo& out) const
{
    std::lock_guard<std::mutex> lk(lock_);
    auto it = types_.find(id);
    if (it == types_.end())
        return false;
    out = it->second;
    return true;
}

void CTrafficTypesData::clear()
{
    std::lock_guard<std::mutex> lk(lock_);
    resetLocked();
}
