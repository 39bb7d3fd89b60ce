#pragma once
// What moved through the interfaces of the device's namespace, read through rtnetlink:
// a conntrack counter only moves with a packet, and every packet of this host passes
// an interface (loopback too), so while the stamp stays the same the table does too.
#include <libplatform/error.h>
#include <libplatform/os/netlink.h>

#include <cstdint>
#include <vector>

namespace zorvane::libplatform::device::lnx {

class link_traffic_t {
public:
    bool open(error_t& error) { return nl.open(0 /* NETLINK_ROUTE */, error); }
    void close() { nl.close(); }
    // Every link's packet counters (sent, received, dropped) by index; false when the
    // kernel does not tell them.
    bool stamp(std::vector<std::uint64_t>& out);

private:
    os::netlink_t nl;
};

}  // namespace zorvane::libplatform::device::lnx
