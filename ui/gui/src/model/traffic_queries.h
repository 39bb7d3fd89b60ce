#pragma once
// Result records of the traffic queries of CDataProxy.
#include "ip_address.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct GraphPoint {
    std::int32_t slotsPerStep = 0;
    std::uint64_t value = 0;
    std::int64_t time = 0;
};

struct TrafficInterval {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// The sort codes of the statistics queries: the column, descending, or with
// `ascending` added, ascending; any other code leaves the rows as they are.
namespace SortCode {
constexpr int byFirst = 0x1;
constexpr int bySecond = 0x2;
constexpr int bySum = 0x4;
constexpr int ascending = 0x100;
}  // namespace SortCode

// A row keyed by application (or by traffic type in the protocol statistics).
struct AppStatRow {
    std::uint64_t firstBytes = 0;
    std::uint64_t secondBytes = 0;
    std::uint64_t visibleFirstBytes = 0;
    std::uint64_t visibleSecondBytes = 0;
    std::uint32_t id = 0;
};

struct HostSubRow {
    std::uint64_t firstBytes = 0;
    std::uint64_t secondBytes = 0;
    std::uint64_t visibleBytes = 0;
    std::uint64_t unused = 0;
    std::string host;
    std::string region;
    IpAdress address;
};

struct AppHostsRow {
    std::uint64_t firstBytes = 0;
    std::uint64_t secondBytes = 0;
    std::uint64_t unused1 = 0;
    std::uint64_t unused2 = 0;
    std::uint32_t id = 0;
    std::deque<HostSubRow> hosts;
};

struct HostAppsRow {
    std::uint64_t firstBytes = 0;
    std::uint64_t secondBytes = 0;
    std::string host;
    std::string region;
    IpAdress address;
    // Most hosts see one or two applications: a vector holds them in one small block where a
    // deque takes over half a kilobyte a row, and a month's list has tens of thousands of rows.
    std::vector<AppStatRow> apps;
};

struct TypeAppsRow {
    std::uint64_t firstBytes = 0;
    std::uint64_t secondBytes = 0;
    std::uint64_t unused1 = 0;
    std::uint64_t unused2 = 0;
    std::uint32_t id = 0;
    std::deque<AppStatRow> apps;
};

template <typename Row>
struct StatResult {
    std::uint64_t sums[4] = {0, 0, 0, 0};
    std::deque<Row> rows;
    void clear()
    {
        sums[0] = sums[1] = sums[2] = sums[3] = 0;
        rows.clear();
    }
};

using AppsStatistics = StatResult<AppStatRow>;       // appsInRange, queryProtosStatistics
using AppHostsStatistics = StatResult<AppHostsRow>;  // queryAppsStatistics
using HostAppsStatistics = StatResult<HostAppsRow>;  // queryHostsStatistics
using TypeAppsStatistics = StatResult<TypeAppsRow>;  // queryTrafficStatistics
