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
#include <unordered_set>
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

void proc_cache_t::scan_fds(std::uint64_t pid, const std::function<void(std::uint64_t inode, int fd)>& on_socket)
{
    bool any = false;
    ++folders_read_;
    const bool read = os::for_each_socket(pid, [&](std::uint64_t inode, int fd) {
        any = true;
        if (inodes_.size() < max_inodes || inodes_.count(inode))
            inodes_[inode] = holder_t{pid, fd};
        on_socket(inode, fd);
        return true;
    });
    if (!read && errno == ENOENT)
        ended(pid);  // its exit event was lost
    // The program it runs while it holds these sockets: the name its connections get,
    // also once it has ended.
    if (any)
        name_holder(pid);
}

void proc_cache_t::scan_all()
{
    for (const std::uint64_t pid : os::list_pids()) {
        top_pid = std::max(top_pid, pid);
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
    std::vector<lookup_t> one{lookup_t{inode, uid, 0}};
    if (still_open)
        find_owners(one, [&](std::size_t) { return still_open(); });
    else
        find_owners(one);
    return one[0].pid;
}

void proc_cache_t::find_owners(std::vector<lookup_t>& wanted, const std::function<bool(std::size_t)>& still_open)
{
    // The sockets not found yet, each by its first place in `wanted`.
    std::unordered_map<std::uint64_t, std::size_t> left, first_at;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        lookup_t& w = wanted[i];
        w.pid = 0;
        if (w.inode == 0 || !first_at.emplace(w.inode, i).second)
            continue;
        auto known = inodes_.find(w.inode);
        if (known != inodes_.end()) {
            const holder_t h = known->second;
            auto p = procs.find(h.pid);
            if (p != procs.end() && p->second.ended_ms == 0 && holds_at(h.pid, h.fd, w.inode)) {
                name_holder(h.pid);
                touch(h.pid);
                w.pid = h.pid;
                continue;
            }
            // Seen in a holder's folder and closed since: that holder is the owner, also
            // when it has ended meanwhile (a process that opened its sockets, sent on
            // each and exited before the later ones were looked for).
            const bool named = p != procs.end() && still_open && !still_open(i);
            inodes_.erase(known);
            if (named) {
                w.pid = h.pid;
                continue;
            }
        }
        left.emplace(w.inode, i);
    }
    auto finish = [&] {
        // A socket asked for more than once (a listener's connections) has one answer.
        if (wanted.size() < 2)
            return;
        std::unordered_map<std::uint64_t, std::uint64_t> holder;
        for (const lookup_t& w : wanted)
            if (w.pid)
                holder.emplace(w.inode, w.pid);
        for (lookup_t& w : wanted)
            if (!w.pid)
                if (auto h = holder.find(w.inode); h != holder.end())
                    w.pid = h->second;
    };
    if (left.empty())
        return finish();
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
    };
    // Asked again before each wider step and every few folders within one: a socket
    // that closes while it is looked for (a short connection) costs no more folders.
    std::size_t since_asked = 0;
    auto ask = [&] {
        since_asked = 0;
        if (!still_open)
            return;
        for (auto it = left.begin(); it != left.end();)
            it = still_open(it->second) ? std::next(it) : left.erase(it);
    };
    auto found_at = [&](int fd) {
        auto l = std::find(likely_fds_.begin(), likely_fds_.end(), fd);
        if (l != likely_fds_.end())
            likely_fds_.erase(l);
        likely_fds_.insert(likely_fds_.begin(), fd);
        if (likely_fds_.size() > likely_fds_kept)
            likely_fds_.pop_back();
    };
    // Counted in readlinks, a folder as several: true when none is left to look for.
    auto spend = [&](std::size_t readlinks) {
        if (since_asked >= recheck_every * probes_a_folder)
            ask();
        since_asked += readlinks;
        return left.empty();
    };
    // Each folder once a search, for every socket still looked for.
    std::unordered_set<std::uint64_t> read;
    auto read_folder = [&](std::uint64_t pid) {
        if (left.empty() || read.count(pid) || spend(probes_a_folder))
            return;
        read.insert(pid);
        int at = -1;
        scan_fds(pid, [&](std::uint64_t inode, int fd) {
            auto it = left.find(inode);
            if (it == left.end())
                return;
            wanted[it->second].pid = pid;
            left.erase(it);
            at = fd;
        });
        if (at >= 0) {
            owns(pid);
            last_fd[pid] = at;
            found_at(at);
        }
    };
    // One readlink at each likely descriptor; `fresh`: not in the cache yet.
    auto probe = [&](std::uint64_t pid, bool fresh) {
        if (left.empty() || read.count(pid))
            return;
        const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
        const std::vector<int> fds(likely_fds_);
        for (const int fd : fds) {
            if (spend(1))
                return;
            ++probes_;
            auto it = left.find(os::socket_inode_of(os::read_link(dir + std::to_string(fd))));
            if (it == left.end())
                continue;
            if (fresh)
                add(pid, nullptr);
            if (inodes_.size() < max_inodes || inodes_.count(it->first))
                inodes_[it->first] = holder_t{pid, fd};
            wanted[it->second].pid = pid;
            left.erase(it);
            name_holder(pid);
            owns(pid);
            last_fd[pid] = fd;
            found_at(fd);
            if (left.empty())
                return;
        }
    };
    auto running = [&](std::uint64_t pid) {
        auto p = procs.find(pid);
        return p != procs.end() && p->second.ended_ms == 0;
    };
    const std::vector<std::uint64_t> latest(owners_);
    // The descriptor a latest owner used last is one readlink each; a socket not there
    // has often closed already (a short connection), and then no fd folder is read.
    for (auto it = left.begin(); it != left.end();) {
        const auto at = std::find_if(latest.begin(), latest.end(),
                                     [&](std::uint64_t pid) { return running(pid) && at_last_fd(pid, it->first); });
        if (at == latest.end()) {
            ++it;
            continue;
        }
        wanted[it->second].pid = *at;
        owns(*at);
        it = left.erase(it);
    }
    if (left.empty())
        return finish();
    ask();
    for (const std::uint64_t pid : latest)
        if (running(pid))
            read_folder(pid);
    if (!latest.empty())
        ask();
    // A new socket most likely belongs to a process of its user that was just started
    // or made one lately.
    std::vector<std::uint32_t> uids;
    for (const auto& [inode, i] : left)
        if (std::find(uids.begin(), uids.end(), wanted[i].uid) == uids.end())
            uids.push_back(wanted[i].uid);
    auto of_users = [&](const proc_t& p) { return std::find(uids.begin(), uids.end(), p.uid) != uids.end(); };
    std::vector<std::uint64_t> first;
    for (const std::uint64_t pid : recent_) {
        if (first.size() >= recent_first)
            break;
        const proc_t& p = procs.at(pid);
        if (p.ended_ms == 0 && of_users(p))
            first.push_back(pid);
    }
    for (const std::uint64_t pid : first)
        probe(pid, false);
    // Without events the cache's latest processes are those of the last listing, not
    // the newest: their folders wait for the listing's order.
    if (fd_ >= 0)
        for (const std::uint64_t pid : first)
            read_folder(pid);
    ask();
    if (left.empty())
        return finish();

    const std::uint64_t second = libcore::clock::mono_ms() / 1000;
    if (second != scan_second) {
        scan_second = second;
        listings_this_second = 0;
        wide_reads_this_second = 0;
    }
    if (++listings_this_second > listings_per_s)
        return finish();
    std::vector<std::uint64_t> pids = os::list_pids();
    std::sort(pids.begin(), pids.end());
    const std::uint64_t budget = std::uint64_t(full_scans_per_s) * std::max<std::size_t>(pids.size(), 1);
    const std::uint64_t read_before = folders_read_, probed_before = probes_;
    auto spent = [&] {
        return wide_reads_this_second + (folders_read_ - read_before) +
               (probes_ - probed_before + probes_a_folder - 1) / probes_a_folder;
    };
    auto within_budget = [&] { return spent() < budget; };
    // Processes started since the last listing first (the events did not tell of them,
    // or none are subscribed), the newest first.
    std::vector<std::uint64_t> fresh;
    for (const std::uint64_t pid : pids)
        if (procs.count(pid) == 0)
            fresh.push_back(pid);
    const std::uint64_t last_top = top_pid;
    top_pid = pids.empty() ? top_pid : std::max(top_pid, pids.back());
    std::sort(fresh.begin(), fresh.end(), [&](std::uint64_t a, std::uint64_t b) {
        const bool wrapped_a = a <= last_top, wrapped_b = b <= last_top;
        return wrapped_a != wrapped_b ? wrapped_a : a > b;
    });
    // Then every other process that runs, the sockets' users' first, the most recently
    // active first.
    std::vector<std::uint64_t> mine, others;
    for (const std::uint64_t pid : recent_) {
        proc_t& p = procs.at(pid);
        if (p.ended_ms != 0 || read.count(pid))
            continue;
        if (!std::binary_search(pids.begin(), pids.end(), pid))
            p.ended_ms = std::max<std::uint64_t>(libcore::clock::mono_ms(), 1);  // gone since it was seen
        else
            (of_users(p) ? mine : others).push_back(pid);
    }
    // Group by group, each at its likely descriptors first, then folder by folder: the
    // new processes' folders are read before every other process is probed, which on a
    // busy machine takes longer than a short program lives.
    for (const auto* group : {&fresh, &mine, &others}) {
        for (const std::uint64_t pid : *group) {
            if (left.empty() || !within_budget())
                break;
            probe(pid, group == &fresh);
        }
        for (const std::uint64_t pid : *group) {
            if (left.empty() || !within_budget())
                break;
            if (group == &fresh && procs.count(pid) == 0)
                add(pid, nullptr);
            read_folder(pid);
        }
    }
    wide_reads_this_second = spent();
    finish();
}

}  // namespace zorvane::libplatform::socket_owners::lnx
