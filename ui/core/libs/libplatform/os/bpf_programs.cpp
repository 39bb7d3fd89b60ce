#include <libplatform/os/bpf_programs.h>

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <malloc.h>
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

namespace zorvane::libplatform::os {
namespace {

// libbpf's own messages would go to stderr; the first warning is kept so the caller
// can say why a load failed.
thread_local std::string* libbpf_note = nullptr;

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

bool attach_to_cgroup(bpf_object_skeleton* skeleton, int cgroup_fd, std::string& failed)
{
    for (int i = 0; i < skeleton->prog_cnt; ++i) {
        bpf_program* prog = *skeleton->progs[i].prog;
        // Left out of the load where this kernel lacks what it needs.
        if (!bpf_program__autoload(prog))
            continue;
        // A tracing program beside them follows processes, not a cgroup.
        bpf_link* link = bpf_program__type(prog) == BPF_PROG_TYPE_TRACING ? bpf_program__attach(prog)
                                                                          : bpf_program__attach_cgroup(prog, cgroup_fd);
        if (!link) {
            failed = bpf_program__name(prog);
            return false;
        }
        // The skeleton's destroy releases the link.
        *skeleton->progs[i].link = link;
    }
    return true;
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
    if (::getsockopt(fd, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &len) != 0)
        cookie = 0;
    ::close(fd);
    return cookie;
}

std::uint64_t per_cpu_sum(int map_fd, std::uint32_t slot)
{
    const int cpus = libbpf_num_possible_cpus();
    if (map_fd < 0 || cpus <= 0)
        return 0;
    std::vector<std::uint64_t> values(static_cast<std::size_t>(cpus));
    if (bpf_map_lookup_elem(map_fd, &slot, values.data()) != 0)
        return 0;
    std::uint64_t sum = 0;
    for (auto v : values)
        sum += v;
    return sum;
}

bool cgroup_programs_t::load(const std::string& cgroup_root, steps_t steps, error_t& error)
{
    unload();
    std::string note;
    libbpf_note = &note;
    libbpf_set_print(on_libbpf_print);
    auto fail = [&](int e, const std::string& what) {
        error = {note.empty() ? what : what + ": " + note, e > 0 ? e : EINVAL};
        libbpf_note = nullptr;
        unload();
        return false;
    };
    cgroup_ = cgroup_root.empty() ? find_cgroup2_root() : cgroup_root;
    if (cgroup_.empty())
        return fail(ENOENT, "no cgroup v2 hierarchy is mounted");
    const std::uint64_t cookie = current_netns_cookie();
    if (cookie == 0)
        return fail(EOPNOTSUPP, "the kernel tells no network namespace cookie");
    cgroup_fd_ = ::open(cgroup_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cgroup_fd_ < 0)
        return fail(errno, "cgroup v2 root " + cgroup_ + " cannot be opened");

    destroy_ = std::move(steps.destroy);
    skeleton_ = steps.open();
    if (!skeleton_)
        return fail(errno, "the programs' object cannot be opened");
    if (steps.configure)
        steps.configure(cookie);
    if (const int r = bpf_object__load_skeleton(skeleton_); r != 0)
        return fail(-r, "the programs cannot be loaded");
    std::string failed;
    if (!attach_to_cgroup(skeleton_, cgroup_fd_, failed))
        return fail(errno, "program " + failed + " cannot be attached to " + cgroup_);
    libbpf_note = nullptr;
    // Relocating against the kernel's BTF parses all of it (megabytes) on the heap and
    // frees it again: handed back now, it is not resident for the service's lifetime.
    ::malloc_trim(0);
    return true;
}

void cgroup_programs_t::unload()
{
    // The skeleton's destroy detaches its links and frees the object; a failed open
    // leaves nothing of it to free.
    if (skeleton_ && destroy_)
        destroy_();
    skeleton_ = nullptr;
    destroy_ = nullptr;
    if (cgroup_fd_ >= 0)
        ::close(cgroup_fd_);
    cgroup_fd_ = -1;
}

int cgroup_programs_t::map_fd(const char* name) const
{
    if (!skeleton_ || !skeleton_->obj || !*skeleton_->obj)
        return -1;
    bpf_map* map = bpf_object__find_map_by_name(*skeleton_->obj, name);
    return map ? bpf_map__fd(map) : -1;
}

}  // namespace zorvane::libplatform::os
