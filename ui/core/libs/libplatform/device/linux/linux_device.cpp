#include <libplatform/device/linux/linux_device.h>

#include <libplatform/socket_owners/socket_owners.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
    : _options(options), _dns(options.dns_queue_max)
{
}

linux_device_t::~linux_device_t()
{
    close();
}

bool linux_device_t::lock_device(std::uint32_t& error)
{
    const char* fn = "zorvane::libplatform::device::lnx::linux_device_t::open";
    if (!make_dirs(_options.runtime_dir)) {
        error = errno;
        log::logger.log_msg(log::ERROR, "%s: runtime folder %s cannot be made (%d: %s)", fn,
                            _options.runtime_dir.c_str(), int(error), std::strerror(int(error)));
        return false;
    }
    const std::string path = _options.runtime_dir + "/" + lock_name;
    _lock_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (_lock_fd < 0) {
        error = errno;
        log::logger.log_msg(log::ERROR, "%s: lock file %s cannot be opened (%d: %s)", fn, path.c_str(), int(error),
                            std::strerror(int(error)));
        return false;
    }
    if (::flock(_lock_fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? EBUSY : errno;
        log::logger.log_msg(log::ERROR, "%s: the device is already open in another process (%s)", fn, path.c_str());
        ::close(_lock_fd);
        _lock_fd = -1;
        return false;
    }
    return true;
}

bool linux_device_t::open(std::uint32_t& error)
{
    std::lock_guard<std::mutex> g(_lock);
    if (_lock_fd >= 0)
        return true;
    error = 0;
    if (!lock_device(error))
        return false;
    if (!conntrack_available()) {
        error = EPROTONOSUPPORT;
        log::logger.log_msg(log::ERROR, "%s: conntrack is not available in this kernel (module nf_conntrack not loaded)",
                            "zorvane::libplatform::device::lnx::linux_device_t::open");
        close_locked();
        return false;
    }
    if (!_conntrack.open(error) || !_dns.open(error)) {
        close_locked();
        return false;
    }
    if (!_addrs.open(error) || !_owners.open(error)) {
        log::logger.log_msg(log::ERROR, "%s: netlink socket cannot be opened (%d: %s)",
                            "zorvane::libplatform::device::lnx::linux_device_t::open", int(error),
                            std::strerror(int(error)));
        close_locked();
        return false;
    }
    _flows = flow_table_t();
    start_socket_owners();
    return true;
}

void linux_device_t::start_socket_owners()
{
    // Without owners at connection time the device still runs: the look-up at pull
    // time finds the owners of the connections that last until then.
    const char* fn = "zorvane::libplatform::device::lnx::linux_device_t::open";
    if (_options.socket_owners == "off") {
        log::logger.log_msg(log::EVENT, "%s: socket owners are looked up at pull time only", fn);
        return;
    }
    socket_owners::options_t opt;
    opt.backend = _options.socket_owners;
    opt.queue_max = _options.owner_queue_max;
    opt.process_events_netns = _options.process_events_netns;
    _sockets = socket_owners::make_linux_socket_owners(opt);
    std::uint32_t error = 0;
    if (!_sockets->start(error)) {
        log::logger.log_msg(log::ERROR, "%s: socket owners cannot be followed as connections start (%d: %s); "
                            "they are looked up at pull time only", fn, int(error), std::strerror(int(error)));
        _sockets.reset();
        return;
    }
    _flows.expect_reports(true);
    _dropped_seen = 0;
    _next_report_ms = libcore::clock::mono_ms() + report_interval_ms;
}

void linux_device_t::take_socket_owners()
{
    if (!_sockets)
        return;
    _taken.clear();
    _sockets->take(_taken);
    if (_taken.empty())
        return;
    std::vector<owner_report_t> reports;
    reports.reserve(_taken.size());
    for (auto& t : _taken) {
        owner_report_t r;
        copy_ends(t, r);
        r.owner.pid = t.pid;
        r.owner.path = utf8_to_utf16(t.path);
        reports.push_back(std::move(r));
    }
    _taken.clear();
    _flows.owner_reports(reports);
}

void linux_device_t::report_unowned()
{
    const auto c = _flows.take_unowned();
    _unowned.flows += c.flows;
    _unowned.bytes += c.bytes;
    _unowned.reports_dropped += c.reports_dropped;
    const std::uint64_t now = libcore::clock::mono_ms();
    if (now < _next_report_ms)
        return;
    _next_report_ms = now + report_interval_ms;
    std::uint64_t dropped = 0;
    if (_sockets) {
        const std::uint64_t total = _sockets->counters().dropped;
        dropped = total - _dropped_seen;
        _dropped_seen = total;
    }
    dropped += _unowned.reports_dropped;
    if (_unowned.flows || dropped) {
        log::logger.log_msg(log::HINT,
                            "%s: in the last minute %llu flows (%llu bytes) ended without a known owner and stay "
                            "with the system; %llu socket owner reports were dropped",
                            "zorvane::libplatform::device::lnx::linux_device_t::pull_flows",
                            static_cast<unsigned long long>(_unowned.flows),
                            static_cast<unsigned long long>(_unowned.bytes),
                            static_cast<unsigned long long>(dropped));
    }
    _unowned = {};
}

void linux_device_t::close_locked()
{
    if (_sockets)
        _sockets->stop();
    _sockets.reset();
    _conntrack.close();
    _dns.close();
    _addrs.close();
    _owners.close();
    if (_lock_fd >= 0)
        ::close(_lock_fd);  // also releases the lock
    _lock_fd = -1;
}

void linux_device_t::close()
{
    std::lock_guard<std::mutex> g(_lock);
    close_locked();
}

bool linux_device_t::is_open() const
{
    std::lock_guard<std::mutex> g(_lock);
    return _lock_fd >= 0;
}

bool linux_device_t::pull_flows(std::uint8_t* out, std::uint32_t size, std::uint32_t& returned,
                                std::uint32_t& error)
{
    if (!_addrs.refresh(error))
        return false;
    // Reports first: a connection that ended since the last read shows now only by
    // its destroy event, and its report is already waiting.
    take_socket_owners();
    const flow_table_t::is_local_fn is_local = [this](int l3, const address_t& a) { return _addrs.is_local(l3, a); };
    if (!_conntrack.pull(_flows, is_local, error)) {
        log::logger.log_msg(log::ERROR, "%s: conntrack table cannot be read (%d: %s)",
                            "zorvane::libplatform::device::lnx::linux_device_t::pull_flows", int(error),
                            std::strerror(int(error)));
        return false;
    }
    const auto queries = _flows.owner_queries();
    if (!queries.empty()) {
        const auto owners = _owners.resolve(queries);
        for (std::size_t i = 0; i < queries.size(); ++i)
            _flows.set_owner(queries[i].flow_id, &owners[i]);
    }
    returned = _flows.write(out, size);
    report_unowned();
    return true;
}

bool linux_device_t::control(std::uint32_t code, std::uint8_t* out, std::uint32_t size, std::uint32_t& returned,
                             std::uint32_t& error)
{
    std::lock_guard<std::mutex> g(_lock);
    returned = 0;
    error = 0;
    if (_lock_fd < 0) {
        error = EBADF;
        return false;
    }
    if (!out && size) {
        error = EFAULT;
        return false;
    }
    if (code == ioctl_get_flows)
        return pull_flows(out, size, returned, error);
    if (code == ioctl_get_dns_packets) {
        _dns.drain();
        returned = _dns.write(out, size);
        return true;
    }
    error = EINVAL;
    return false;
}

}  // namespace lnx
}  // namespace zorvane::libplatform::device
