/*
 * Reads links and numbered folders under a proc root to tie processes to the sockets they hold.
 * for_each_socket is the core: it walks one process's descriptors and turns each link into an
 * inode, and holds_socket and processes_of are callbacks on it that stop the walk early. Processes
 * come and go during a walk, so what cannot be read is passed over.
 */
#include <libplatform/os/proc_fds.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

namespace zorvane::libplatform::os {

std::string read_link(const std::string& path)
{
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    // readlink cuts a long target silently, so a full buffer counts as unreadable.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf)
        return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string read_exe(std::uint64_t pid, const std::string& proc_root)
{
    return read_link(proc_root + "/" + std::to_string(pid) + "/exe");
}

std::uint64_t socket_inode_of(std::string_view link)
{
    // The shortest match, "socket:[7]", has 10 characters.
    if (link.size() < 10 || link.compare(0, 8, "socket:[") != 0)
        return 0;
    std::uint64_t inode = 0;
    for (std::size_t i = 8; i < link.size() && link[i] >= '0' && link[i] <= '9'; ++i)
        inode = inode * 10 + static_cast<std::uint64_t>(link[i] - '0');
    return inode;
}

std::vector<std::uint64_t> list_pids(const std::string& proc_root)
{
    std::vector<std::uint64_t> pids;
    DIR* proc = ::opendir(proc_root.c_str());
    if (!proc)
        return pids;
    while (const dirent* d = ::readdir(proc)) {
        char* end = nullptr;
        const unsigned long long pid = std::strtoull(d->d_name, &end, 10);
        // Only a name that is a number to its end counts: "self" and "12a" are dropped, and so is
        // 0.
        if (end && !*end && pid != 0)
            pids.push_back(pid);
    }
    ::closedir(proc);
    return pids;
}

bool for_each_socket(std::uint64_t pid, const std::function<bool(std::uint64_t inode, int fd)>& on_inode,
                     const std::string& proc_root)
{
    const std::string dir = proc_root + "/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(dir.c_str());
    if (!fds)
        return false;
    char link[64];
    while (const dirent* f = ::readdir(fds)) {
        if (f->d_name[0] == '.')
            continue;
        // No terminator is needed, as the length goes along. Long file paths are cut, but a socket
        // link with a 20-digit inode takes only 29 bytes.
        const ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, link, sizeof link - 1);
        if (n <= 0)
            continue;
        const std::uint64_t inode = socket_inode_of(std::string_view(link, static_cast<std::size_t>(n)));
        if (inode && !on_inode(inode, std::atoi(f->d_name)))
            break;
    }
    ::closedir(fds);
    return true;
}

bool holds_socket(std::uint64_t pid, std::uint64_t inode, const std::string& proc_root)
{
    bool found = false;
    // The callback returns false on the match, which ends the walk. An unreadable folder leaves
    // found false too.
    for_each_socket(
        pid, [&](std::uint64_t i, int) { return !(found = i == inode); }, proc_root);
    return found;
}

std::unordered_map<std::uint64_t, std::uint64_t> processes_of(const std::vector<std::uint64_t>& inodes,
                                                              const std::string& proc_root)
{
    std::unordered_map<std::uint64_t, std::uint64_t> found;
    // The set drops duplicates, so its size is the number of inodes still to find.
    std::set<std::uint64_t> wanted(inodes.begin(), inodes.end());
    wanted.erase(0);
    if (wanted.empty())
        return found;
    DIR* proc = ::opendir(proc_root.c_str());
    if (!proc)
        return found;
    while (!wanted.empty()) {
        const dirent* d = ::readdir(proc);
        if (!d)
            break;
        char* end = nullptr;
        const unsigned long long pid = std::strtoull(d->d_name, &end, 10);
        if (!end || *end || pid == 0)
            continue;
        for_each_socket(
            pid,
            [&](std::uint64_t inode, int) {
                if (auto w = wanted.find(inode); w != wanted.end()) {
                    found.emplace(inode, pid);
                    // An inode shared by several processes stays with the first one listed. When
                    // the set runs empty, both the descriptor walk and the process loop end.
                    wanted.erase(w);
                }
                return !wanted.empty();
            },
            proc_root);
    }
    ::closedir(proc);
    return found;
}

}  // namespace zorvane::libplatform::os
