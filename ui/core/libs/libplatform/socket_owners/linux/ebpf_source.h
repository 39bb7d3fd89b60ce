#pragma once
// The eBPF backend's source: the programs and the ring their events arrive in.
#include <libplatform/socket_owners/linux/ebpf_programs.h>

#include <cstdint>
#include <functional>
#include <string>

struct ring_buffer;
struct zv_sock_event;

namespace zorvane::libplatform::socket_owners::lnx {

class ebpf_source_t {
public:
    using on_event_fn = std::function<void(const zv_sock_event&)>;

    ebpf_source_t() = default;
    ~ebpf_source_t();
    ebpf_source_t(const ebpf_source_t&) = delete;
    ebpf_source_t& operator=(const ebpf_source_t&) = delete;

    // For the calling thread's namespace; `cgroup_root` empty: found in mountinfo.
    bool open(const std::string& cgroup_root, on_event_fn on_event, std::uint32_t& error, std::string& why);
    void close();
    int fd() const;
    // Hands every event waiting in the ring to the callback.
    void drain();
    // Events the kernel could not write because the ring was full.
    std::uint64_t dropped() const { return programs_.counter(1); }
    const std::string& cgroup() const { return cgroup_; }

private:
    static int on_sample(void* ctx, void* data, std::size_t size);

    ebpf_programs_t programs_;
    ring_buffer* ring_ = nullptr;
    on_event_fn on_event_;
    std::string cgroup_;
};

}  // namespace zorvane::libplatform::socket_owners::lnx
