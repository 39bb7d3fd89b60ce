#pragma once
// The addresses of this host's interfaces in the calling thread's namespace, read
// through rtnetlink and again only when the kernel tells of a change; they tell which
// end of a connection is local.
#include <libplatform/error.h>
#include <libplatform/os/fd.h>
#include <libplatform/os/netlink.h>

#include <array>
#include <cstdint>
#include <set>

namespace zorvane::libplatform::os {

class local_addrs_t {
public:
    using address_t = std::array<std::uint8_t, 16>;

    bool open(error_t& error);
    void close();
    // Readable when the kernel told of a change (-1 without notifications): a caller
    // that waits on it calls refresh() only then.
    int fd() const { return changes_.get(); }
    // Reads the addresses again when the kernel told of a change since the last read
    // (or could not tell); `changed` says whether they were read.
    bool refresh(error_t& error, bool* changed = nullptr);
    // IPv4 in the first four bytes, the rest zero.
    bool is_local(int l3, const address_t& a) const;

private:
    netlink_t nl;
    fd_t changes_;  // address notifications
    bool known_ = false;
    std::set<address_t> _v4, v6_;
};

}  // namespace zorvane::libplatform::os
