#pragma once
// The eBPF backend's source: the programs and the ring their events arrive in.
#include <libplatform/os/bpf_programs.h>

#include <cstdint>
#include <functional>
#include <string>

struct ring_buffer;
struct zv_sock_event;
struct zv_socket_owners;

namespace zorvane::libplatform::socket_owners::lnx {

class ebpf_source_t {
public:
    using on_event_fn = std::function<void(const zv_sock_event&)>;

    ebpf_source_t() = default;
    ~ebpf_source_t();
    ebpf_source_t(const ebpf_source_t&) = delete;
    ebpf_source_t& operator=(const ebpf_source_t&) = delete;

    // For the calling thread's namespace; `cgroup_root` empty: found in mountinfo.
    bool open(const std::string& cgroup_root, on_event_fn on_event, error_t& error);
    void close();
    int fd() const;
    // Hands every event waiting in the ring to the callback.
    void drain();
    // Events the kernel could not write because the ring was full.
    std::uint64_t dropped() const;
    const std::string& cgroup() const { return programs_.cgroup(); }

private:
    static int on_sample(void* ctx, void* data, std::size_t size);

    os::bpf_programs_t<zv_socket_owners> programs_;
    ring_buffer* ring_ = nullptr;
    on_event_fn on_event_;
};

}  // namespace zorvane::libplatform::socket_owners::lnx
