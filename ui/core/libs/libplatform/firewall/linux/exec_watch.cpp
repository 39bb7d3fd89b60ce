/*
 * Keeps a table, by process id, of the program each process runs and of the programs that held its
 * sockets before earlier execs. open() subscribes and fills the table from /proc; on_events() then
 * drains the netlink socket, passes forks and execs to on_fork() and on_exec(), and drops
 * processes that exit. When the kernel reports lost messages, rescan() compares the table with
 * /proc instead. carried() is a plain lookup, so its answer is only as recent as the last
 * on_events().
 */
#include <libplatform/firewall/linux/exec_watch.h>

#include <libplatform/os/netlink.h>
#include <libplatform/os/proc_events.h>
#include <libplatform/os/proc_fds.h>

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

namespace zorvane::libplatform::firewall::lnx {

owner_t exec_watch_t::program_of(std::uint64_t pid)
{
    owner_t o;
    o.pid = pid;
    o.path = os::read_exe(pid);
    o.file = file_id_of("/proc/" + std::to_string(pid) + "/exe");
    return o;
}

bool exec_watch_t::open(error_t& error)
{
    close();
    // The service may run in another network namespace than the machine's first one.
    for (const char* ns : {static_cast<const char*>(nullptr), "/proc/self/ns/net", "/proc/1/ns/net"}) {
        const int fd = os::proc_events_socket(ns, error);
        if (fd >= 0) {
            fd_.reset(fd);
            break;
        }
    }
    if (!fd_)
        return false;
    // An earlier namespace may have failed and filled the error before a later one worked.
    error = {};
    int size = 4 << 20;
    // The forced size may pass the system's limit but needs CAP_NET_ADMIN; the plain option is
    // capped. A larger queue makes overruns rarer when many processes start at once.
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Subscribed first: an exec between the listing and the subscription is not missed.
    for (std::uint64_t pid : os::list_pids()) {
        proc_t& p = procs_[pid];
        p.exe = program_of(pid);
        p.known = true;
    }
    return true;
}

void exec_watch_t::close()
{
    fd_.reset();
    procs_.clear();
}

const std::vector<owner_t>* exec_watch_t::carried(std::uint64_t pid, std::uint64_t inode) const
{
    const auto p = procs_.find(pid);
    if (p == procs_.end())
        return nullptr;
    const auto c = p->second.carried.find(inode);
    return c == p->second.carried.end() ? nullptr : &c->second;
}

void exec_watch_t::on_fork(std::uint64_t parent, std::uint64_t child)
{
    // A child runs its parent's program, with its parent's descriptors.
    const auto it = procs_.find(parent);
    // Copied before the insertion below, which may rehash the table and invalidate the iterator.
    // An unseen parent gives a record with known false, so the child's next exec names an unknown
    // program.
    proc_t p = it != procs_.end() ? it->second : proc_t{};
    p.exe.pid = child;
    if (procs_.size() < max_processes || procs_.count(child))
        procs_[child] = std::move(p);
}

void exec_watch_t::on_exec(std::uint64_t pid)
{
    // A pid not in the table gets an entry with known false, which leaves the earlier program
    // without path or file.
    proc_t& p = procs_[pid];
    owner_t before = p.known ? p.exe : owner_t{};
    before.pid = pid;
    // Only what it holds now counts: a socket closed since is no longer carried.
    std::unordered_map<std::uint64_t, std::vector<owner_t>> carried;
    os::for_each_socket(pid, [&](std::uint64_t inode, int) {
        auto& programs = carried[inode];
        // The history grows with each exec: if A runs B and B runs C, all holding socket 7, the
        // list is {A} and then {A, B}.
        if (const auto old = p.carried.find(inode); old != p.carried.end())
            programs = old->second;
        programs.push_back(before);
        return true;
    });
    p.carried = std::move(carried);
    p.exe = program_of(pid);
    p.known = true;
}

void exec_watch_t::rescan()
{
    std::unordered_set<std::uint64_t> alive;
    for (std::uint64_t pid : os::list_pids()) {
        alive.insert(pid);
        const auto it = procs_.find(pid);
        if (it != procs_.end() && it->second.known) {
            const owner_t now = program_of(pid);
            if (now.file == it->second.exe.file && now.path == it->second.exe.path)
                continue;
        }
        // It ran another program meanwhile, or came meanwhile from a parent whose
        // program then is not known.
        if (it == procs_.end())
            procs_[pid];
        // A pid missing from the table was just added with known false, so its sockets get an
        // unknown program.
        on_exec(pid);
    }
    // Exits may be among the lost events; an entry left behind would pass its history to a later
    // process with the same pid.
    std::erase_if(procs_, [&](const auto& kv) { return !alive.count(kv.first); });
}

void exec_watch_t::on_events()
{
    if (!fd_)
        return;
    constexpr std::size_t buf_size = std::size_t{64} * 1024;
    if (!buf_)
        buf_ = std::make_unique_for_overwrite<char[]>(buf_size);
    bool lost = false;
    for (;;) {
        const ssize_t n = ::recv(fd_.get(), buf_.get(), buf_size, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {
                // The error is reported in place of a message and what is still queued stays
                // readable, so the rescan waits until the queue is empty.
                lost = true;
                continue;
            }
            break;
        }
        auto left = static_cast<std::uint32_t>(n);
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buf_.get()); os::nlmsg_ok(h, left);
             h = os::nlmsg_next(h, left)) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_event)))
                continue;
            const auto* cn = static_cast<const cn_msg*>(NLMSG_DATA(h));
            if (cn->id.idx != CN_IDX_PROC || cn->id.val != CN_VAL_PROC)
                continue;
            proc_event ev;
            // The event starts 36 bytes into the message (16 of netlink header, 20 of connector
            // header), which does not suit its 64-bit fields, hence the copy.
            std::memcpy(&ev, cn->data, sizeof ev);
            switch (ev.what) {
            case proc_event::PROC_EVENT_FORK:
                // New threads raise this event too: thread 101 of process 100 has pid 101 but tgid
                // 100, and shares the entry of 100.
                if (ev.event_data.fork.child_pid == ev.event_data.fork.child_tgid)
                    on_fork(static_cast<std::uint64_t>(ev.event_data.fork.parent_tgid),
                            static_cast<std::uint64_t>(ev.event_data.fork.child_tgid));
                break;
            case proc_event::PROC_EVENT_EXEC:
                on_exec(static_cast<std::uint64_t>(ev.event_data.exec.process_tgid));
                break;
            case proc_event::PROC_EVENT_EXIT:
                if (ev.event_data.exit.process_pid == ev.event_data.exit.process_tgid)
                    procs_.erase(static_cast<std::uint64_t>(ev.event_data.exit.process_tgid));
                break;
            default:
                break;
            }
        }
    }
    if (lost) {
        ++overruns_;
        rescan();
    }
}

}  // namespace zorvane::libplatform::firewall::lnx
