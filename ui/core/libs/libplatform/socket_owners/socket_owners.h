#pragma once
// New sockets with their owner, reported as their connections start: the process
// that made the connection (or, for an accepted one, the listening process) and its
// executable, taken while the process still runs. The device's flow table takes its
// owners from here; its look-up at pull time is only the last resort.
#include <libplatform/error.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libplatform::socket_owners {

using address_t = std::array<std::uint8_t, 16>;

enum class backend_t {
    none,       // not started
    ebpf,       // programs on the cgroup v2 root
    conntrack,  // conntrack NEW events, sock_diag and the process events connector
};

const char* backend_name(backend_t b);

// One socket as its connection started. Addresses in network order (IPv4 in the
// first four bytes, the rest zero; IPv4-mapped IPv6 ends are reported as IPv4),
// ports in host order.
struct socket_owner_t {
    int l3 = 0;  // AF_INET or AF_INET6
    std::uint8_t l4 = 0;
    address_t local{}, remote{};
    std::uint16_t local_port = 0, remote_port = 0;
    bool inbound = false;  // an accepted connection: the owner is the listener's
    // 0: the connection's start alone, its owner not known (eBPF: a listener bound
    // before the programs came); the flow's owner is looked up when it is read.
    std::uint64_t pid = 0;
    std::string path;  // the executable; empty when it could not be read
};

// A TCP connection's payload counters as its socket keeps them, by its ends as in
// socket_owner_t. What the application sent counts once the peer acknowledged it.
struct socket_counts_t {
    int l3 = 0;
    std::uint8_t l4 = 0;
    address_t local{}, remote{};
    std::uint16_t local_port = 0, remote_port = 0;
    std::uint64_t sent = 0, received = 0;
    bool closed = false;  // these are its last counters: the connection is over
};

struct options_t {
    // "auto" (eBPF where it loads, else conntrack), "ebpf" or "conntrack".
    std::string backend = "auto";
    // The cgroup v2 root; empty: found in /proc/self/mountinfo.
    std::string cgroup_root;
    // The network namespace (a namespace file) where process events are subscribed;
    // the kernel sends them only into its initial one. Empty: the calling thread's,
    // else the process's.
    std::string process_events_netns;
    // Reports kept between two takes; more are dropped and counted.
    std::size_t queue_max = 65536;
    // eBPF: the event ring's bytes (a power of two, at least a page); 0: as built.
    std::size_t ebpf_ring_bytes = 0;
    // eBPF: the bytes waiting in the ring that wake its reader; 0: a quarter of the ring.
    // Below that the reports wait for the next take().
    std::size_t ebpf_wake_bytes = 0;
    // eBPF: false keeps a TCP connection's owner from its connect call to its SYN in a
    // map, as on kernels whose sock_ops programs cannot read the process.
    bool ebpf_owner_in_sockops = true;
    // Whether TCP connections are counted by their sockets (the eBPF programs, or on the
    // fallback their counters from sock_diag).
    bool ebpf_count_tcp = true;
    // eBPF: whether owners carry the program they ran as they connected (read where the
    // kernel lets the programs read the current task), with program starts reported.
    bool ebpf_exe_ids = true;
};

struct counters_t {
    std::uint64_t reported = 0;    // reports handed out by take()
    std::uint64_t dropped = 0;     // lost: the queue or the kernel's ring was full
    std::uint64_t unresolved = 0;  // fallback: a new connection whose socket or process was not found
};

class socket_owners_t {
public:
    virtual ~socket_owners_t() = default;
    // Watches the network namespace of the calling thread. False with the errno in
    // `error` when no backend could start; why is logged once.
    virtual bool start(error_t& error) = 0;
    virtual void stop() = 0;
    virtual backend_t backend() const = 0;
    // Moves the reports made since the last call to the end of `out`. Never waits for
    // the kernel: the pull calls it.
    virtual void take(std::vector<socket_owner_t>& out) = 0;
    virtual counters_t counters() const = 0;
    // Whether read_counts() counts TCP connections (eBPF where its programs can; the
    // fallback where sock_diag tells the sockets' counters and their closes).
    virtual bool counts_tcp() const = 0;
    // Appends every open counted connection's counters now, then the last counters of
    // those that closed since the last call (a connection may show in both). False with
    // the errno in `error` when they cannot be read.
    virtual bool read_counts(std::vector<socket_counts_t>& out, error_t& error) = 0;
    // The next read_counts() is the last before stop(): it may wait, briefly, for the
    // last counters of connections that just ended and that the kernel has yet to tell.
    virtual void stopping() {}
};

std::unique_ptr<socket_owners_t> make_linux_socket_owners(const options_t& options = {});

}  // namespace zorvane::libplatform::socket_owners
