#pragma once
// eBPF programs built with the project (a libbpf skeleton), loaded for the calling
// thread's network namespace and attached to the cgroup v2 root through links: they
// leave with the process, also when it dies, and sit beside other programs there.
// Every program the object holds is attached, by its section (a tracing program to its
// kernel event).
#include <libplatform/error.h>

#include <cstdint>
#include <functional>
#include <string>

struct bpf_object_skeleton;

namespace zorvane::libplatform::os {

// The cgroup v2 mount point from a mountinfo file; empty when there is none.
std::string find_cgroup2_root(const std::string& mountinfo = "/proc/self/mountinfo");

// The cookie of the calling thread's network namespace; 0 when the kernel cannot tell.
std::uint64_t current_netns_cookie();

// One slot of a per-CPU array, summed over the CPUs; 0 when unreadable.
std::uint64_t per_cpu_sum(int map_fd, std::uint32_t slot);

class cgroup_programs_t {
public:
    // A skeleton's own steps, from its generated header.
    struct steps_t {
        // Opens the object; null (errno set) when it cannot.
        std::function<bpf_object_skeleton*()> open;
        // Sets the read-only data before the load.
        std::function<void(std::uint64_t netns_cookie)> configure;
        // Detaches and frees what open made.
        std::function<void()> destroy;
    };

    cgroup_programs_t() = default;
    ~cgroup_programs_t() { unload(); }
    cgroup_programs_t(const cgroup_programs_t&) = delete;
    cgroup_programs_t& operator=(const cgroup_programs_t&) = delete;

    // `cgroup_root` empty: found in mountinfo. False with the failed step (with
    // libbpf's first warning) and its errno; nothing stays attached then.
    bool load(const std::string& cgroup_root, steps_t steps, error_t& error);
    void unload();
    bool loaded() const { return skeleton_ != nullptr; }
    const std::string& cgroup() const { return cgroup_; }

    int map_fd(const char* name) const;

private:
    bpf_object_skeleton* skeleton_ = nullptr;
    std::function<void()> destroy_;
    int cgroup_fd_ = -1;
    std::string cgroup_;
};

// The typed side of a skeleton `S` that bpftool generated (S::open, S::destroy).
template <class S>
class bpf_programs_t {
public:
    using configure_fn = std::function<void(S&, std::uint64_t netns_cookie)>;

    bool load(const std::string& cgroup_root, const configure_fn& configure, error_t& error)
    {
        return programs_.load(cgroup_root,
                              {[this]() -> bpf_object_skeleton* {
                                   skel_ = S::open();
                                   return skel_ ? skel_->skeleton : nullptr;
                               },
                               [this, &configure](std::uint64_t cookie) {
                                   if (configure)
                                       configure(*skel_, cookie);
                               },
                               [this] {
                                   S::destroy(skel_);
                                   skel_ = nullptr;
                               }},
                              error);
    }
    void unload() { programs_.unload(); }
    bool loaded() const { return programs_.loaded(); }
    S* get() const { return skel_; }
    const std::string& cgroup() const { return programs_.cgroup(); }
    int map_fd(const char* name) const { return programs_.map_fd(name); }

private:
    S* skel_ = nullptr;
    cgroup_programs_t programs_;  // after skel_: its destroy step reaches it
};

}  // namespace zorvane::libplatform::os
