#include <libplatform/socket_owners/linux/proc_cache.h>

#include <libcore/time/clock.h>
#include <libplatform/os/proc_events.h>
#include <libplatform/os/netlink.h>
#include <libplatform/os/proc_fds.h>

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace zorvane::libplatform::socket_owners::lnx {
namespace {

std::uint32_t uid_of(std::uint64_t pid)
{
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0)
        return UINT32_MAX;
    return st.st_uid;
}

}  // namespace

std::string read_exe(std::uint64_t pid) { return os::read_exe(pid); }

bool proc_cache_t::read_identified(std::uint64_t pid, std::string& exe, file_id_t& id)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    struct stat before {
    }, after{};
    // The file before and after its name: a process that ran another program between
    // the two reads is not named by either.
    if (::stat(link.c_str(), &before) != 0)
        return false;
    exe = os::read_link(link);
    if (exe.empty() || ::stat(link.c_str(), &after) != 0 || before.st_ino != after.st_ino ||
        before.st_dev != after.st_dev)
        return false;
    // A file removed or replaced since the program started is still the one it ran.
    constexpr std::string_view deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.ends_with(deleted))
        exe.resize(exe.size() - deleted.size());
    id.ino = after.st_ino;
    id.dev = (::major(after.st_dev) << 20) | ::minor(after.st_dev);
    return true;
}

void proc_cache_t::name_file(const file_id_t& id, const std::string& exe)
{
    if (id.ino == 0 || exe.empty())
        return;
    if (files_.size() >= max_files && files_.count(id) == 0)
        files_.clear();  // rebuilt from the programs that run on
    files_[id] = exe;
}

std::string proc_cache_t::exe_at(std::uint64_t pid, std::uint64_t ino, std::uint32_t dev)
{
    if (ino == 0)
        return exe_of(pid);
    const file_id_t want{ino, dev};
    auto it = procs.find(pid);
    if (it != procs.end() && !it->second.exe.empty() && it->second.ino == ino && it->second.dev == dev)
        return it->second.exe;
    std::string exe;
    file_id_t id;
    if (read_identified(pid, exe, id)) {
        name_file(id, exe);
        proc_t& p = add(pid, &exe);
        p.ino = id.ino;
        p.dev = id.dev;
        if (id == want)
            return exe;
    }
    // Ended, or running another program since: the name that file had.
    auto f = files_.find(want);
    return f != files_.end() ? f->second : std::string();
}

void proc_cache_t::on_exec(std::uint64_t pid, std::uint64_t ino, std::uint32_t dev, const std::string& started_as)
{
    std::string exe;
    file_id_t id;
    if (read_identified(pid, exe, id) && (ino == 0 || (id.ino == ino && id.dev == dev))) {
        name_file(id, exe);
        proc_t& p = add(pid, &exe);
        p.ino = id.ino;
        p.dev = id.dev;
        return;
    }
    // Gone already (or running yet another program): the name it was started by, when
    // that names the file wherever the process stood.
    if (ino == 0 || started_as.empty() || started_as[0] != '/')
        return;
    const file_id_t started{ino, dev};
    name_file(started, started_as);
    proc_t& p = add(pid, &started_as);
    p.ino = ino;
    p.dev = dev;
}

proc_cache_t::~proc_cache_t() { close(); }

bool proc_cache_t::open(error_t& error)
{
    close();
    scan_all();
    // The device may run in another namespace than the process (tests do): then the
    // process's own namespace, or the first process's, is tried.
    error_t first;
    for (const char* ns :
         {events_netns.empty() ? nullptr : events_netns.c_str(), "/proc/self/ns/net", "/proc/1/ns/net"}) {
        fd_ = os::proc_events_socket(ns, error);
        if (fd_ >= 0)
            break;
        if (!first.code)
            first = error;
    }
    // The first refusal says why (in another namespace than the initial one the kernel
    // refuses the subscription); the later ones only that the way round failed too.
    if (fd_ < 0) {
        error = first;
        return false;
    }
    error = {};
    int size = 4 << 20;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return true;
}

void proc_cache_t::scan()
{
    close();
    scan_all();
}

void proc_cache_t::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

proc_cache_t::proc_t& proc_cache_t::add(std::uint64_t pid, const std::string* exe, const std::uint32_t* uid)
{
    auto [it, fresh] = procs.try_emplace(pid);
    proc_t& p = it->second;
    if (!fresh) {
        recent_.erase(p.recent);
        p.ended_ms = 0;
    }
    recent_.push_front(pid);
    p.recent = recent_.begin();
    p.exe = exe ? *exe : read_exe(pid);
    p.ino = 0;
    p.dev = 0;
    p.uid = uid ? *uid : uid_of(pid);
    if (procs.size() > max_processes)
        prune();
    return p;
}

void proc_cache_t::touch(std::uint64_t pid)
{
    auto it = procs.find(pid);
    if (it == procs.end())
        return;
    recent_.erase(it->second.recent);
    recent_.push_front(pid);
    it->second.recent = recent_.begin();
}

void proc_cache_t::ended(std::uint64_t pid)
{
    auto it = procs.find(pid);
    if (it != procs.end())
        it->second.ended_ms = std::max<std::uint64_t>(libcore::clock::mono_ms(), 1);
}

void proc_cache_t::prune()
{
    const std::uint64_t now = libcore::clock::mono_ms();
    // Ended processes past their time go first, then the least recently active.
    for (auto it = procs.begin(); it != procs.end();) {
        if (it->second.ended_ms && now - it->second.ended_ms >= ended_keep_ms) {
            recent_.erase(it->second.recent);
            it = procs.erase(it);
        } else {
            ++it;
        }
    }
    while (procs.size() > max_processes && !recent_.empty()) {
        procs.erase(recent_.back());
        recent_.pop_back();
    }
    for (auto it = inodes_.begin(); it != inodes_.end();) {
        if (procs.count(it->second.pid) == 0)
            it = inodes_.erase(it);
        else
            ++it;
    }
}

void proc_cache_t::on_events()
{
    if (fd_ < 0)
        return;
    // Every process of the machine starts and ends here: the buffer is not made afresh
    // (and cleared) for each wake-up.
    constexpr std::size_t buf_size = std::size_t{64} * 1024;
    if (!events_buf_)
        events_buf_ = std::make_unique_for_overwrite<char[]>(buf_size);
    char* const buf = events_buf_.get();
    bool any_exit = false;
    for (;;) {
        const ssize_t n = ::recv(fd_, buf, buf_size, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {
                // Events were lost: what is cached may be old; misses read /proc again.
                ++lost_;
                continue;
            }
            break;
        }
        auto left = static_cast<std::uint32_t>(n);
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buf); os::nlmsg_ok(h, left); h = os::nlmsg_next(h, left)) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event)))
                continue;
            const auto* cn = static_cast<const cn_msg*>(NLMSG_DATA(h));
            if (cn->id.idx != CN_IDX_PROC || cn->id.val != CN_VAL_PROC)
                continue;
            proc_event ev;
            std::memcpy(&ev, cn->data, sizeof ev);
            switch (ev.what) {
            case proc_event::PROC_EVENT_FORK:
                if (ev.event_data.fork.child_pid == ev.event_data.fork.child_tgid) {
                    // A new process runs its parent's program, as its user, until it execs.
                    auto parent = procs.find(static_cast<std::uint64_t>(ev.event_data.fork.parent_tgid));
                    const bool known = parent != procs.end() && parent->second.uid != UINT32_MAX;
                    const std::string exe = known ? parent->second.exe : std::string();
                    const std::uint32_t uid = known ? parent->second.uid : 0;
                    const std::uint64_t ino = known ? parent->second.ino : 0;
                    const std::uint32_t dev = known ? parent->second.dev : 0;
                    proc_t& child = add(static_cast<std::uint64_t>(ev.event_data.fork.child_tgid),
                                        exe.empty() ? nullptr : &exe, exe.empty() ? nullptr : &uid);
                    if (!exe.empty()) {
                        child.ino = ino;
                        child.dev = dev;
                    }
                }
                break;
            case proc_event::PROC_EVENT_EXEC:
                add(static_cast<std::uint64_t>(ev.event_data.exec.process_tgid), nullptr);
                break;
            case proc_event::PROC_EVENT_EXIT:
                if (ev.event_data.exit.process_pid == ev.event_data.exit.process_tgid) {
                    ended(static_cast<std::uint64_t>(ev.event_data.exit.process_tgid));
                    any_exit = true;
                }
                break;
            default:
                break;
            }
        }
    }
    if (any_exit && procs.size() > max_processes / 2)
        prune();
}

std::string proc_cache_t::exe_of(std::uint64_t pid)
{
    auto it = procs.find(pid);
    // Without process events a name read earlier may be the parent's, read between
    // its fork and the child's exec: a running process is read again.
    if (it != procs.end() && !it->second.exe.empty() && fd_ < 0) {
        std::string exe;
        file_id_t id;
        if (read_identified(pid, exe, id)) {
            if (exe != it->second.exe || id.ino != it->second.ino) {
                proc_t& p = add(pid, &exe);
                p.ino = id.ino;
                p.dev = id.dev;
            }
            return exe;
        }
    }
    if (it != procs.end() && !it->second.exe.empty())
        return it->second.exe;
    std::string exe = read_exe(pid);
    if (!exe.empty())
        add(pid, &exe);
    return exe;
}

bool proc_cache_t::holds_at(std::uint64_t pid, int fd, std::uint64_t inode)
{
    return os::socket_inode_of(os::read_link("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd))) == inode;
}

void proc_cache_t::name_holder(std::uint64_t pid)
{
    auto it = procs.find(pid);
    if (it == procs.end())
        return;
    std::string exe;
    file_id_t id;
    if (read_identified(pid, exe, id)) {
        name_file(id, exe);
        it->second.exe = std::move(exe);
        it->second.ino = id.ino;
        it->second.dev = id.dev;
    } else if (fd_ < 0) {
        // Gone already: a name read before may be from before its exec (a child read
        // between its fork and its exec), and no event tells which.
        it->second.exe.clear();
        it->second.ino = 0;
        it->second.dev = 0;
    }
}

bool proc_cache_t::at_last_fd(std::uint64_t pid, std::uint64_t wanted)
{
    auto last = last_fd.find(pid);
    if (last == last_fd.end())
        return false;
    if (!holds_at(pid, last->second, wanted))
        return false;
    if (inodes_.size() < max_inodes || inodes_.count(wanted))
        inodes_[wanted] = holder_t{pid, last->second};
    name_holder(pid);
    return true;
}

bool proc_cache_t::scan_fds(std::uint64_t pid, std::uint64_t wanted)
{
    bool found = false, any = false;
    ++folders_read_;
    const bool read = os::for_each_socket(pid, [&](std::uint64_t inode, int fd) {
        any = true;
        if (inodes_.size() < max_inodes || inodes_.count(inode))
            inodes_[inode] = holder_t{pid, fd};
        if (inode == wanted) {
            found = true;
            last_fd[pid] = fd;
        }
        return true;
    });
    if (!read && errno == ENOENT)
        ended(pid);  // its exit event was lost
    // The program it runs while it holds these sockets: the name its connections get,
    // also once it has ended.
    if (any)
        name_holder(pid);
    return found;
}

void proc_cache_t::scan_all()
{
    for (const std::uint64_t pid : os::list_pids()) {
        std::string exe;
        file_id_t id;
        if (read_identified(pid, exe, id)) {
            name_file(id, exe);
            proc_t& p = add(pid, &exe);
            p.ino = id.ino;
            p.dev = id.dev;
        } else {
            add(pid, nullptr);
        }
    }
}

std::uint64_t proc_cache_t::pid_of_inode(std::uint64_t inode, std::uint32_t uid,
                                         const std::function<bool()>& still_open)
{
    if (inode == 0)
        return 0;
    auto known = inodes_.find(inode);
    if (known != inodes_.end()) {
        const holder_t h = known->second;
        auto p = procs.find(h.pid);
        if (p != procs.end() && p->second.ended_ms == 0 && holds_at(h.pid, h.fd, inode)) {
            name_holder(h.pid);
            touch(h.pid);
            return h.pid;
        }
        // Seen in a holder's folder and closed since: that holder is the owner, also
        // when it has ended meanwhile (a process that opened its sockets, sent on
        // each and exited before the later ones were looked for).
        const bool named = p != procs.end() && still_open && !still_open();
        inodes_.erase(known);
        if (named)
            return h.pid;
    }
    auto owns = [&](std::uint64_t pid) {
        touch(pid);
        // The latest owners are tried first next time: a program that made one
        // connection will likely make the next.
        auto o = std::find(owners_.begin(), owners_.end(), pid);
        if (o != owners_.end())
            owners_.erase(o);
        owners_.insert(owners_.begin(), pid);
        if (owners_.size() > recent_owners) {
            last_fd.erase(owners_.back());
            owners_.pop_back();
        }
        return true;
    };
    // Asked again before each wider step and every few folders within one: a socket
    // that closes while it is looked for (a short connection) costs no more folders.
    bool closed = false;
    std::size_t since_asked = 0;
    auto gone = [&] {
        since_asked = 0;
        closed = closed || (still_open && !still_open());
        return closed;
    };
    auto try_pid = [&](std::uint64_t pid) {
        if (++since_asked > recheck_every && gone())
            return false;
        return (at_last_fd(pid, inode) || scan_fds(pid, inode)) && owns(pid);
    };
    auto running = [&](std::uint64_t pid) {
        auto p = procs.find(pid);
        return p != procs.end() && p->second.ended_ms == 0;
    };
    const std::vector<std::uint64_t> latest(owners_);
    // The descriptor a latest owner used last is one readlink each; a socket not there
    // has often closed already (a short connection), and then no fd folder is read.
    for (const std::uint64_t pid : latest) {
        if (running(pid) && at_last_fd(pid, inode) && owns(pid))
            return pid;
    }
    if (gone())
        return 0;
    for (const std::uint64_t pid : latest) {
        if (running(pid) && scan_fds(pid, inode) && owns(pid))
            return pid;
    }
    if (!latest.empty() && gone())
        return 0;
    // A new socket most likely belongs to a process of its user that was just started
    // or made one lately.
    std::vector<std::uint64_t> later;
    std::size_t tried = 0;
    for (const std::uint64_t pid : recent_) {
        const proc_t& p = procs.at(pid);
        if (p.ended_ms != 0)
            continue;
        if (p.uid != uid || tried >= recent_first || closed) {
            later.push_back(pid);
            continue;
        }
        ++tried;
        if (try_pid(pid))
            return pid;
    }
    if (closed || gone())
        return 0;
    const std::uint64_t second = libcore::clock::mono_ms() / 1000;
    if (second != scan_second) {
        scan_second = second;
        scans_this_second = 0;
    }
    if (++scans_this_second > full_scans_per_s)
        return 0;
    // Then processes the events did not tell of (events lost, or none subscribed).
    std::vector<std::uint64_t> unknown;
    for (const std::uint64_t pid : os::list_pids())
        if (procs.count(pid) == 0)
            unknown.push_back(pid);
    for (auto it = unknown.rbegin(); it != unknown.rend(); ++it) {
        add(*it, nullptr);
        if (try_pid(*it))
            return *it;
        if (closed)
            return 0;
    }
    // Last every other process, the socket's user first.
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::uint64_t pid : later) {
            auto p = procs.find(pid);
            if (p == procs.end() || p->second.ended_ms != 0 || (pass == 0) != (p->second.uid == uid))
                continue;
            if (try_pid(pid))
                return pid;
            if (closed)
                return 0;
        }
    }
    return 0;
}

}  // namespace zorvane::libplatform::socket_owners::lnx
