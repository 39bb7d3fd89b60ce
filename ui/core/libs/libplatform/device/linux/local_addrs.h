#pragma once
// The addresses of this host's interfaces in the device's namespace, read through
// rtnetlink; they tell which end of a conntrack entry is local.
#include <libplatform/os/fd.h>
#include <libplatform/os/netlink.h>
#include <libplatform/device/records.h>

#include <cstdint>
#include <set>

namespace zorvane::libplatform::device::lnx {

class local_addrs_t {
public:
    bool open(std::uint32_t& error);
    void close();
    // Reads the addresses again when the kernel told of a change since the last read
    // (or could not tell); `changed` says whether they were read.
    bool refresh(std::uint32_t& error, bool* changed = nullptr);
    bool is_local(int l3, const address_t& a) const;

private:
    os::netlink_t nl;
    os::fd_t changes_;  // address notifications
    bool known_ = false;
    std::set<address_t> _v4, v6_;
};

}  // namespace zorvane::libplatform::device::lnx
