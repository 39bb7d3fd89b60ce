#pragma once
// The eBPF backend's source: the programs and the ring their events arrive in.
#include <libplatform/os/bpf_programs.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ring_buffer;
struct zv_exec_event;
struct zv_sock_event;
struct zv_socket_owners;
struct zv_tcp_counts;
struct zv_tcp_slot;

namespace zorvane::libplatform::socket_owners::lnx {

class ebpf_source_t {
public:
    using on_event_fn = std::function<void(const zv_sock_event&)>;
    // A counted TCP connection's last counters, as it closed.
    using on_close_fn = std::function<void(const zv_tcp_counts&)>;
    // A program started in the watched namespace: pid, executable, its file name.
    using on_exec_fn = std::function<void(const zv_exec_event&)>;

    ebpf_source_t() = default;
    ~ebpf_source_t();
    ebpf_source_t(const ebpf_source_t&) = delete;
    ebpf_source_t& operator=(const ebpf_source_t&) = delete;

    struct settings_t {
        std::string cgroup_root;     // empty: found in mountinfo
        std::size_t ring_bytes = 0;  // a power of two, at least a page; 0: as built
        std::size_t wake_bytes = 0;  // waiting bytes that wake the reader; 0: a quarter of the ring
        // Whether sock_ops names a TCP connection's owner where the kernel lets it read
        // the process; false: from the connect hook through a map, as where it cannot.
        bool owner_in_sockops = true;
        // Whether TCP connections are counted by their sockets.
        bool count_tcp = true;
        // Whether owners carry their executable and program starts are reported.
        bool exe_ids = true;
    };
    // For the calling thread's namespace.
    bool open(const settings_t& settings, on_event_fn on_event, on_close_fn on_close, on_exec_fn on_exec,
              error_t& error);
    void close();
    int fd() const;
    // Hands every event waiting in the ring to the callback.
    void drain();
    // Events the kernel could not write because the ring was full.
    std::uint64_t dropped() const;
    // Counted connections' last counters the ring had no room for.
    std::uint64_t closes_dropped() const;
    const std::string& cgroup() const { return programs_.cgroup(); }
    // Whether sock_ops names the owners of outgoing TCP connections.
    bool owner_in_sockops() const { return owner_in_sockops_; }
    // Whether TCP connections are counted; why not, where they are not.
    bool counts_tcp() const { return slots_ != nullptr; }
    const std::string& why_not_counted() const { return why_not_counted_; }
    // Whether owners carry their executable; why not, where they do not.
    bool exe_ids() const { return exe_ids_; }
    const std::string& why_no_exe_ids() const { return why_no_exe_ids_; }
    // Every counted connection's counters now, one record each (kind 0), appended to
    // `out`: read in place from the slots, with no system call.
    void read_counts(std::vector<zv_tcp_counts>& out) const;

private:
    static int on_sample(void* ctx, void* data, std::size_t size);
    bool load(const settings_t& settings, bool count_tcp, bool exe_ids, error_t& error);

    os::bpf_programs_t<zv_socket_owners> programs_;
    ring_buffer* ring_ = nullptr;
    on_event_fn on_event_;
    on_close_fn on_close_;
    on_exec_fn on_exec_;
    bool owner_in_sockops_ = false;
    bool exe_ids_ = false;
    std::string why_no_exe_ids_;
    // The counter slots as mapped; null when connections are not counted.
    const zv_tcp_slot* slots_ = nullptr;
    std::string why_not_counted_;
};

}  // namespace zorvane::libplatform::socket_owners::lnx
