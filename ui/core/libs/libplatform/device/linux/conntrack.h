#pragma once
// Conntrack over netlink: a dump of the live table and the kernel's destroy events,
// which carry the final counters of a dropped entry.
#include <libplatform/device/linux/flow_table.h>
#include <libplatform/device/linux/link_traffic.h>
#include <libplatform/os/netlink.h>

#include <cstdint>
#include <vector>

struct nfct_handle;

namespace zorvane::libplatform::device::lnx {

class conntrack_t {
public:
    conntrack_t() = default;
    ~conntrack_t();
    conntrack_t(const conntrack_t&) = delete;
    conntrack_t& operator=(const conntrack_t&) = delete;

    bool open(std::uint32_t& error);
    void close();
    // Destroy events first, then a dump; false with an errno value when the dump failed
    // (the table keeps what it had). While no packet has moved through the namespace's
    // links since the last dump, no counter has either: the dump is left out as long as
    // the last one was whole, no event was lost since, no entry it showed has reached
    // its time-out (the dump ends such flows at once) and it is less than
    // `quiet_dump_ms` old.
    bool pull(flow_table_t& table, const flow_table_t::is_local_fn& is_local, std::uint32_t& error);
    // Dumps made so far.
    std::uint64_t dumps() const { return dumps_; }

    static constexpr std::uint64_t quiet_dump_ms = 10'000;

private:
    // False when events were lost.
    bool drain_events(flow_table_t& table, const flow_table_t::is_local_fn& is_local);
    bool dump(flow_table_t& table, const flow_table_t::is_local_fn& is_local, bool& interrupted,
              std::uint32_t& error);

    os::netlink_t dump_;
    nfct_handle* events_ = nullptr;
    std::uint64_t dumps_ = 0;
    bool last_whole_ = false;  // the last dump was whole and no event was lost since
    std::uint32_t soonest_timeout_s_ = 0;  // of the last dump's entries, seconds left
    std::uint64_t last_dump_ms_ = 0;
    link_traffic_t traffic_;
    std::vector<std::uint64_t> traffic_stamp_;  // read before the last dump
    bool traffic_known_ = false;
};

// Whether this kernel has conntrack for the calling thread's namespace.
bool conntrack_available();

}  // namespace zorvane::libplatform::device::lnx
