#pragma once
// Where the DNS capture's packets come from: an nftables table of its own that logs
// packets to port 53 as they leave (postrouting, after source NAT) and from port 53 as
// they arrive (prerouting, after reassembly, before the firewall's rules or destination
// NAT act on them) to an nfnetlink_log group, and the socket bound to that group. The
// group's buffer is shared fairly: each sender (a socket's user, or the link a routed
// packet came in by) has a budget of queries, a reply is logged only on a flow whose
// query was and each flow has a budget of reply bytes; what is left out is counted. Only
// those packets leave the kernel, for programs in any cgroup and for traffic routed
// through the host. The table belongs to its netlink socket, so the kernel removes it
// when the log closes or its process dies; and a log rule never holds a packet back,
// so nothing of it can block DNS, read or not.
#include <libplatform/error.h>
#include <libplatform/os/netlink.h>

#include <cstdint>

namespace zorvane::libplatform::device::lnx {

class dns_log_t {
public:
    struct options_t {
        std::uint16_t group = 4251;
        std::uint32_t copy_range = 0xFFFF;  // bytes of each packet copied; 65535 at most
        // The group socket's receive buffer: five seconds of a busy machine's DNS, and a
        // flooding sender's whole share of it (dns_log.cpp) three times over.
        int buffer_bytes = 16 << 20;
    };

    // In the calling thread's network namespace; logs its own failure.
    bool open(const options_t& options, error_t& error);
    void close();
    bool is_open() const { return group_.is_open(); }
    // The group's socket: each datagram holds one logged packet, read without waiting.
    int fd() const { return group_.fd(); }

    // The packets to or from port 53 the table left out since it was made: over their
    // budget, or replies on no logged query's flow. False when unread.
    bool unlogged(std::uint64_t& packets);

    // Whether a packet was logged on its way out (else on its way in).
    static bool outgoing(std::uint8_t hook);

    static constexpr const char* table_name = "zorvane_dns";

private:
    bool bind_group(const options_t& options, error_t& error);
    bool add_table(std::uint16_t group, error_t& error);

    os::netlink_t group_;
    os::netlink_t table_;  // owns the table
    std::uint32_t dump_seq_ = 1000;
};

}  // namespace zorvane::libplatform::device::lnx
