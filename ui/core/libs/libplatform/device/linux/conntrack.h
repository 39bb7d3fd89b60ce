#pragma once
// Conntrack over netlink: a dump of the live table and the kernel's destroy events,
// which carry the final counters of a dropped entry.
#include <libplatform/device/linux/flow_table.h>
#include <libplatform/os/netlink.h>

#include <cstdint>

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
    // (the table keeps what it had).
    bool pull(flow_table_t& table, const flow_table_t::is_local_fn& is_local, std::uint32_t& error);

private:
    void drain_events(flow_table_t& table, const flow_table_t::is_local_fn& is_local);
    bool dump(flow_table_t& table, const flow_table_t::is_local_fn& is_local, bool& interrupted,
              std::uint32_t& error);

    os::netlink_t dump_;
    nfct_handle* events_ = nullptr;
};

// Whether this kernel has conntrack for the calling thread's namespace.
bool conntrack_available();

}  // namespace zorvane::libplatform::device::lnx
