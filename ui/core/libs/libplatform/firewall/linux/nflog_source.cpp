/*
 * Turns packets the firewall logs to a netfilter log group into blocked-connection events. The
 * event loop calls receive() when the log socket is readable, the library passes each record to
 * on_packet(), and handle() drops repeats, looks up the owner, stores the event and gives the
 * subscriber its number. The subscriber then collects the event with render(). The policy, the
 * stored events and the recent connections are shared under lock_; the library handles are not, so
 * the loop must be stopped before they are closed.
 */
#include <libplatform/firewall/linux/nflog_source.h>

#include <netinet/in.h>

#include <libcore/time/clock.h>

#include <libnetfilter_log/libnetfilter_log.h>
#include <linux/capability.h>
#include <linux/netfilter.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zorvane::libplatform::firewall::lnx {

// For an inbound packet the ends are swapped: remote port 51000 to local port 22 gives SourcePort
// 22 and DestPort 51000. An owner with pid 0 counts as not found and adds neither ProcessID nor
// Application.
audit::blocked_event_t blocked_event_of(const five_tuple_t& t, bool inbound, const owner_t& owner)
{
    // The local end is the source, whichever way the connection went.
    const auto& local = inbound ? t.dst : t.src;
    const auto& remote = inbound ? t.src : t.dst;
    const std::uint16_t lport = inbound ? t.dport : t.sport;
    const std::uint16_t rport = inbound ? t.sport : t.dport;
    audit::blocked_event_t e;
    e.event_id = audit::event_blocked;
    if (owner.pid) {
        e.data.push_back({true, "ProcessID", std::to_string(owner.pid)});
        if (!owner.path.empty())
            e.data.push_back({true, "Application", owner.path});
    }
    e.data.push_back({true, "Direction", inbound ? audit::direction_inbound : audit::direction_outbound});
    e.data.push_back({true, "SourceAddress", address_text(t.family, local)});
    e.data.push_back({true, "SourcePort", std::to_string(lport)});
    e.data.push_back({true, "DestAddress", address_text(t.family, remote)});
    e.data.push_back({true, "DestPort", std::to_string(rport)});
    e.data.push_back({true, "Protocol", std::to_string(t.protocol)});
    return e;
}

nflog_source_t::nflog_source_t(std::uint16_t group, std::shared_ptr<owner_cache_t> cache)
    : group_(group), cache_(std::move(cache))
{}

nflog_source_t::~nflog_source_t() { unsubscribe(); }

bool nflog_source_t::subscribe(callback_t callback, error_t& error)
{
    // Drops an earlier subscription first, so its handles are not overwritten and leaked.
    unsubscribe();
    if (!finder.open(error)) {
        if (!error.code)
            error.code = EPERM;
        return false;
    }
    h_ = nflog_open();
    if (!h_) {
        error = {"nflog_open", errno ? errno : EPERM};
        return false;
    }
    gh_ = nflog_bind_group(h_, group_);
    if (!gh_) {
        error = {"nflog_bind_group", errno ? errno : EBUSY};
        nflog_close(h_);
        h_ = nullptr;
        return false;
    }
    nflog_set_mode(gh_, NFULNL_COPY_PACKET, 128);
    nflog_set_qthresh(gh_, 1);  // each record at once, not batched
    nflog_callback_register(gh_, &nflog_source_t::on_packet, this);
    // Set before the loop starts, because receive() may run as soon as it does.
    _callback = std::move(callback);
    if (!buf)
        buf = std::make_unique_for_overwrite<char[]>(buf_size);
    using watch_t = libplatform::os::event_loop_t::watch_t;
    if (!loop_.start({}, watch_t::readable(nflog_fd(h_), [this] { receive(); }), {})) {
        error = {"event loop", errno ? errno : EMFILE};
        unsubscribe();
        return false;
    }
    return true;
}

void nflog_source_t::unsubscribe()
{
    // Stopped first, so receive() cannot use a handle closed below. Stored events stay and can
    // still be rendered.
    loop_.stop();
    if (gh_)
        nflog_unbind_group(gh_);
    if (h_)
        nflog_close(h_);
    gh_ = nullptr;
    h_ = nullptr;
    _callback = nullptr;
}

void nflog_source_t::receive()
{
    // ENOBUFS means the kernel lost records because the socket buffer was full; the subscriber
    // hears of it as an error with handle 0. Other failures, such as EAGAIN, are ignored.
    const ssize_t n = ::recv(nflog_fd(h_), buf.get(), buf_size, MSG_DONTWAIT);
    if (n > 0)
        nflog_handle_packet(h_, buf.get(), static_cast<int>(n));
    else if (n < 0 && errno == ENOBUFS && _callback)
        _callback(audit::notify_e::error, ENOBUFS, 0);
}

int nflog_source_t::on_packet(nflog_g_handle*, nfgenmsg*, nflog_data* nfa, void* data)
{
    auto* self = static_cast<nflog_source_t*>(data);
    const nfulnl_msg_packet_hdr* ph = nflog_get_msg_packet_hdr(nfa);
    char* payload = nullptr;
    const int len = nflog_get_payload(nfa, &payload);
    five_tuple_t t;
    if (!ph || len <= 0 ||
        !parse_packet(reinterpret_cast<const std::uint8_t*>(payload), static_cast<std::size_t>(len), t))
        return 0;
    if (t.protocol != IPPROTO_TCP && t.protocol != IPPROTO_UDP)
        return 0;
    // A hook other than local input counts as outbound.
    self->handle(t, ph->hook == NF_INET_LOCAL_IN);
    return 0;
}

void nflog_source_t::handle(const five_tuple_t& t, bool inbound)
{
    const std::uint64_t now = libcore::clock::mono_ms();
    audit::event_handle_t handle = 0;
    {
        // The policy is checked before the connection is remembered, so a drop ignored while the
        // flag is off does not hide a later one.
        libcore::threads::lock_guard_t g(lock_);
        if (!(policy_ & audit::policy_failure))
            return;
        if (seen_.size() > 4096)
            std::erase_if(seen_, [&](const auto& kv) { return now - kv.second > repeat_window_ms; });
        auto [it, added] = seen_.emplace(t, now);
        if (!added && now - it->second <= repeat_window_ms)
            return;  // a retransmission of a connection already reported
        // The window runs from the last reported attempt, not the last seen: after a report at 0
        // s, a retry at 50 s is dropped and one at 61 s is reported.
        it->second = now;
    }
    // Looked up without the lock, with the verdicts' cache asked before the finder.
    owner_t owner;
    if (!cache_ || !cache_->recall(t, owner))
        owner = finder.find(t, inbound);
    {
        libcore::threads::lock_guard_t g(lock_);
        // Events nobody renders do not pile up.
        while (events_.size() >= 1024)
            events_.erase(events_.begin());
        // Handles rise, so the map's first entry is the oldest and is the one evicted at the
        // limit.
        handle = next++;
        events_.emplace(handle, blocked_event_of(t, inbound, owner));
    }
    // Called with the lock released, since the callback may call render(), which takes it.
    if (_callback)
        _callback(audit::notify_e::deliver, 0, handle);
}

// Hands an event out once: a second call with its handle, or one for an evicted event, returns
// error_not_found.
std::uint32_t nflog_source_t::render(audit::event_handle_t event, audit::blocked_event_t& out)
{
    libcore::threads::lock_guard_t g(lock_);
    auto it = events_.find(event);
    if (it == events_.end())
        return error_not_found;
    out = std::move(it->second);
    events_.erase(it);
    return 0;
}

bool nflog_source_t::acquire_privilege()
{
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (::syscall(SYS_capget, &hdr, caps) != 0)
        return false;
    // Only tests the effective set, raising nothing; the first element holds capabilities 0 to 31.
    return caps[0].effective & (1u << CAP_NET_ADMIN);
}

bool nflog_source_t::query_policy(std::uint32_t& flags)
{
    libcore::threads::lock_guard_t g(lock_);
    flags = policy_;
    return true;
}

// Without policy_none the flags are added to the current ones, so 0 changes nothing. With it they
// replace them: policy_none alone leaves 0.
bool nflog_source_t::set_policy(std::uint32_t flags)
{
    libcore::threads::lock_guard_t g(lock_);
    // "none" clears what it is combined with, as the auditing policy does.
    policy_ = (flags & audit::policy_none) ? (flags & ~(audit::policy_none)) : (policy_ | flags);
    return true;
}

}  // namespace zorvane::libplatform::firewall::lnx
