#pragma once
// Names of the traffic types (the service's protocol table); type 0 always exists.
#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace zorvane::libpkt::data {
class protocol_t;
}

struct TrafficTypeInfo {
    QString name;
    std::string icon;  // empty: no entry made here carries one
};

class CTrafficTypesData {
public:
    CTrafficTypesData();
    void add(const zorvane::libpkt::data::protocol_t& proto);
    bool find(std::uint32_t id, TrafficTypeInfo& out) const;
    void clear();

private:
    void resetLocked();
    mutable std::mutex lock_;
    std::map<std::uint32_t, TrafficTypeInfo> types_;
};
