#pragma once
// The callout device: answers the two read requests in the driver's byte format
// (see records.h). The Linux backend reads conntrack, socket owners and captured DNS
// replies; the fake answers what a test scripted.
#include <libplatform/device/records.h>
#include <libplatform/error.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libplatform::device {

inline constexpr std::uint32_t ioctl_get_flows = 0x126002;
inline constexpr std::uint32_t ioctl_get_dns_packets = 0x126006;

class device_t {
public:
    virtual ~device_t() = default;

    // Opens the device for this process alone. False with the errno in `error` when it
    // cannot be opened (already open elsewhere: EBUSY).
    virtual bool open(error_t& error) = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;

    // One read request. Writes whole records or items into `out` (at most `size`
    // bytes) and their byte count into `returned`. False with the errno in `error`
    // when the request failed; nothing is delivered then.
    virtual bool control(std::uint32_t code, std::uint8_t* out, std::uint32_t size, std::uint32_t& returned,
                         error_t& error) = 0;
    // The flow reads that follow are the last before close(): the first may wait,
    // briefly, for what the kernel has yet to tell of connections that just ended.
    virtual void stopping() {}
};

// A connection's counters as the records of a stopped device last carried them and
// the service stored them, by the connection's two ends as the records name them.
struct start_count_t {
    std::uint8_t l4 = 0;
    std::uint16_t family = 0;  // family_ipv4 or family_ipv6
    address_t local{}, remote{};
    std::uint16_t local_port = 0, remote_port = 0;
    source_counts_t counts;
};

struct linux_options_t {
    // Lock file and saved settings live here.
    std::string runtime_dir = "/run/zorvane";
    // Captured DNS messages kept between two reads; more are dropped until the next read.
    std::size_t dns_queue_max = 4096;
    // The nfnetlink_log group DNS packets are logged to (one per network namespace).
    std::uint16_t dns_log_group = 4251;
    // Where the servers whose DNS replies name addresses are read: systemd-resolved's
    // (unless false) and this resolver file's.
    bool dns_resolvers_from_resolved = true;
    std::string dns_resolv_conf = "/etc/resolv.conf";
    // Where socket owners come from as connections start: "auto" (eBPF where it loads,
    // else conntrack events), "ebpf", "conntrack", or "off" (the look-up at pull time only).
    std::string socket_owners = "auto";
    // Owner reports kept between two reads; more are dropped and counted in the log.
    std::size_t owner_queue_max = 65536;
    // With the eBPF socket owners, new flows are taken from their reports and conntrack's
    // events are not subscribed; false keeps the events. With any other backend the
    // events stay.
    bool flows_from_owners = true;
    // With the eBPF socket owners on a kernel with BTF, a TCP flow's counters and end
    // come from its socket after its first read; false reads them from conntrack.
    bool tcp_counts_from_sockets = true;
    // Where process events are subscribed when the device runs outside the initial
    // network namespace (a namespace file); empty: the device's own, else the process's.
    std::string process_events_netns;
    // Asked once, at the first read of conntrack: the connections a stopped device
    // had counted. One that is still open counts on from there, not from its counters
    // at that read, so what moved after that device's last stored record counts once.
    std::function<std::vector<start_count_t>()> start_counts;
};

// The Linux backend. Its sockets belong to the network namespace of the thread that
// calls open().
std::unique_ptr<device_t> make_linux_device(const linux_options_t& options = {});

}  // namespace zorvane::libplatform::device
