#include <libplatform/device/linux/linux_device.h>

#include <libplatform/os/heap.h>
#include <libplatform/socket_owners/socket_owners.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace zorvane::libplatform::device {

std::unique_ptr<device_t> make_linux_device(const linux_options_t& options)
{
    return std::make_unique<lnx::linux_device_t>(options);
}

namespace lnx {
namespace {

namespace log = zorvane::libcore::log;

constexpr const char* open_fn = "zorvane::libplatform::device::lnx::linux_device_t::open";
constexpr const char* pull_flows_fn = "zorvane::libplatform::device::lnx::linux_device_t::pull_flows";
constexpr const char* lock_name = "zvcallout.lock";
constexpr std::uint64_t report_interval_ms = 60'000;

bool make_dirs(const std::string& path)
{
    std::string part;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            part = path.substr(0, i);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

}  // namespace

linux_device_t::linux_device_t(const linux_options_t& options)
    : options_(options), dns_(options.dns_queue_max, options.dns_log_group)
{
    dns_.set_resolvers(std::make_unique<dns_servers::resolver_list_t>(
        dns_servers::make_dns_servers_reader(
            {.use_resolved = options.dns_resolvers_from_resolved, .resolv_conf = options.dns_resolv_conf}),
        options.dns_resolv_conf));
}

linux_device_t::~linux_device_t() { close(); }

bool linux_device_t::lock_device(error_t& error)
{
    if (!make_dirs(options_.runtime_dir)) {
        error = {"mkdir " + options_.runtime_dir, errno};
        log::logger.log_msg(log::ERROR, "%s: runtime folder %s cannot be made (%d: %s)", open_fn,
                            options_.runtime_dir.c_str(), error.code, std::strerror(error.code));
        return false;
    }
    const std::string path = options_.runtime_dir + "/" + lock_name;
    lock_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) {
        error = {"open " + path, errno};
        log::logger.log_msg(log::ERROR, "%s: lock file %s cannot be opened (%d: %s)", open_fn, path.c_str(), error.code,
                            std::strerror(error.code));
        return false;
    }
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        error = {"flock " + path, errno == EWOULDBLOCK ? EBUSY : errno};
        log::logger.log_msg(log::ERROR, "%s: the device is already open in another process (%s)", open_fn,
                            path.c_str());
        ::close(lock_fd);
        lock_fd = -1;
        return false;
    }
    return true;
}

bool linux_device_t::open(error_t& error) { return open_device(error); }

bool linux_device_t::open_device(error_t& error)
{
    libcore::threads::lock_guard_t g(lock_);
    if (lock_fd >= 0)
        return true;
    error = {};
    if (!lock_device(error))
        return false;
    if (!conntrack_available()) {
        error = {"conntrack", EPROTONOSUPPORT};
        log::logger.log_msg(log::ERROR,
                            "%s: conntrack is not available in this kernel (module nf_conntrack not loaded)", open_fn);
        close_locked();
        return false;
    }
    if (!conntrack_.open(error) || !dns_.open(error)) {
        close_locked();
        return false;
    }
    if (!addrs_.open(error) || !owners_.open(error)) {
        log::logger.log_msg(log::ERROR, "%s: netlink socket cannot be opened (%d: %s)", open_fn, error.code,
                            std::strerror(error.code));
        close_locked();
        return false;
    }
    flows_ = flow_table_t();
    start_asked_ = false;
    closes_refused_ = false;
    // Without it the connections counted by their sockets before the open count by
    // conntrack from the baseline.
    error_t diag_error;
    if (!old_diag_.open(diag_error, 1000))
        log::logger.log_msg(log::ERROR, "%s: sock_diag cannot be opened (%d: %s)", open_fn, diag_error.code,
                            std::strerror(diag_error.code));
    // The connections already there were counted before (by the service before a
    // restart) or by nobody: only what moves from now on counts.
    flows_.take_baseline();
    start_socket_owners();
    return true;
}

void linux_device_t::start_socket_owners()
{
    // Without owners at connection time the device still runs: the look-up at pull
    // time finds the owners of the connections that last until then.
    if (options_.socket_owners == "off") {
        log::logger.log_msg(log::EVENT, "%s: socket owners are looked up at pull time only", open_fn);
        return;
    }
    socket_owners::options_t opt;
    opt.backend = options_.socket_owners;
    opt.queue_max = options_.owner_queue_max;
    opt.process_events_netns = options_.process_events_netns;
    opt.ebpf_count_tcp = options_.tcp_counts_from_sockets;
    sockets = socket_owners::make_linux_socket_owners(opt);
    error_t error;
    if (!sockets->start(error)) {
        log::logger.log_msg(log::ERROR,
                            "%s: socket owners cannot be followed as connections start (%d: %s); "
                            "they are looked up at pull time only",
                            open_fn, error.code, std::strerror(error.code));
        sockets.reset();
        return;
    }
    flows_.expect_reports(true);
    // The programs report every connection as it starts: the flows' starts come from
    // them, and conntrack sends no event into the connecting call.
    if (sockets->backend() == socket_owners::backend_t::ebpf && options_.flows_from_owners) {
        conntrack_.follow_reports();
        log::logger.log_msg(log::EVENT, "%s: new flows from the socket owners' reports, no conntrack events", open_fn);
    }
    // Each TCP flow is then looked up in conntrack once, when it starts: its socket
    // counts it from there on, read for all flows in one call.
    counting_ = sockets->counts_tcp();
    dropped_seen = 0;
    next_report_ms = libcore::clock::mono_ms() + report_interval_ms;
}

void linux_device_t::count_by_sockets()
{
    if (!sockets || !counting_)
        return;
    // A burst's room goes once the reads are small again.
    const std::size_t last_counts = counts_.size(), last_keys = counted_keys_.size();
    counts_.clear();
    counted_keys_.clear();
    os::let_go_room(counts_, last_counts);
    os::let_go_room(counted_keys_, last_keys);
    error_t error;
    count_old_sockets();
    const bool whole = sockets->read_counts(counts_, error);
    flows_.socket_counts(counts_, whole, counted_keys_);
    for (const ct_key_t& k : counted_keys_)
        conntrack_.unwatch(k);
    if (whole)
        return;
    // Conntrack counts them from here on: the next read is a whole dump, which
    // finds their entries again.
    counting_ = false;
    flows_.uncount_all();
    conntrack_.resync();
    log::logger.log_msg(log::ERROR,
                        "%s: the sockets' counters cannot be read (%d: %s); TCP flows are counted by "
                        "conntrack from now on",
                        pull_flows_fn, error.code, std::strerror(error.code));
}

void linux_device_t::count_old_sockets()
{
    auto old = flows_.old_sockets();
    if (old.empty() || !old_diag_.is_open()) {
        old_closes_.close();
        closed_.clear();
        closed_before_.clear();
        return;
    }
    if (!old_closes_.is_open() && !closes_refused_) {
        error_t watch_error;
        closes_refused_ = !old_closes_.open(watch_error);
        if (closes_refused_)
            log::logger.log_msg(log::ERROR,
                                "%s: sock_diag's closes cannot be followed (%d: %s); a connection from before the "
                                "start that closes loses what it moved since the last pull",
                                pull_flows_fn, watch_error.code, std::strerror(watch_error.code));
    }
    std::vector<os::diag_query_t> queries(old.size());
    for (std::size_t i = 0; i < old.size(); ++i) {
        auto& q = queries[i];
        q.family = old[i].l3;
        q.protocol = IPPROTO_TCP;
        q.local = old[i].local;
        q.remote = old[i].remote;
        q.local_port = old[i].local_port;
        q.remote_port = old[i].remote_port;
    }
    std::vector<os::diag_socket_t> found;
    old_diag_.find_each(queries, os::sock_diag_t::all_states, found, true);
    // Taken after the look-up: a socket it no longer found was freed before it. The last
    // pull's stay for one more: one freed between that look-up and its take shows now.
    closed_before_.swap(closed_);
    closed_.clear();
    old_closes_.drain([&](const os::diag_socket_t& s) {
        if (s.counted)
            os::add_flow_forms(s, closed_);
    });
    for (std::size_t i = 0; i < old.size(); ++i) {
        const bool open =
            found[i].family != 0 && found[i].counted && found[i].state != TCP_TIME_WAIT && found[i].state != TCP_CLOSE;
        old[i].closed = !open;
        old[i].sent = open ? found[i].bytes_sent : 0;
        old[i].received = open ? os::payload_received(found[i], false) : 0;
        if (open)
            continue;
        // Closed: its counters as the kernel freed it, or (not seen) it ends with what it had.
        const auto& q = queries[i];
        const auto same = [&](const os::diag_socket_t& s) {
            return s.family == q.family && s.local_port == q.local_port && s.remote_port == q.remote_port &&
                   s.local == q.local && s.remote == q.remote;
        };
        for (const auto* list : {&closed_, &closed_before_})
            if (const auto last = std::find_if(list->begin(), list->end(), same); last != list->end()) {
                // A reset's one byte short is below what was shown, which the table keeps.
                old[i].sent = last->bytes_sent;
                old[i].received = os::payload_received(*last, true);
                break;
            }
    }
    std::vector<ct_key_t> taken;
    flows_.socket_counts(old, false, taken);
    for (const ct_key_t& k : taken)
        conntrack_.unwatch(k);
}

void linux_device_t::take_socket_owners()
{
    if (!sockets)
        return;
    taken_.clear();
    sockets->take(taken_);
    // Both vectors keep their room from pull to pull: a large block fresh from the
    // allocator each pull costs more than filling it.
    // After a flood the room goes back once pulls are small again, also when they
    // bring nothing (idle connections report nothing more).
    os::let_go_room(reports_, taken_.size());
    if (taken_.empty())
        return;
    reports_.reserve(taken_.size());
    const bool expect = conntrack_.follows_reports();
    for (auto& t : taken_) {
        if (expect) {
            // The original direction: from the connecting end.
            if (t.inbound)
                conntrack_.expect(t.l3, t.l4, t.remote, t.local, t.remote_port, t.local_port);
            else
                conntrack_.expect(t.l3, t.l4, t.local, t.remote, t.local_port, t.remote_port);
        }
        // A start alone names no owner: the look-up at pull time finds it.
        if (t.pid == 0)
            continue;
        owner_report_t& r = reports_.emplace_back();
        copy_ends(t, r);
        r.owner.pid = t.pid;
        r.owner.path = std::move(t.path);
    }
    taken_.clear();
    flows_.owner_reports(reports_);
    reports_.clear();
}

void linux_device_t::report_unowned()
{
    const auto c = flows_.take_unowned();
    unowned.flows += c.flows;
    unowned.bytes += c.bytes;
    unowned.reports_dropped += c.reports_dropped;
    const std::uint64_t now = libcore::clock::mono_ms();
    if (now < next_report_ms)
        return;
    next_report_ms = now + report_interval_ms;
    std::uint64_t dropped = 0;
    if (sockets) {
        const std::uint64_t total = sockets->counters().dropped;
        dropped = total - dropped_seen;
        dropped_seen = total;
    }
    dropped += unowned.reports_dropped;
    if (unowned.flows || dropped) {
        log::logger.log_msg(log::HINT,
                            "%s: in the last minute %llu flows (%llu bytes) ended without a known owner and stay "
                            "with the system; %llu socket owner reports were dropped",
                            pull_flows_fn, static_cast<unsigned long long>(unowned.flows),
                            static_cast<unsigned long long>(unowned.bytes), static_cast<unsigned long long>(dropped));
    }
    unowned = {};
}

void linux_device_t::close_locked()
{
    if (sockets)
        sockets->stop();
    sockets.reset();
    counting_ = false;
    conntrack_.close();
    dns_.close();
    addrs_.close();
    owners_.close();
    old_diag_.close();
    old_closes_.close();
    if (lock_fd >= 0)
        ::close(lock_fd);  // also releases the lock
    lock_fd = -1;
}

void linux_device_t::close()
{
    libcore::threads::lock_guard_t g(lock_);
    close_locked();
}

void linux_device_t::stopping()
{
    libcore::threads::lock_guard_t g(lock_);
    if (sockets)
        sockets->stopping();
}

bool linux_device_t::is_open() const
{
    libcore::threads::lock_guard_t g(lock_);
    return lock_fd >= 0;
}

bool linux_device_t::pull_flows(std::uint8_t* out, std::uint32_t size, std::uint32_t& returned, error_t& error)
{
    bool addrs_changed = false;
    if (!addrs_.refresh(error, &addrs_changed))
        return false;
    // An entry passed over as another host's may be this host's now.
    if (addrs_changed)
        conntrack_.resync();
    // Reports first: a connection that ended since the last read shows now only by
    // its destroy event, and its report is already waiting.
    take_socket_owners();
    const flow_table_t::is_local_fn is_local = [this](int l3, const address_t& a) { return addrs_.is_local(l3, a); };
    const bool baselining = flows_.baselining();
    if (baselining && !start_asked_) {
        start_asked_ = true;
        if (options_.start_counts)
            flows_.start_counts(options_.start_counts(), counting_);
    }
    if (!conntrack_.pull(flows_, is_local, error)) {
        log::logger.log_msg(log::ERROR, "%s: conntrack table cannot be read (%d: %s)", pull_flows_fn, error.code,
                            std::strerror(error.code));
        return false;
    }
    if (baselining && !flows_.baselining())
        log::logger.log_msg(log::EVENT,
                            "%s: the %zu connections open at start count from now on, %zu of them found among "
                            "those the last instance stored",
                            pull_flows_fn, flows_.live_count(), flows_.resumed_at_start());
    count_by_sockets();
    const auto queries = flows_.owner_queries();
    if (!queries.empty()) {
        const auto owners = owners_.resolve(queries);
        for (std::size_t i = 0; i < queries.size(); ++i)
            flows_.set_owner(queries[i].flow_id, &owners[i]);
    }
    returned = flows_.write(out, size);
    report_unowned();
    return true;
}

bool linux_device_t::control(std::uint32_t code, std::uint8_t* out, std::uint32_t size, std::uint32_t& returned,
                             error_t& error)
{
    return request(code, out, size, returned, error);
}

bool linux_device_t::request(std::uint32_t code, std::uint8_t* out, std::uint32_t size, std::uint32_t& returned,
                             error_t& error)
{
    libcore::threads::lock_guard_t g(lock_);
    returned = 0;
    error = {};
    if (lock_fd < 0) {
        error = {"device not open", EBADF};
        return false;
    }
    if (!out && size) {
        error = {"no buffer", EFAULT};
        return false;
    }
    if (code == ioctl_get_flows)
        return pull_flows(out, size, returned, error);
    if (code == ioctl_get_dns_packets) {
        dns_.drain();
        returned = dns_.write(out, size);
        return true;
    }
    error = {"unknown request", EINVAL};
    return false;
}

}  // namespace lnx
}  // namespace zorvane::libplatform::device
