#include <libplatform/device/linux/conntrack.h>

#include <libplatform/os/ct_message.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>

#include <arpa/inet.h>
#include <endian.h>
#include <fcntl.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nf_conntrack_tcp.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zorvane::libplatform::device::lnx {
namespace {

namespace log = zorvane::libcore::log;

static_assert(TCP_CONNTRACK_TIME_WAIT == ct_tcp_time_wait && TCP_CONNTRACK_CLOSE == ct_tcp_close);

constexpr const char* open_fn = "zorvane::libplatform::device::lnx::conntrack_t::open";
constexpr const char* pull_fn = "zorvane::libplatform::device::lnx::conntrack_t::pull";

// The dump is read straight from its netlink messages into one entry on the stack:
// tens of thousands of entries a second (closed connections waiting out their
// time-out) must not cost an allocation and a full attribute copy each.
using os::for_attrs;
using os::parse_tuple;

std::uint64_t be64_at(const void* p, int len)
{
    if (len == 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return be64toh(v);
    }
    if (len == 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return ntohl(v);
    }
    return 0;
}

void parse_counters(const void* p, int len, std::uint64_t& packets, std::uint64_t& bytes)
{
    for_attrs(p, len, [&](int t, const void* v, int n) {
        if (t == CTA_COUNTERS_PACKETS)
            packets = be64_at(v, n);
        else if (t == CTA_COUNTERS_BYTES)
            bytes = be64_at(v, n);
    });
}

}  // namespace

// One conntrack message: an entry of a dump or an answer, or an event.
struct conntrack_t::parsed_t {
    ct_entry_t e;
    std::uint32_t timeout_s = UINT32_MAX;
    const nlattr* tuple = nullptr;  // CTA_TUPLE_ORIG
    const nlattr* zone = nullptr;   // CTA_ZONE
    bool destroy = false;
};

namespace {

// False when the message is not a conntrack entry.
bool parse_entry(const nlmsghdr* h, conntrack_t::parsed_t& p)
{
    ct_entry_t& e = p.e;
    const void* first = nullptr;
    int left = 0;
    if (!os::ct_entry_attrs(h, p.destroy, e.l3, first, left))
        return false;
    std::uint8_t reply_l4 = 0;
    for_attrs(first, left, [&](int type, const void* v, int n) {
        switch (type) {
        case CTA_TUPLE_ORIG:
            p.tuple = static_cast<const nlattr*>(v) - 1;
            parse_tuple(v, n, e.orig_src, e.orig_dst, e.orig_sport, e.orig_dport, e.l4);
            break;
        case CTA_TUPLE_REPLY:
            parse_tuple(v, n, e.reply_src, e.reply_dst, e.reply_sport, e.reply_dport, reply_l4);
            break;
        case CTA_COUNTERS_ORIG:
            parse_counters(v, n, e.orig_packets, e.orig_bytes);
            break;
        case CTA_COUNTERS_REPLY:
            parse_counters(v, n, e.reply_packets, e.reply_bytes);
            break;
        case CTA_PROTOINFO:
            for_attrs(v, n, [&](int t, const void* a, int an) {
                if (t != CTA_PROTOINFO_TCP)
                    return;
                for_attrs(a, an, [&](int tt, const void* s, int sn) {
                    if (tt == CTA_PROTOINFO_TCP_STATE && sn >= 1)
                        e.tcp_state = *static_cast<const std::uint8_t*>(s);
                });
            });
            break;
        case CTA_TIMEOUT:
            if (n == 4)
                p.timeout_s = static_cast<std::uint32_t>(be64_at(v, n));
            break;
        case CTA_ZONE:
            p.zone = static_cast<const nlattr*>(v) - 1;
            break;
        case CTA_ID:
            if (n == 4) {
                std::uint32_t id;
                std::memcpy(&id, v, 4);
                e.ct_id = ntohl(id);
            }
            break;
        default:
            break;
        }
    });
    return true;
}

}  // namespace

bool conntrack_available() { return ::access("/proc/sys/net/netfilter/nf_conntrack_acct", F_OK) == 0; }

conntrack_t::~conntrack_t() { close(); }

bool conntrack_t::open(error_t& error)
{
    close();
    if (!dump_.open(NETLINK_NETFILTER, error)) {
        log::logger.log_msg(log::ERROR, "%s: conntrack netlink socket cannot be opened (%d: %s)", open_fn, error.code,
                            std::strerror(error.code));
        return false;
    }
    // Room for a batch of answers to look-ups, each in a buffer of its own.
    int size = 2 << 20;
    if (::setsockopt(dump_.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(dump_.fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    int room = 0;
    socklen_t len = sizeof room;
    if (::getsockopt(dump_.fd(), SOL_SOCKET, SO_RCVBUF, &room, &len) != 0)
        room = 0;
    batch_max_ = std::clamp(room / 8192, 1, batch_slots);

    events_ = os::open_ct_events((1u << (NFNLGRP_CONNTRACK_NEW - 1)) | (1u << (NFNLGRP_CONNTRACK_DESTROY - 1)), error);
    if (!events_) {
        log::logger.log_msg(log::ERROR, "%s: conntrack events cannot be subscribed (%d: %s)", open_fn, error.code,
                            std::strerror(error.code));
        close();
        return false;
    }
    // Opened here, so it is this namespace's; unreadable, the events are not trusted.
    events_switch_.reset(::open("/proc/sys/net/netfilter/nf_conntrack_events", O_RDONLY | O_CLOEXEC));
    count_.reset(::open("/proc/sys/net/netfilter/nf_conntrack_count", O_RDONLY | O_CLOEXEC));
    expected_ = -1;
    slots_ = std::make_unique<os::netlink_slots_t>(batch_slots);
    // Without it every read is a whole dump.
    error_t ignored;
    traffic_known_ = false;
    synced_ = false;
    traffic_.open(ignored);
    // Probe once so a missing privilege shows at open, not at the first pull.
    flow_table_t probe;
    const flow_table_t::is_local_fn none = [](int, const address_t&) { return false; };
    bool interrupted = false;
    if (!dump(probe, none, interrupted, error)) {
        log::logger.log_msg(log::ERROR, "%s: conntrack table cannot be read (%d: %s)%s", open_fn, error.code,
                            std::strerror(error.code), error.code == EPERM ? ", the service needs CAP_NET_ADMIN" : "");
        close();
        return false;
    }
    watched_.clear();
    expecting_ = 0;
    return true;
}

void conntrack_t::close()
{
    events_.reset();
    events_switch_.reset();
    count_.reset();
    dump_.close();
    traffic_.close();
    watched_.clear();
    expecting_ = 0;
    synced_ = false;
    reports_ = false;
}

bool conntrack_t::events_enabled()
{
    char c = 0;
    return events_switch_ && ::pread(events_switch_.get(), &c, 1, 0) == 1 && c != '0';
}

std::int64_t conntrack_t::kernel_count() const
{
    char buf[32];
    const ssize_t n = count_ ? ::pread(count_.get(), buf, sizeof buf - 1, 0) : -1;
    if (n <= 0)
        return -1;
    buf[n] = 0;
    char* end = nullptr;
    const long long v = std::strtoll(buf, &end, 10);
    return end == buf ? -1 : v;
}

std::size_t conntrack_t::key_tuple(const ct_key_t& k, std::uint8_t* out)
{
    const std::size_t ip_len = k.l3 == AF_INET ? 4 : 16;
    std::size_t at = 0;
    auto put = [&](std::uint16_t type, const void* data, std::size_t len) {
        nlattr a{};
        a.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + len);
        a.nla_type = type;
        std::memcpy(out + at, &a, sizeof a);
        std::memset(out + at + NLA_HDRLEN, 0, NLA_ALIGN(len));
        if (len)
            std::memcpy(out + at + NLA_HDRLEN, data, len);
        at += NLA_HDRLEN + NLA_ALIGN(len);
    };
    auto nest = [&](std::uint16_t type, auto&& body) {
        const std::size_t start = at;
        put(type | NLA_F_NESTED, nullptr, 0);
        body();
        const auto len = static_cast<std::uint16_t>(at - start);
        std::memcpy(out + start, &len, sizeof len);
    };
    const std::uint16_t sp = htons(k.sport), dp = htons(k.dport);
    nest(CTA_TUPLE_ORIG, [&] {
        nest(CTA_TUPLE_IP, [&] {
            put(k.l3 == AF_INET ? CTA_IP_V4_SRC : CTA_IP_V6_SRC, k.src.data(), ip_len);
            put(k.l3 == AF_INET ? CTA_IP_V4_DST : CTA_IP_V6_DST, k.dst.data(), ip_len);
        });
        nest(CTA_TUPLE_PROTO, [&] {
            put(CTA_PROTO_NUM, &k.l4, 1);
            put(CTA_PROTO_SRC_PORT, &sp, 2);
            put(CTA_PROTO_DST_PORT, &dp, 2);
        });
    });
    return at;
}

bool conntrack_t::make_watch(const ct_key_t& k, const parsed_t& p, watch_t& w)
{
    const std::size_t tuple = p.tuple ? NLA_ALIGN(p.tuple->nla_len) : 0;
    const std::size_t zone = p.zone ? NLA_ALIGN(p.zone->nla_len) : 0;
    if (!tuple || tuple + zone > max_watch_attrs)
        return false;
    w.l3 = static_cast<std::uint8_t>(p.e.l3);
    std::array<std::uint8_t, max_watch_attrs> made;
    const std::size_t n = key_tuple(k, made.data());
    if (!zone && n == p.tuple->nla_len && std::memcmp(made.data(), p.tuple, n) == 0) {
        // The same request as the kernel's own bytes would make.
        w.len = static_cast<std::uint8_t>(n);
        w.odd.reset();
        return true;
    }
    if (!w.odd || w.len != tuple + zone)
        w.odd = std::make_unique<std::uint8_t[]>(tuple + zone);
    w.len = static_cast<std::uint8_t>(tuple + zone);
    std::memcpy(w.odd.get(), p.tuple, p.tuple->nla_len);
    if (zone)
        std::memcpy(w.odd.get() + tuple, p.zone, p.zone->nla_len);
    return true;
}

std::size_t conntrack_t::watched_odd() const
{
    std::size_t n = 0;
    for (const auto& [k, w] : watched_)
        n += w.odd != nullptr;
    return n;
}

void conntrack_t::follow_reports()
{
    reports_ = true;
    events_.reset();
    // What the events would have told since the last whole dump is not known.
    synced_ = false;
    expected_ = -1;
}

void conntrack_t::expect(int l3, std::uint8_t l4, const address_t& src, const address_t& dst, std::uint16_t sport,
                         std::uint16_t dport)
{
    if (!reports_ || (l3 != AF_INET && l3 != AF_INET6) || (l4 != IPPROTO_TCP && l4 != IPPROTO_UDP))
        return;
    // Watched under a key with no id until its answer names the entry.
    ct_key_t k;
    k.l3 = l3;
    k.l4 = l4;
    k.src = src;
    k.dst = dst;
    k.sport = sport;
    k.dport = dport;
    if (watched_.count(k))
        return;
    if (watched_.size() >= max_watched) {
        unwatched_ = true;
        return;
    }
    watch_t w;
    w.gen = watch_gen_;
    w.l3 = static_cast<std::uint8_t>(l3);
    std::array<std::uint8_t, max_watch_attrs> made;
    w.len = static_cast<std::uint8_t>(key_tuple(k, made.data()));
    watched_.emplace(k, std::move(w));
    ++expecting_;
    fresh_entries_ = true;
}

bool conntrack_t::found_expected(const ct_entry_t& e)
{
    // Expected keys carry no id: a report cannot know it.
    const std::size_t before = expecting_;
    ct_key_t k = ct_key_of(e);
    k.ct_id = 0;
    expecting_ -= watched_.erase(k);
    k.src = e.reply_dst;
    k.dst = e.reply_src;
    k.sport = e.reply_dport;
    k.dport = e.reply_sport;
    expecting_ -= watched_.erase(k);
    std::swap(k.src, k.dst);
    std::swap(k.sport, k.dport);
    expecting_ -= watched_.erase(k);
    return expecting_ != before;
}

void conntrack_t::watch(const ct_key_t& k, const parsed_t& p)
{
    auto it = watched_.find(k);
    watch_t fresh;
    watch_t& w = it == watched_.end() ? fresh : it->second;
    if (!make_watch(k, p, w) || (it == watched_.end() && watched_.size() >= max_watched)) {
        // Not to be asked for alone: dumps read it.
        if (it != watched_.end())
            watched_.erase(it);
        unwatched_ = true;
        return;
    }
    w.gen = watch_gen_;
    if (it == watched_.end())
        watched_.emplace(k, std::move(fresh));
}

void conntrack_t::on_event(const nlmsghdr* h, flow_table_t& table, const flow_table_t::is_local_fn& is_local)
{
    parsed_t p;
    if (!parse_entry(h, p))
        return;
    const ct_key_t k = ct_key_of(p.e);
    if (p.destroy) {
        entries_ -= entries_ > 0;
        expected_ -= expected_ > 0;
        // Watched since its NEW event: made since the device opened.
        const bool fresh = watched_.erase(k) > 0;
        table.destroyed(p.e, is_local, fresh);
        return;
    }
    // Read at the next pull: the event carries no counters yet.
    fresh_entries_ = true;
    ++entries_;
    expected_ += expected_ >= 0;
    watch(k, p);
}

bool conntrack_t::drain_events(flow_table_t& table, const flow_table_t::is_local_fn& is_local)
{
    if (!events_)
        return true;
    // Not whole: events were lost; a whole dump mends what they would have told.
    return slots_->drain(events_.get(), 1 << 16, [&](const nlmsghdr* h) { on_event(h, table, is_local); });
}

bool conntrack_t::dump(flow_table_t& table, const flow_table_t::is_local_fn& is_local, bool& interrupted,
                       error_t& error)
{
    nfgenmsg all{};
    all.nfgen_family = AF_UNSPEC;
    all.version = NFNETLINK_V0;
    interrupted = false;
    std::uint32_t soonest = UINT32_MAX;
    std::size_t entries = 0;
    const auto start = [&] {
        unwatched_ = false;
        ++watch_gen_;
        soonest = UINT32_MAX;
        entries = 0;
    };
    start();
    bool ok = dump_.dump((NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_GET, all,
                         [&](const nlmsghdr* h) {
                             parsed_t p;
                             if (!parse_entry(h, p))
                                 return;
                             ++entries;
                             const bool expected = expecting_ && found_expected(p.e);
                             // Until the baseline is taken, an entry counts whole only when an event or a
                             // report told of it since the device opened.
                             const bool fresh = table.baselining() && (expected || watched_.count(ct_key_of(p.e)) != 0);
                             // Entries that are no open flow keep their old mark and go below.
                             if (table.seen(p.e, is_local, fresh)) {
                                 watch(ct_key_of(p.e), p);
                                 soonest = std::min(soonest, p.timeout_s);
                             }
                         },
                         start, error);
    // The table changed under every try: what the last one showed is kept, but entries
    // may be missing from it, so nothing is taken as gone.
    if (!ok && error.code == EINTR) {
        interrupted = true;
        ok = true;
        error = {};
    }
    soonest_timeout_s_ = soonest;
    entries_ = entries;
    if (ok && !interrupted) {
        // A connection reported but not dumped may have come after the dump passed it.
        for (auto it = watched_.begin(); it != watched_.end();) {
            bool drop = it->second.gen != watch_gen_;
            if (it->first.ct_id == 0) {
                drop = ++it->second.misses >= expect_tries;
                expecting_ -= drop;
            }
            it = drop ? watched_.erase(it) : std::next(it);
        }
    }
    return ok;
}

bool conntrack_t::dump_cheaper() const
{
    // A look-up costs about two entries of a dump, and the dump's walk over every
    // bucket of the kernel's table (shared by all namespaces) a few thousand.
    constexpr std::size_t bucket_walk = 4096;
    return watched_.size() * 2 > entries_ + bucket_walk;
}

bool conntrack_t::send_batch(watched_t::iterator& next, batch_t& batch, error_t& error)
{
    // One datagram asks for a batch; the kernel answers each request on its own.
    constexpr std::size_t head = NLMSG_ALIGN(sizeof(nlmsghdr)) + NLMSG_ALIGN(sizeof(nfgenmsg));
    batch_.resize(static_cast<std::size_t>(batch_max_) * (head + max_watch_attrs));
    std::size_t used = 0;
    batch.n = 0;
    batch.base = seq_ + 1;
    for (; next != watched_.end() && batch.n < batch_max_; ++next, ++batch.n) {
        const watch_t& w = next->second;
        auto* h = reinterpret_cast<nlmsghdr*>(batch_.data() + used);
        h->nlmsg_len = static_cast<std::uint32_t>(head + w.len);
        h->nlmsg_type = (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_GET;
        h->nlmsg_flags = NLM_F_REQUEST;
        h->nlmsg_seq = batch.base + static_cast<std::uint32_t>(batch.n);
        h->nlmsg_pid = 0;
        auto* g = static_cast<nfgenmsg*>(NLMSG_DATA(h));
        *g = {};
        g->nfgen_family = w.l3;
        g->version = NFNETLINK_V0;
        if (w.odd)
            std::memcpy(batch_.data() + used + head, w.odd.get(), w.len);
        else
            key_tuple(next->first, batch_.data() + used + head);
        used += NLMSG_ALIGN(h->nlmsg_len);
        batch.asked[static_cast<std::size_t>(batch.n)] = next;
        batch.answered[static_cast<std::size_t>(batch.n)] = false;
    }
    seq_ = batch.base + static_cast<std::uint32_t>(batch.n);
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    ssize_t sent;
    do
        sent = ::sendto(dump_.fd(), batch_.data(), used, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        error = {"conntrack look-up sendto", errno};
        return false;
    }
    lookups_ += static_cast<std::uint64_t>(batch.n);
    return true;
}

void conntrack_t::take_answer(const nlmsghdr* h, watched_t::iterator it, flow_table_t& table,
                              const flow_table_t::is_local_fn& is_local, std::vector<ct_key_t>& gone,
                              std::uint32_t& soonest, std::uint32_t& refused)
{
    const bool expected = it->first.ct_id == 0;
    if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        const int code = h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) ? -e->error : EIO;
        if (code == ENOENT) {
            if (!expected) {
                gone.push_back(it->first);
                watched_.erase(it);
            } else if (++it->second.misses >= expect_tries) {
                // Never came (or already went): no flow of this host.
                watched_.erase(it);
                --expecting_;
            } else {
                // Its SYN may not have left yet: asked for at the next read.
                fresh_entries_ = true;
            }
        } else if (code != 0) {
            refused = static_cast<std::uint32_t>(code);
        }
        return;
    }
    parsed_t p;
    if (!parse_entry(h, p))
        return;
    if (expected) {
        // Watched from now on under the entry's own key and tuple.
        watched_.erase(it);
        --expecting_;
        watch_t w;
        if (const ct_key_t k = ct_key_of(p.e); table.seen(p.e, is_local) && make_watch(k, p, w)) {
            soonest = std::min(soonest, p.timeout_s);
            adopted_.emplace_back(k, std::move(w));
        }
    } else if (p.e.ct_id != it->first.ct_id) {
        // The tuple names a newer entry now (a UDP socket that spoke on after its
        // entry's time-out, which reports no second start): the watched one is gone,
        // the new one is watched from now on.
        gone.push_back(it->first);
        watched_.erase(it);
        watch_t w;
        if (const ct_key_t k = ct_key_of(p.e); table.seen(p.e, is_local) && make_watch(k, p, w)) {
            soonest = std::min(soonest, p.timeout_s);
            adopted_.emplace_back(k, std::move(w));
        }
    } else if (table.seen(p.e, is_local)) {
        soonest = std::min(soonest, p.timeout_s);
    } else {
        watched_.erase(it);
    }
}

void conntrack_t::adopt_answered()
{
    for (auto& [k, w] : adopted_) {
        if (watched_.size() >= max_watched && !watched_.count(k)) {
            unwatched_ = true;
            continue;
        }
        w.gen = watch_gen_;
        watched_.insert_or_assign(k, std::move(w));
    }
    adopted_.clear();
}

bool conntrack_t::look_up(flow_table_t& table, const flow_table_t::is_local_fn& is_local, std::vector<ct_key_t>& gone,
                          bool& whole, error_t& error)
{
    whole = true;
    adopted_.clear();
    std::uint32_t soonest = UINT32_MAX;
    os::netlink_slots_t& slots = *slots_;
    batch_t batch;
    for (auto next = watched_.begin(); next != watched_.end();) {
        if (!send_batch(next, batch, error))
            return false;
        // The answers are queued by the time the send returns.
        int open = batch.n;
        std::uint32_t refused = 0;
        for (int guard = 0; open > 0 && guard < 4 * batch_slots; ++guard) {
            const int got = slots.receive(dump_.fd(), MSG_DONTWAIT);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == ENOBUFS) {
                    whole = false;  // answers were dropped
                    continue;
                }
                break;
            }
            for (int i = 0; i < got; ++i) {
                whole = slots.each(i, [&](const nlmsghdr* h) {
                    const std::uint32_t at = h->nlmsg_seq - batch.base;
                    if (h->nlmsg_seq < batch.base || at >= static_cast<std::uint32_t>(batch.n) || batch.answered[at])
                        return;  // a late answer to an earlier batch
                    batch.answered[at] = true;
                    --open;
                    take_answer(h, batch.asked[at], table, is_local, gone, soonest, refused);
                }) && whole;
            }
        }
        if (refused) {
            error = {"conntrack look-up refused", static_cast<int>(refused)};
            lookups_refused_ = true;
            return false;
        }
        if (open > 0)
            whole = false;
    }
    adopt_answered();
    soonest_timeout_s_ = soonest;
    return true;
}

bool conntrack_t::pull(flow_table_t& table, const flow_table_t::is_local_fn& is_local, error_t& error)
{
    if (!dump_.is_open() || (!events_ && !reports_)) {
        error = {"conntrack: not open", EBADF};
        return false;
    }
    // Its buckets stay as many as the most entries ever watched: after a burst they would
    // keep a megabyte for good. No round of look-ups holds an iterator here.
    if (watched_.bucket_count() > 64 && 8 * watched_.size() < watched_.bucket_count())
        watched_.rehash(0);
    if (!drain_events(table, is_local))
        synced_ = false;
    table.begin_dump();
    // Read before the table, so a packet that comes after it shows in the next stamp.
    const bool stamped = traffic_.stamp(stamp_);
    const bool quiet = stamped && traffic_known_ && stamp_ == traffic_stamp_;
    const std::uint64_t now = libcore::clock::mono_ms();
    // Until the first open flow's time-out: past it the read would end that flow.
    const std::uint64_t fresh_ms = std::min<std::uint64_t>(quiet_dump_ms, std::uint64_t{soonest_timeout_s_} * 1000);
    if (quiet && synced_ && !fresh_entries_ && now - last_read_ms_ < fresh_ms)
        return true;
    // A whole dump where the events cannot be trusted, and now and then while traffic
    // moves; else the open flows' entries are looked up one by one. Ended flows' keys
    // go at destroy events, or at whole dumps that no longer show their entries: while
    // some wait, the dumps come also when quiet, and while reports are followed (no
    // destroy event comes then), else a burst's keys stayed for good.
    const bool ended_wait = table.ended_count() != 0 && (quiet || reports_);
    bool whole = !synced_ || unwatched_ || lookups_refused_ || (!reports_ && !events_enabled()) || dump_cheaper() ||
                 (now - last_dump_ms_ >= whole_dump_ms && ((!quiet && unknown_entries()) || ended_wait));
    traffic_known_ = false;
    fresh_entries_ = false;
    ++reads_;
    bool interrupted = false, answers_whole = true;
    gone_.clear();
    bool ok = whole ? dump(table, is_local, interrupted, error) : look_up(table, is_local, gone_, answers_whole, error);
    if (!ok && !whole) {
        // A kernel that will not answer look-ups is read by dumps from now on.
        if (lookups_refused_)
            log::logger.log_msg(log::ERROR,
                                "%s: conntrack entries cannot be looked up (%d: %s); the table is "
                                "dumped at every read",
                                pull_fn, error.code, std::strerror(error.code));
        whole = true;
        gone_.clear();
        error = {};
        ok = dump(table, is_local, interrupted, error);
    }
    if (!ok) {
        synced_ = false;
        if (!error.code)
            error = {"conntrack dump", EIO};
        return false;
    }
    if (whole) {
        ++dumps_;
        last_dump_ms_ = now;
    }
    last_read_ms_ = now;
    traffic_stamp_.swap(stamp_);
    traffic_known_ = stamped;
    // A read leaves out entries past their time-out and removes them as it goes; their
    // destroy events, with the final counters, are read before the rest is taken as
    // ended.
    const bool events_whole = drain_events(table, is_local);
    if (whole) {
        if (!interrupted)
            table.end_dump();
        synced_ = !interrupted && events_whole;
        // From here on each event moves the count; an entry made without one leaves
        // it behind the kernel's.
        expected_ = synced_ ? kernel_count() : -1;
    } else {
        for (const ct_key_t& k : gone_)
            table.vanished(k);
        synced_ = synced_ && answers_whole && events_whole;
    }
    return true;
}

}  // namespace zorvane::libplatform::device::lnx
