#include <libplatform/device/linux/conntrack.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>

#include <endian.h>
#include <fcntl.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nf_conntrack_tcp.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace zorvane::libplatform::device::lnx {
namespace {

namespace log = zorvane::libcore::log;

static_assert(TCP_CONNTRACK_TIME_WAIT == ct_tcp_time_wait && TCP_CONNTRACK_CLOSE == ct_tcp_close);

void copy_addr(address_t& out, const nf_conntrack* ct, int l3, int a4, int a6)
{
    out.fill(0);
    if (l3 == AF_INET) {
        const std::uint32_t v = nfct_get_attr_u32(ct, static_cast<nf_conntrack_attr>(a4));
        std::memcpy(out.data(), &v, 4);
    } else {
        const void* p = nfct_get_attr(ct, static_cast<nf_conntrack_attr>(a6));
        if (p)
            std::memcpy(out.data(), p, 16);
    }
}

ct_entry_t to_entry(const nf_conntrack* ct)
{
    ct_entry_t e;
    e.ct_id = nfct_attr_is_set(ct, ATTR_ID) > 0 ? nfct_get_attr_u32(ct, ATTR_ID) : 0;
    e.l3 = nfct_get_attr_u8(ct, ATTR_L3PROTO);
    e.l4 = nfct_get_attr_u8(ct, ATTR_L4PROTO);
    copy_addr(e.orig_src, ct, e.l3, ATTR_IPV4_SRC, ATTR_IPV6_SRC);
    copy_addr(e.orig_dst, ct, e.l3, ATTR_IPV4_DST, ATTR_IPV6_DST);
    copy_addr(e.reply_src, ct, e.l3, ATTR_REPL_IPV4_SRC, ATTR_REPL_IPV6_SRC);
    copy_addr(e.reply_dst, ct, e.l3, ATTR_REPL_IPV4_DST, ATTR_REPL_IPV6_DST);
    auto port = [ct](nf_conntrack_attr a) -> std::uint16_t {
        return nfct_attr_is_set(ct, a) > 0 ? ntohs(nfct_get_attr_u16(ct, a)) : 0;
    };
    e.orig_sport = port(ATTR_PORT_SRC);
    e.orig_dport = port(ATTR_PORT_DST);
    e.reply_sport = port(ATTR_REPL_PORT_SRC);
    e.reply_dport = port(ATTR_REPL_PORT_DST);
    auto counter = [ct](nf_conntrack_attr a) -> std::uint64_t {
        return nfct_attr_is_set(ct, a) > 0 ? nfct_get_attr_u64(ct, a) : 0;
    };
    e.orig_packets = counter(ATTR_ORIG_COUNTER_PACKETS);
    e.orig_bytes = counter(ATTR_ORIG_COUNTER_BYTES);
    e.reply_packets = counter(ATTR_REPL_COUNTER_PACKETS);
    e.reply_bytes = counter(ATTR_REPL_COUNTER_BYTES);
    return e;
}

struct pass_t {
    flow_table_t* table;
    const flow_table_t::is_local_fn* is_local;
};

int on_event(enum nf_conntrack_msg_type type, struct nf_conntrack* ct, void* data)
{
    auto* p = static_cast<pass_t*>(data);
    if (type == NFCT_T_DESTROY)
        p->table->destroyed(to_entry(ct), *p->is_local);
    return NFCT_CB_CONTINUE;
}

// The dump is read straight from its netlink messages into one entry on the stack:
// tens of thousands of entries a second (closed connections waiting out their
// time-out) must not cost an allocation and a full attribute copy each.
const nlattr* attr_next(const nlattr* a, int& left)
{
    const int len = NLA_ALIGN(a->nla_len);
    left -= len;
    return reinterpret_cast<const nlattr*>(reinterpret_cast<const char*>(a) + len);
}

bool attr_ok(const nlattr* a, int left)
{
    return left >= static_cast<int>(sizeof(nlattr)) && a->nla_len >= sizeof(nlattr) && a->nla_len <= left;
}

template <typename F>
void for_attrs(const void* start, int left, F&& f)
{
    for (auto* a = static_cast<const nlattr*>(start); attr_ok(a, left); a = attr_next(a, left))
        f(a->nla_type & NLA_TYPE_MASK, static_cast<const void*>(a + 1), static_cast<int>(a->nla_len - sizeof(nlattr)));
}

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

void parse_tuple(const void* p, int len, address_t& src, address_t& dst, std::uint16_t& sport, std::uint16_t& dport,
                 std::uint8_t& l4)
{
    for_attrs(p, len, [&](int type, const void* v, int n) {
        if (type == CTA_TUPLE_IP) {
            for_attrs(v, n, [&](int t, const void* a, int an) {
                if ((t == CTA_IP_V4_SRC || t == CTA_IP_V4_DST) && an == 4)
                    std::memcpy((t == CTA_IP_V4_SRC ? src : dst).data(), a, 4);
                else if ((t == CTA_IP_V6_SRC || t == CTA_IP_V6_DST) && an == 16)
                    std::memcpy((t == CTA_IP_V6_SRC ? src : dst).data(), a, 16);
            });
        } else if (type == CTA_TUPLE_PROTO) {
            for_attrs(v, n, [&](int t, const void* a, int an) {
                std::uint16_t port = 0;
                if (t == CTA_PROTO_NUM && an >= 1)
                    l4 = *static_cast<const std::uint8_t*>(a);
                else if ((t == CTA_PROTO_SRC_PORT || t == CTA_PROTO_DST_PORT) && an == 2) {
                    std::memcpy(&port, a, 2);
                    (t == CTA_PROTO_SRC_PORT ? sport : dport) = ntohs(port);
                }
            });
        }
    });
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

// One conntrack message of the dump; false when it is not one.
bool parse_entry(const nlmsghdr* h, ct_entry_t& e, std::uint32_t* timeout_s = nullptr)
{
    if ((h->nlmsg_type & 0xFF) != IPCTNL_MSG_CT_NEW || h->nlmsg_type >> 8 != NFNL_SUBSYS_CTNETLINK ||
        h->nlmsg_len < NLMSG_LENGTH(sizeof(nfgenmsg)))
        return false;
    const auto* g = static_cast<const nfgenmsg*>(NLMSG_DATA(h));
    e.l3 = g->nfgen_family;
    const char* first = static_cast<const char*>(NLMSG_DATA(h)) + NLMSG_ALIGN(sizeof(nfgenmsg));
    const int left = static_cast<int>(h->nlmsg_len) - static_cast<int>(first - reinterpret_cast<const char*>(h));
    std::uint8_t reply_l4 = 0;
    for_attrs(first, left, [&](int type, const void* v, int n) {
        switch (type) {
        case CTA_TUPLE_ORIG:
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
            if (timeout_s && n == 4)
                *timeout_s = static_cast<std::uint32_t>(be64_at(v, n));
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

bool conntrack_available()
{
    return ::access("/proc/sys/net/netfilter/nf_conntrack_acct", F_OK) == 0;
}

conntrack_t::~conntrack_t()
{
    close();
}

bool conntrack_t::open(std::uint32_t& error)
{
    close();
    if (!dump_.open(NETLINK_NETFILTER, error)) {
        log::logger.log_msg(log::ERROR, "%s: conntrack netlink socket cannot be opened (%d: %s)",
                            "zorvane::libplatform::device::lnx::conntrack_t::open", int(error),
                            std::strerror(int(error)));
        return false;
    }
    events_ = nfct_open(CONNTRACK, NF_NETLINK_CONNTRACK_DESTROY);
    if (!events_) {
        error = errno ? errno : EPROTONOSUPPORT;
        log::logger.log_msg(log::ERROR, "%s: conntrack events cannot be subscribed (%d: %s)",
                            "zorvane::libplatform::device::lnx::conntrack_t::open", int(error),
                            std::strerror(int(error)));
        close();
        return false;
    }
    // Without it every pull dumps.
    std::uint32_t ignored = 0;
    traffic_known_ = false;
    last_whole_ = false;
    traffic_.open(ignored);
    const int fd = nfct_fd(events_);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int size = 8 << 20;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Probe once so a missing privilege shows at open, not at the first pull.
    flow_table_t probe;
    const flow_table_t::is_local_fn none = [](int, const address_t&) { return false; };
    bool interrupted = false;
    if (!dump(probe, none, interrupted, error)) {
        log::logger.log_msg(log::ERROR, "%s: conntrack table cannot be read (%d: %s)%s",
                            "zorvane::libplatform::device::lnx::conntrack_t::open", int(error),
                            std::strerror(int(error)),
                            error == EPERM ? ", the service needs CAP_NET_ADMIN" : "");
        close();
        return false;
    }
    return true;
}

void conntrack_t::close()
{
    if (events_)
        nfct_close(events_);
    dump_.close();
    traffic_.close();
    events_ = nullptr;
}

bool conntrack_t::drain_events(flow_table_t& table, const flow_table_t::is_local_fn& is_local)
{
    pass_t pass{&table, &is_local};
    bool whole = true;
    nfct_callback_register(events_, NFCT_T_DESTROY, on_event, &pass);
    for (int guard = 0; guard < 1 << 20; ++guard) {
        errno = 0;
        const int r = nfct_catch(events_);
        if (r >= 0)
            continue;
        // ENOBUFS: events were lost; the dump still ends those flows.
        if (errno == ENOBUFS) {
            whole = false;
            continue;
        }
        break;
    }
    nfct_callback_unregister(events_);
    return whole;
}

bool conntrack_t::dump(flow_table_t& table, const flow_table_t::is_local_fn& is_local, bool& interrupted,
                       std::uint32_t& error)
{
    struct {
        nlmsghdr h;
        nfgenmsg g;
    } req{};
    req.h.nlmsg_type = (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_GET;
    req.g.nfgen_family = AF_UNSPEC;
    req.g.version = NFNETLINK_V0;
    interrupted = false;
    std::uint32_t soonest = UINT32_MAX;
    const bool ok = dump_.dump(&req, sizeof req, [&](const nlmsghdr* h) {
        // The table changed under the dump: entries may be missing from it.
        if (h->nlmsg_flags & NLM_F_DUMP_INTR)
            interrupted = true;
        ct_entry_t e;
        std::uint32_t timeout_s = UINT32_MAX;
        if (parse_entry(h, e, &timeout_s)) {
            table.seen(e, is_local);
            soonest = std::min(soonest, timeout_s);
        }
    }, error);
    soonest_timeout_s_ = soonest;
    return ok;
}

bool conntrack_t::pull(flow_table_t& table, const flow_table_t::is_local_fn& is_local, std::uint32_t& error)
{
    if (!dump_.is_open() || !events_) {
        error = EBADF;
        return false;
    }
    if (!drain_events(table, is_local))
        last_whole_ = false;
    table.begin_dump();
    // Read before the dump, so a packet that comes after it shows in the next stamp.
    std::vector<std::uint64_t> stamp;
    const bool stamped = traffic_.stamp(stamp);
    const bool quiet = stamped && traffic_known_ && stamp == traffic_stamp_;
    const std::uint64_t now = libcore::clock::mono_ms();
    // Until the first entry's time-out: past it the dump would end its flow.
    const std::uint64_t fresh_ms = std::min<std::uint64_t>(quiet_dump_ms, std::uint64_t{soonest_timeout_s_} * 1000);
    if (quiet && last_whole_ && now - last_dump_ms_ < fresh_ms)
        return true;
    last_whole_ = false;
    traffic_known_ = false;
    bool interrupted = false;
    ++dumps_;
    if (!dump(table, is_local, interrupted, error)) {
        if (!error)
            error = EIO;
        return false;
    }
    last_dump_ms_ = now;
    traffic_stamp_ = std::move(stamp);
    traffic_known_ = stamped;
    // The dump leaves out entries past their time-out and removes them as it goes;
    // their destroy events, with the final counters, are read before the rest is
    // taken as ended.
    const bool events_whole = drain_events(table, is_local);
    if (!interrupted)
        table.end_dump();
    last_whole_ = !interrupted && events_whole;
    return true;
}

}  // namespace zorvane::libplatform::device::lnx
