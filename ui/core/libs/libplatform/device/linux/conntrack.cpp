#include <libplatform/device/linux/conntrack.h>

#include <libcore/log/log_mng.h>

#include <fcntl.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorvane::libplatform::device::lnx {
namespace {

namespace log = zorvane::libcore::log;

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

int on_dump(enum nf_conntrack_msg_type, struct nf_conntrack* ct, void* data)
{
    auto* p = static_cast<pass_t*>(data);
    p->table->seen(to_entry(ct), *p->is_local);
    return NFCT_CB_CONTINUE;
}

int on_event(enum nf_conntrack_msg_type type, struct nf_conntrack* ct, void* data)
{
    auto* p = static_cast<pass_t*>(data);
    if (type == NFCT_T_DESTROY)
        p->table->destroyed(to_entry(ct), *p->is_local);
    return NFCT_CB_CONTINUE;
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
    _dump = nfct_open(CONNTRACK, 0);
    if (!_dump) {
        error = errno ? errno : EPROTONOSUPPORT;
        log::logger.log_msg(log::ERROR, "%s: conntrack netlink socket cannot be opened (%d: %s)",
                            "zorvane::libplatform::device::lnx::conntrack_t::open", int(error),
                            std::strerror(int(error)));
        return false;
    }
    _events = nfct_open(CONNTRACK, NF_NETLINK_CONNTRACK_DESTROY);
    if (!_events) {
        error = errno ? errno : EPROTONOSUPPORT;
        log::logger.log_msg(log::ERROR, "%s: conntrack events cannot be subscribed (%d: %s)",
                            "zorvane::libplatform::device::lnx::conntrack_t::open", int(error),
                            std::strerror(int(error)));
        close();
        return false;
    }
    const int fd = nfct_fd(_events);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int size = 8 << 20;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Probe once so a missing privilege shows at open, not at the first pull.
    std::uint32_t family = AF_UNSPEC;
    flow_table_t probe;
    const flow_table_t::is_local_fn none = [](int, const address_t&) { return false; };
    pass_t pass{&probe, &none};
    nfct_callback_register(_dump, NFCT_T_ALL, on_dump, &pass);
    const int r = nfct_query(_dump, NFCT_Q_DUMP, &family);
    nfct_callback_unregister(_dump);
    if (r != 0) {
        error = errno ? errno : EIO;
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
    if (_events)
        nfct_close(_events);
    if (_dump)
        nfct_close(_dump);
    _events = nullptr;
    _dump = nullptr;
}

bool conntrack_t::pull(flow_table_t& table, const flow_table_t::is_local_fn& is_local, std::uint32_t& error)
{
    if (!_dump || !_events) {
        error = EBADF;
        return false;
    }
    pass_t pass{&table, &is_local};
    nfct_callback_register(_events, NFCT_T_DESTROY, on_event, &pass);
    for (int guard = 0; guard < 1 << 20; ++guard) {
        errno = 0;
        const int r = nfct_catch(_events);
        if (r >= 0)
            continue;
        // ENOBUFS: events were lost; the dump below still ends those flows.
        if (errno == ENOBUFS)
            continue;
        break;
    }
    nfct_callback_unregister(_events);

    std::uint32_t family = AF_UNSPEC;
    table.begin_dump();
    nfct_callback_register(_dump, NFCT_T_ALL, on_dump, &pass);
    const int r = nfct_query(_dump, NFCT_Q_DUMP, &family);
    nfct_callback_unregister(_dump);
    if (r != 0) {
        error = errno ? errno : EIO;
        return false;
    }
    table.end_dump();
    return true;
}

}  // namespace zorvane::libplatform::device::lnx
