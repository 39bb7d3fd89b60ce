#pragma once
// The service's eBPF programs: loaded from the object built with the project, attached
// to the cgroup v2 root through links (they leave with the process, also when it dies,
// and sit beside other programs there). New programs and maps join the object; this
// loader attaches every program the object holds by its section.
#include <cstdint>
#include <string>

struct zv_socket_owners;
struct bpf_map;
struct bpf_object_skeleton;

namespace zorvane::libplatform::socket_owners::lnx {

class ebpf_programs_t {
public:
    ebpf_programs_t() = default;
    ~ebpf_programs_t();
    ebpf_programs_t(const ebpf_programs_t&) = delete;
    ebpf_programs_t& operator=(const ebpf_programs_t&) = delete;

    // Loads the programs for the namespace with this cookie and attaches them to the
    // cgroup folder. False with an errno value and a reason; nothing stays attached then.
    bool load(std::uint64_t netns_cookie, const std::string& cgroup_dir, std::uint32_t& error, std::string& why);
    void unload();
    bool loaded() const { return skel != nullptr; }

    int map_fd(const char* name) const;
    // One counter slot summed over the CPUs.
    std::uint64_t counter(std::uint32_t slot) const;

private:
    zv_socket_owners* skel = nullptr;
    int cgroup_fd = -1;
};

// The cgroup v2 mount point from a mountinfo file; empty when there is none.
std::string find_cgroup2_root(const std::string& mountinfo = "/proc/self/mountinfo");

// The cookie of the calling thread's network namespace; 0 when the kernel cannot tell.
std::uint64_t current_netns_cookie();

// Attaches every program of a loaded skeleton to the cgroup folder through links the
// skeleton's destroy releases. False with the name of the program that would not attach.
bool attach_to_cgroup(bpf_object_skeleton* skeleton, int cgroup_fd, std::string& failed);

// One slot of a per-CPU array of counters, summed over the CPUs; 0 when unreadable.
std::uint64_t per_cpu_sum(int map_fd, std::uint32_t slot);

}  // namespace zorvane::libplatform::socket_owners::lnx
