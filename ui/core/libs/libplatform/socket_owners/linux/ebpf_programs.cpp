/*
 * Loads the eBPF programs for one network namespace, attaches them to the cgroup v2 root and reads
 * their counters. find_cgroup2_root and current_netns_cookie produce the two values load takes,
 * and each has a failure value (an empty path, a zero cookie) that load turns into an error. The
 * skeleton owns programs, maps and links, so destroying it in unload ends everything, whether load
 * failed halfway or the object goes away.
 */
#include <libplatform/socket_owners/linux/ebpf_programs.h>

#include "socket_owners.skel.h"

#include <libplatform/socket_owners/linux/bpf/socket_owners_abi.h>

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#ifndef SO_NETNS_COOKIE
#define SO_NETNS_COOKIE 71
#endif

namespace zorvane::libplatform::socket_owners::lnx {
namespace {

// libbpf's own messages would go to stderr; the first warning is kept so the caller
// can say why a load failed.
thread_local std::string* libbpf_note = nullptr;

// libbpf has one print callback for the whole process, while the note is per thread: a thread not
// inside load has none, and its messages are dropped.
int on_libbpf_print(enum libbpf_print_level level, const char* format, va_list args)
{
    if (level == LIBBPF_DEBUG || !libbpf_note)
        return 0;
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (libbpf_note->empty() && !text.empty())
        *libbpf_note = text;
    return 0;
}

std::string unescape_mount(const std::string& s)
{
    // mountinfo escapes space, tab, newline and backslash as \ooo.
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // "/mnt/a\040b" gives "/mnt/a b": 040 octal is 32, a space. The loop's own step skips the
        // fourth character. A backslash without three octal digits after it is copied as it
        // stands.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string oct = s.substr(i + 1, 3);
            if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(oct, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

}  // namespace

std::string find_cgroup2_root(const std::string& mountinfo)
{
    std::ifstream in(mountinfo);
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super
        const auto dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        // The number of optional fields varies, so the type is found from the separator and not by
        // counting from the left.
        std::istringstream tail(line.substr(dash + 3));
        std::string type;
        tail >> type;
        if (type != "cgroup2")
            continue;
        std::istringstream head(line.substr(0, dash));
        std::string id, parent, dev, root, point;
        head >> id >> parent >> dev >> root >> point;
        // Only the hierarchy's own root: a bind mount of a sub-folder would miss the
        // sockets of every other cgroup.
        if (root != "/")
            continue;
        // Unescaped only after the split, or a space in the path would cut it short. The first
        // match wins.
        return unescape_mount(point);
    }
    return {};
}

std::uint64_t current_netns_cookie()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    std::uint64_t cookie = 0;
    socklen_t len = sizeof cookie;
    // A kernel that does not know the option fails here, and the caller gets 0.
    if (::getsockopt(fd, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &len) != 0)
        cookie = 0;
    ::close(fd);
    return cookie;
}

bool attach_to_cgroup(bpf_object_skeleton* skeleton, int cgroup_fd, std::string& failed)
{
    for (int i = 0; i < skeleton->prog_cnt; ++i) {
        bpf_program* prog = *skeleton->progs[i].prog;
        bpf_link* link = bpf_program__attach_cgroup(prog, cgroup_fd);
        // Links made before the failure stay in the skeleton until the caller destroys it. load
        // reports errno from the failed attach, so nothing added on this path may change it.
        if (!link) {
            failed = bpf_program__name(prog);
            return false;
        }
        *skeleton->progs[i].link = link;
    }
    return true;
}

std::uint64_t per_cpu_sum(int map_fd, std::uint32_t slot)
{
    const int cpus = libbpf_num_possible_cpus();
    if (map_fd < 0 || cpus <= 0)
        return 0;
    // The kernel writes one 8-byte value for each possible CPU, online or not; a buffer sized by
    // the online ones could be overrun.
    std::vector<std::uint64_t> values(static_cast<std::size_t>(cpus));
    if (bpf_map_lookup_elem(map_fd, &slot, values.data()) != 0)
        return 0;
    std::uint64_t sum = 0;
    for (auto v : values)
        sum += v;
    return sum;
}

ebpf_programs_t::~ebpf_programs_t()
{
    unload();
}

bool ebpf_programs_t::load(std::uint64_t netns_cookie, const std::string& cgroup_dir, std::uint32_t& error,
                           std::string& why)
{
    unload();
    std::string note;
    // Points at a local, so both ways out of load must reset it.
    libbpf_note = &note;
    libbpf_set_print(on_libbpf_print);
    // A code of zero or less becomes EINVAL, so a failure never reports 0.
    auto fail = [&](int e, const std::string& what) {
        error = static_cast<std::uint32_t>(e > 0 ? e : EINVAL);
        why = what + " (" + std::strerror(int(error)) + ")" + (note.empty() ? "" : ": " + note);
        libbpf_note = nullptr;
        unload();
        return false;
    };
    if (netns_cookie == 0)
        return fail(EOPNOTSUPP, "the kernel tells no network namespace cookie");
    cgroup_fd = ::open(cgroup_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cgroup_fd < 0)
        return fail(errno, "cgroup v2 root " + cgroup_dir + " cannot be opened");

    skel = zv_socket_owners::open();
    if (!skel)
        return fail(errno, "the programs' object cannot be opened");
    // Read-only data can be set only between open and load; loading freezes it.
    skel->rodata->zv_netns_cookie = netns_cookie;
    if (const int r = zv_socket_owners::load(skel); r != 0)
        return fail(-r, "the programs cannot be loaded");

    std::string failed;
    if (!attach_to_cgroup(skel->skeleton, cgroup_fd, failed))
        return fail(errno, "program " + failed + " cannot be attached to " + cgroup_dir);
    libbpf_note = nullptr;
    return true;
}

void ebpf_programs_t::unload()
{
    if (skel)
        zv_socket_owners::destroy(skel);
    skel = nullptr;
    if (cgroup_fd >= 0)
        ::close(cgroup_fd);
    cgroup_fd = -1;
}

// The descriptor belongs to the skeleton: callers must not close it or use it after unload. The -1
// for an unknown map makes per_cpu_sum return 0.
int ebpf_programs_t::map_fd(const char* name) const
{
    if (!skel)
        return -1;
    bpf_map* map = bpf_object__find_map_by_name(skel->obj, name);
    return map ? bpf_map__fd(map) : -1;
}

std::uint64_t ebpf_programs_t::counter(std::uint32_t slot) const
{
    return per_cpu_sum(map_fd("zv_counters"), slot);
}

}  // namespace zorvane::libplatform::socket_owners::lnx
