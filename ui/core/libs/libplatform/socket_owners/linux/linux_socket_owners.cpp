#include <libplatform/socket_owners/linux/linux_socket_owners.h>

#include <libplatform/os/heap.h>
#include <libplatform/socket_owners/linux/bpf/socket_owners_abi.h>

#include <libcore/log/log_mng.h>

#include <netinet/in.h>
#include <sched.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace zorvane::libplatform::socket_owners {

const char* backend_name(backend_t b)
{
    switch (b) {
    case backend_t::ebpf:
        return "eBPF";
    case backend_t::conntrack:
        return "conntrack";
    default:
        return "none";
    }
}

std::unique_ptr<socket_owners_t> make_linux_socket_owners(const options_t& options)
{
    return std::make_unique<lnx::linux_socket_owners_t>(options);
}

namespace lnx {
namespace {

namespace log = zorvane::libcore::log;
constexpr const char* start_fn = "zorvane::libplatform::socket_owners::lnx::linux_socket_owners_t::start";
constexpr const char* take_fn = "zorvane::libplatform::socket_owners::lnx::linux_socket_owners_t::take";
constexpr const char* run_fn = "zorvane::libplatform::socket_owners::lnx::linux_socket_owners_t::run";
// Without process events an executable is read when its report is: soon, while the
// process still runs.
constexpr int ebpf_drain_ms = 200;
// A lost sock_diag answer must not hold the source up for long.
constexpr int lookup_timeout_ms = 200;

// A kernel that picks by deadlines lets a woken reader wait out the running task's
// slice whatever its weight, and on a busy machine that is longer than a short UDP
// exchange: a slice this short brings it in at the wake-up. Older kernels ignore it.
constexpr std::uint64_t reader_slice_ns = 300'000;

// The kernel's struct sched_attr, first version (its header clashes with the C library's).
struct sched_attr_t {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime, sched_deadline, sched_period;
};

void wake_ahead(pid_t tid)
{
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -10);
    sched_attr_t attr{};
    attr.size = sizeof attr;
    attr.sched_policy = SCHED_OTHER;
    attr.sched_nice = -10;
    attr.sched_runtime = reader_slice_ns;
    (void)::syscall(SYS_sched_setattr, tid, &attr, 0u);
}

bool is_v4_mapped(const std::uint8_t* a)
{
    static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(a, prefix, 12) == 0;
}

// A dual-stack socket serves IPv4 with mapped addresses; conntrack names the IPv4 ends.
template <typename T>
void normalise(T& o)
{
    if (o.l3 == AF_INET6 && is_v4_mapped(o.local.data()) && is_v4_mapped(o.remote.data())) {
        o.l3 = AF_INET;
        std::memmove(o.local.data(), o.local.data() + 12, 4);
        std::memset(o.local.data() + 4, 0, 12);
        std::memmove(o.remote.data(), o.remote.data() + 12, 4);
        std::memset(o.remote.data() + 4, 0, 12);
    }
}

void copy_counts(const zv_tcp_counts& c, socket_counts_t& s)
{
    s.l3 = c.ends.family == AF_INET6 ? AF_INET6 : AF_INET;
    s.l4 = c.ends.protocol;
    s.local = {};
    s.remote = {};
    std::memcpy(s.local.data(), c.ends.local_addr, s.l3 == AF_INET ? 4 : 16);
    std::memcpy(s.remote.data(), c.ends.remote_addr, s.l3 == AF_INET ? 4 : 16);
    s.local_port = c.ends.local_port;
    s.remote_port = c.ends.remote_port;
    s.sent = c.bytes_sent;
    s.received = c.bytes_received;
    s.closed = c.ends.kind == ZV_EVENT_TCP_CLOSE;
    normalise(s);
}

}  // namespace

linux_socket_owners_t::~linux_socket_owners_t() { stop(); }

bool linux_socket_owners_t::start_ebpf(error_t& error)
{
    ebpf_source_t::settings_t settings;
    settings.cgroup_root = options_.cgroup_root;
    settings.ring_bytes = options_.ebpf_ring_bytes;
    settings.wake_bytes = options_.ebpf_wake_bytes;
    settings.owner_in_sockops = options_.ebpf_owner_in_sockops;
    settings.count_tcp = options_.ebpf_count_tcp;
    settings.exe_ids = options_.ebpf_exe_ids;
    if (!ebpf_.open(
            settings, [this](const zv_sock_event& e) { on_ebpf_event(e); },
            [this](const zv_tcp_counts& c) { on_ebpf_close(c); }, [this](const zv_exec_event& e) { on_ebpf_exec(e); },
            error)) {
        ebpf_why = error.text();
        return false;
    }
    backend_ = backend_t::ebpf;
    {
        libcore::threads::lock_guard_t r(read_lock_);
        dropped_logged_ = false;
        closes_logged_ = false;
    }
    {
        libcore::threads::lock_guard_t g(lock_);
        closed_.clear();
    }
    log::logger.log_msg(log::EVENT, "%s: socket owners from eBPF programs on the cgroup v2 root %s (TCP owners %s)",
                        start_fn, ebpf_.cgroup().c_str(),
                        ebpf_.owner_in_sockops() ? "at the SYN" : "kept from connect to the SYN");
    if (ebpf_.exe_ids())
        log::logger.log_msg(log::EVENT, "%s: owners are named by the program they ran as they connected", start_fn);
    else
        log::logger.log_msg(log::EVENT, "%s: owners are named by their process id when their reports are read (%s)",
                            start_fn, ebpf_.why_no_exe_ids().c_str());
    if (ebpf_.counts_tcp())
        log::logger.log_msg(log::EVENT, "%s: TCP connections are counted by their sockets", start_fn);
    else
        log::logger.log_msg(log::EVENT, "%s: TCP connections are counted by conntrack (sockets: %s)", start_fn,
                            ebpf_.why_not_counted().c_str());
    return true;
}

bool linux_socket_owners_t::start_conntrack(error_t& error)
{
    if (!conntrack_.open([this](const std::vector<new_conn_t>& b) { on_new_conns(b); }, error) ||
        !socks.open(error, lookup_timeout_ms)) {
        log::logger.log_msg(log::ERROR, "%s: conntrack events or sock_diag cannot be opened (%d: %s)", start_fn,
                            error.code, std::strerror(error.code));
        conntrack_.close();
        socks.close();
        return false;
    }
    // Without them every connection is asked for at each place its socket might be.
    error_t addr_error;
    if (!local_.open(addr_error) || !local_.refresh(addr_error))
        log::logger.log_msg(log::ERROR, "%s: this host's addresses cannot be read (%d: %s)", start_fn, addr_error.code,
                            std::strerror(addr_error.code));
    backend_ = backend_t::conntrack;
    log::logger.log_msg(log::EVENT, "%s: socket owners from conntrack events, sock_diag and process events", start_fn);
    diag_closes_logged_ = false;
    error_t count_error;
    if (!options_.ebpf_count_tcp)
        log::logger.log_msg(log::EVENT, "%s: TCP connections are counted by conntrack", start_fn);
    else if (diag_counts_.open(count_error))
        log::logger.log_msg(log::EVENT, "%s: TCP connections are counted by their sockets' counters from sock_diag",
                            start_fn);
    else
        log::logger.log_msg(log::ERROR, "%s: TCP connections are counted by conntrack (sock_diag: %d: %s)", start_fn,
                            count_error.code, std::strerror(count_error.code));
    return true;
}

bool linux_socket_owners_t::start(error_t& error)
{
    stop();
    error = {};
    ebpf_why.clear();
    const std::string& want = options_.backend;
    if (want != "auto" && want != "ebpf" && want != "conntrack")
        log::logger.log_msg(log::ERROR, "%s: unknown socket owner backend \"%s\", choosing by itself", start_fn,
                            want.c_str());
    bool started = false;
    if (want != "conntrack") {
        started = start_ebpf(error);
        if (!started) {
            log::logger.log_msg(log::ERROR, "%s: the eBPF socket owner programs cannot be used: %s%s", start_fn,
                                ebpf_why.c_str(), want == "ebpf" ? "" : "; falling back to conntrack events");
            if (want == "ebpf")
                return false;
        }
    }
    if (!started) {
        if (!start_conntrack(error))
            return false;
        error = {};
    }

    error_t proc_error;
    procs.events_netns = options_.process_events_netns;
    if (backend_ == backend_t::ebpf && ebpf_.exe_ids()) {
        // The programs report every program start of the namespace themselves, in any
        // namespace: the kernel's process events (sent only into the initial one) are
        // not needed.
        procs.scan();
    } else if (!procs.open(proc_error)) {
        log::logger.log_msg(log::ERROR,
                            "%s: process events cannot be subscribed (%d: %s); executables are read at first sight",
                            start_fn, proc_error.code, std::strerror(proc_error.code));
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void linux_socket_owners_t::stop()
{
    if (thread_.joinable()) {
        stop_ = true;
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (wake_ >= 0)
        ::close(wake_);
    wake_ = -1;
    ebpf_.close();
    conntrack_.close();
    diag_counts_.close();
    socks.close();
    local_.close();
    procs.close();
    backend_ = backend_t::none;
}

void linux_socket_owners_t::run()
{
    ::pthread_setname_np(::pthread_self(), "OWNERS");
    // The fallback must reach a socket before a short connection closes it: its
    // reader wakes ahead of ordinary work (the work per event is small and bounded).
    if (backend_ == backend_t::conntrack)
        wake_ahead(::gettid());
    // A NEW event is sent from the connecting thread's own call, and a reader asleep on
    // the socket is woken onto that thread's CPU, ahead of it, every time. So once
    // one came, the events that follow are taken on a short timer instead, several a
    // drain and off the connection's path, until a drain finds none.
    //
    // The descriptors are registered once (each wait costs no look-up of them); the
    // conntrack socket is armed for one wake-up at a time, and armed again when a
    // drain finds nothing, which also wakes at once if an event came meanwhile.
    enum tag_t : std::uint64_t { tag_wake, tag_procs, tag_source, tag_addrs };
    os::fd_t ep(::epoll_create1(EPOLL_CLOEXEC));
    const bool fallback = backend_ == backend_t::conntrack;
    const int source = fallback ? conntrack_.fd() : ebpf_.fd();
    const std::uint32_t source_events = fallback ? EPOLLIN | EPOLLONESHOT : EPOLLIN;
    auto watch = [&](int op, int fd, std::uint32_t events, tag_t tag) {
        epoll_event e{};
        e.events = events;
        e.data.u64 = tag;
        return fd < 0 || ::epoll_ctl(ep.get(), op, fd, &e) == 0;
    };
    if (!ep || !watch(EPOLL_CTL_ADD, wake_, EPOLLIN, tag_wake) ||
        !watch(EPOLL_CTL_ADD, procs.fd(), EPOLLIN, tag_procs) ||
        !watch(EPOLL_CTL_ADD, source, source_events, tag_source) ||
        !watch(EPOLL_CTL_ADD, local_.fd(), EPOLLIN, tag_addrs)) {
        log::logger.log_msg(log::ERROR, "%s: the socket owner reader cannot wait for its sources (%d: %s)", run_fn,
                            errno, std::strerror(errno));
        return;
    }
    // A process event (of any process on the machine) that wakes the reader between
    // two drains does not bring the next one forward.
    using steady = std::chrono::steady_clock;
    int batch_ms = 0;
    // One clock read a wake-up: on some virtual machines it is a system call.
    steady::time_point due{}, now{};
    while (!stop_) {
        int timeout_ms = 1000;
        if (!fallback) {
            // The eBPF programs wake the reader only for a batch; the pull takes the rest
            // itself, so an idle reader sleeps until a batch, a process event or stop.
            timeout_ms = procs.fd() < 0 && !ebpf_.exe_ids() ? ebpf_drain_ms : -1;
        } else if (batch_ms > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
            timeout_ms = static_cast<int>(std::clamp<decltype(left)>(left, 0, batch_ms));
        }
        epoll_event got[4];
        const int n = ::epoll_wait(ep.get(), got, 4, timeout_ms);
        if (n < 0 && errno != EINTR)
            break;
        bool ready[4] = {};
        for (int i = 0; i < n; ++i)
            ready[got[i].data.u64 & 3] = true;
        if (!fallback) {
            // Process events first: the exec of a program comes before its connections.
            libcore::threads::lock_guard_t g(read_lock_);
            if (ready[tag_procs])
                procs.on_events();
            if (ready[tag_source] || timeout_ms > 0)
                ebpf_.drain();
            continue;
        }
        if (ready[tag_procs])
            procs.on_events();
        error_t ignored;
        if (ready[tag_addrs])
            local_.refresh(ignored);
        now = steady::now();
        if (ready[tag_source] || (batch_ms > 0 && now >= due)) {
            batch_ms = next_drain_ms(batch_ms, conntrack_.drain());
            due = now + std::chrono::milliseconds(batch_ms);
            if (batch_ms == 0 && !watch(EPOLL_CTL_MOD, source, source_events, tag_source))
                break;
        }
    }
}

void linux_socket_owners_t::push(socket_owner_t&& owner)
{
    libcore::threads::lock_guard_t g(lock_);
    if (queue_.size() >= options_.queue_max) {
        ++counters_.dropped;
        return;
    }
    queue_.push_back(std::move(owner));
}

void linux_socket_owners_t::on_ebpf_event(const zv_sock_event& e)
{
    socket_owner_t o;
    o.l3 = e.family == AF_INET6 ? AF_INET6 : AF_INET;
    o.l4 = e.protocol;
    std::memcpy(o.local.data(), e.local_addr, o.l3 == AF_INET ? 4 : 16);
    std::memcpy(o.remote.data(), e.remote_addr, o.l3 == AF_INET ? 4 : 16);
    o.local_port = e.local_port;
    o.remote_port = e.remote_port;
    o.inbound = e.kind == ZV_EVENT_TCP_ACCEPT;
    o.pid = e.pid;
    // The program the owner ran as it connected, whatever it runs now or whether it
    // still runs.
    if (e.pid != 0)
        o.path = procs.exe_at(e.pid, e.exe_ino, e.exe_dev);
    normalise(o);
    push(std::move(o));
}

void linux_socket_owners_t::on_ebpf_exec(const zv_exec_event& e)
{
    const std::size_t n = ::strnlen(e.path, sizeof e.path);
    procs.on_exec(e.head.pid, e.head.exe_ino, e.head.exe_dev, std::string(e.path, n));
}

void linux_socket_owners_t::on_ebpf_close(const zv_tcp_counts& c)
{
    libcore::threads::lock_guard_t g(lock_);
    // Dropped, the flow ends with its last counters read, at the read that no longer
    // finds its socket.
    if (closed_.size() >= options_.queue_max) {
        ++counters_.dropped;
        return;
    }
    socket_counts_t& s = closed_.emplace_back();
    copy_counts(c, s);
}

void linux_socket_owners_t::drain_ring()
{
    ebpf_.drain();
    // A full ring drops what finds no room, and never waits: a lost report's flow has
    // its owner looked up at pull time, a lost close's flow ends with the counters last
    // read. Each said once a start; the counters keep the count.
    if (!dropped_logged_) {
        if (const std::uint64_t lost = ebpf_.dropped()) {
            dropped_logged_ = true;
            log::logger.log_msg(log::ERROR,
                                "%s: the eBPF event ring was full, %llu socket owner reports were lost; "
                                "their flows' owners are looked up when the flows are read",
                                take_fn, static_cast<unsigned long long>(lost));
        }
    }
    if (!closes_logged_) {
        if (const std::uint64_t lost = ebpf_.closes_dropped()) {
            closes_logged_ = true;
            log::logger.log_msg(log::ERROR,
                                "%s: the eBPF event ring was full, the last counters of %llu TCP connections were "
                                "lost; their flows end with the counters last read",
                                take_fn, static_cast<unsigned long long>(lost));
        }
    }
}

bool linux_socket_owners_t::read_counts(std::vector<socket_counts_t>& out, error_t& error)
{
    if (!counts_tcp()) {
        error = {"connections are not counted", EOPNOTSUPP};
        return false;
    }
    if (backend_ == backend_t::conntrack) {
        if (!diag_counts_.read(out, error))
            return false;
        // A lost close's flow ends with the counters last read, once its hold is over.
        if (diag_counts_.closes_lost() && !diag_closes_logged_) {
            diag_closes_logged_ = true;
            log::logger.log_msg(log::ERROR,
                                "%s: the last counters of some TCP connections were lost; their flows end with the "
                                "counters last read",
                                take_fn);
        }
        return true;
    }
    // The slots before the ring: a connection that closes between the two shows
    // twice, open and then with its last counters, never not at all.
    counts_.clear();
    ebpf_.read_counts(counts_);
    const std::size_t at = out.size();
    out.resize(at + counts_.size());
    for (std::size_t i = 0; i < counts_.size(); ++i)
        copy_counts(counts_[i], out[at + i]);
    libcore::threads::lock_guard_t r(read_lock_);
    drain_ring();
    libcore::threads::lock_guard_t g(lock_);
    out.insert(out.end(), closed_.begin(), closed_.end());
    const std::size_t closed = closed_.size();
    closed_.clear();
    // A burst of closes grew it; its room goes once they are few again.
    os::let_go_room(closed_, closed);
    return true;
}

void linux_socket_owners_t::on_new_conns(const std::vector<new_conn_t>& batch)
{
    // Each step asks sock_diag for every connection still without a socket at once:
    // made here (the source is the local end); then, come in, the UDP socket that took
    // it; then the listener (or the unconnected UDP socket) on the destination. A
    // connection with one local end is asked only where its socket can be: one made
    // here has no listener, one come in no connecting socket of its own.
    const address_t none{};
    left_.clear();
    found_.clear();
    lookups_.clear();
    ends_.clear();
    const bool counting = diag_counts_.is_open();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const new_conn_t& c = batch[i];
        const bool out = local_.is_local(c.l3, c.src), in = local_.is_local(c.l3, c.dst);
        ends_.push_back(out == in ? ends_both : out ? ends_out : ends_in);
        left_.push_back(i);
        // Its socket counts it from the next read on, found by its ends.
        if (counting && c.l4 == IPPROTO_TCP) {
            if (ends_.back() != ends_in)
                diag_counts_.watch(c.l3, c.src, c.sport, c.dst, c.dport);
            if (ends_.back() != ends_out)
                diag_counts_.watch(c.l3, c.dst, c.dport, c.src, c.sport);
        }
    }
    for (int step = 0; step < 3 && !left_.empty(); ++step) {
        queries_.clear();
        asked_.clear();
        for (const std::size_t i : left_) {
            const new_conn_t& c = batch[i];
            if ((step == 1 && c.l4 != IPPROTO_UDP) || (step == 0 && ends_[i] == ends_in) ||
                (step != 0 && ends_[i] == ends_out))
                continue;
            os::diag_query_t q;
            q.family = c.l3;
            q.protocol = c.l4;
            q.local = step == 0 ? c.src : c.dst;
            q.local_port = step == 0 ? c.sport : c.dport;
            q.remote = step == 0 ? c.dst : step == 1 ? c.src : none;
            q.remote_port = step == 0 ? c.dport : step == 1 ? c.sport : 0;
            queries_.push_back(q);
            asked_.push_back(i);
        }
        if (queries_.empty())
            continue;
        socks.find_sockets(queries_, answers_);
        std::size_t kept = 0;
        std::size_t a = 0;
        for (const std::size_t i : left_) {
            const bool was_asked = a < asked_.size() && asked_[a] == i;
            if (was_asked && answers_[a].inode != 0) {
                found_.push_back(found_t{i, step != 0});
                lookups_.push_back(proc_cache_t::lookup_t{answers_[a].inode, answers_[a].uid, 0});
            } else {
                left_[kept++] = i;
            }
            a += was_asked;
        }
        left_.resize(kept);
    }
    // The holders of every socket found, looked for together: the newest processes'
    // folders serve all of them at once.
    procs.find_owners(lookups_, [&](std::size_t k) {
        if (found_[k].inbound)
            return true;
        const socket_owner_t o = owner_of(batch[found_[k].conn], false);
        const os::diag_query_t ends{o.l3, o.l4, o.local, o.remote, o.local_port, o.remote_port};
        os::diag_socket_t again;
        return socks.find_socket(ends, search_e::exact, again) && again.inode == lookups_[k].inode;
    });
    std::size_t unresolved = left_.size();
    for (std::size_t k = 0; k < found_.size(); ++k) {
        if (lookups_[k].pid == 0) {
            ++unresolved;
            continue;
        }
        socket_owner_t o = owner_of(batch[found_[k].conn], found_[k].inbound);
        o.pid = lookups_[k].pid;
        o.path = procs.exe_of(o.pid);
        push(std::move(o));
    }
    found_.clear();
    lookups_.clear();
    if (unresolved) {
        libcore::threads::lock_guard_t g(lock_);
        counters_.unresolved += unresolved;
    }
}

socket_owner_t linux_socket_owners_t::owner_of(const new_conn_t& c, bool inbound)
{
    socket_owner_t o;
    o.l3 = c.l3;
    o.l4 = c.l4;
    o.inbound = inbound;
    // Made here: the local end is the source. Came in: the destination, and the
    // listener (or the UDP socket bound to the port) owns it.
    o.local = inbound ? c.dst : c.src;
    o.local_port = inbound ? c.dport : c.sport;
    o.remote = inbound ? c.src : c.dst;
    o.remote_port = inbound ? c.sport : c.dport;
    return o;
}

void linux_socket_owners_t::take(std::vector<socket_owner_t>& out)
{
    if (backend_ == backend_t::ebpf && thread_.joinable()) {
        // What waits in the ring below a batch is read here, without the reader.
        libcore::threads::lock_guard_t g(read_lock_);
        drain_ring();
    }
    if (out.empty()) {
        // The two vectors trade places: the reader fills the caller's emptied one
        // next, and neither is grown afresh each pull.
        libcore::threads::lock_guard_t g(lock_);
        out.swap(queue_);
        counters_.reported += out.size();
        // The caller's vector, which a burst may have grown, fills next.
        os::let_go_room(queue_, out.size());
        return;
    }
    std::vector<socket_owner_t> taken;
    {
        libcore::threads::lock_guard_t g(lock_);
        taken.swap(queue_);
        counters_.reported += taken.size();
    }
    out.insert(out.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
}

counters_t linux_socket_owners_t::counters() const
{
    counters_t c;
    {
        libcore::threads::lock_guard_t g(lock_);
        c = counters_;
    }
    if (backend_ == backend_t::ebpf)
        c.dropped += ebpf_.dropped();
    else if (backend_ == backend_t::conntrack)
        c.dropped += conntrack_.overruns();  // each a burst of lost NEW events
    return c;
}

}  // namespace lnx
}  // namespace zorvane::libplatform::socket_owners
