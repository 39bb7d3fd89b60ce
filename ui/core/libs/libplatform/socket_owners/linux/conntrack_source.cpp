#include <libplatform/socket_owners/linux/conntrack_source.h>

#include <fcntl.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorvane::libplatform::socket_owners::lnx {
namespace {

void copy_addr(address_t& out, const nf_conntrack* ct, int l3, nf_conntrack_attr a4, nf_conntrack_attr a6)
{
    out.fill(0);
    if (l3 == AF_INET) {
        const std::uint32_t v = nfct_get_attr_u32(ct, a4);
        std::memcpy(out.data(), &v, 4);
    } else if (const void* p = nfct_get_attr(ct, a6)) {
        std::memcpy(out.data(), p, 16);
    }
}

int on_ct_event(enum nf_conntrack_msg_type type, struct nf_conntrack* ct, void* data)
{
    if (type != NFCT_T_NEW)
        return NFCT_CB_CONTINUE;
    new_conn_t c;
    c.l3 = nfct_get_attr_u8(ct, ATTR_L3PROTO);
    c.l4 = nfct_get_attr_u8(ct, ATTR_L4PROTO);
    if ((c.l3 != AF_INET && c.l3 != AF_INET6) || (c.l4 != IPPROTO_TCP && c.l4 != IPPROTO_UDP))
        return NFCT_CB_CONTINUE;
    copy_addr(c.src, ct, c.l3, ATTR_IPV4_SRC, ATTR_IPV6_SRC);
    copy_addr(c.dst, ct, c.l3, ATTR_IPV4_DST, ATTR_IPV6_DST);
    c.sport = ntohs(nfct_get_attr_u16(ct, ATTR_PORT_SRC));
    c.dport = ntohs(nfct_get_attr_u16(ct, ATTR_PORT_DST));
    auto* batch = static_cast<std::vector<new_conn_t>*>(data);
    batch->push_back(c);
    // The rest stays queued for the next drain.
    return batch->size() < conntrack_source_t::max_batch ? NFCT_CB_CONTINUE : NFCT_CB_STOP;
}

}  // namespace

// ---- sock_diag

bool sock_lookup_t::open(std::uint32_t& error)
{
    // A lost answer must not hold the source up for long.
    return diag.open(error, 200);
}

bool sock_lookup_t::find(int l3, std::uint8_t l4, const address_t& local, std::uint16_t lport,
                         const address_t& remote, std::uint16_t rport, found_sock_t& out)
{
    os::diag_socket_t s;
    // A connection still waiting in the accept queue has no inode of its own.
    if (!diag.find(l3, l4, os::sock_diag_t::all_states, local, lport, remote, rport, s) || s.inode == 0)
        return false;
    out.inode = s.inode;
    out.uid = s.uid;
    return true;
}

void sock_lookup_t::find_each(const std::vector<os::diag_query_t>& queries, std::vector<found_sock_t>& out)
{
    diag.find_each(queries, os::sock_diag_t::all_states, answers_);
    out.assign(queries.size(), found_sock_t{});
    for (std::size_t i = 0; i < queries.size(); ++i) {
        out[i].inode = answers_[i].inode;
        out[i].uid = answers_[i].uid;
    }
}

// ---- conntrack events

conntrack_source_t::~conntrack_source_t()
{
    close();
}

bool conntrack_source_t::open(on_new_fn on_new, std::uint32_t& error)
{
    close();
    h_ = nfct_open(CONNTRACK, NF_NETLINK_CONNTRACK_NEW);
    if (!h_) {
        error = errno ? errno : EPROTONOSUPPORT;
        return false;
    }
    const int fd = nfct_fd(h_);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int size = 8 << 20;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    on_new_ = std::move(on_new);
    nfct_callback_register(h_, NFCT_T_NEW, on_ct_event, &batch_);
    return true;
}

void conntrack_source_t::close()
{
    if (h_)
        nfct_close(h_);
    h_ = nullptr;
}

int conntrack_source_t::fd() const
{
    return h_ ? nfct_fd(h_) : -1;
}

std::size_t conntrack_source_t::drain()
{
    if (!h_)
        return 0;
    // Everything queued is read first, then resolved: one fd folder read serves every
    // socket of its process in the batch, and each event costs one receive, no poll.
    batch_.clear();
    // One catch reads until the socket is empty (or the batch full); a lost burst
    // (ENOBUFS) is counted and reading goes on.
    for (int guard = 0; guard < 64 && batch_.size() < max_batch; ++guard) {
        errno = 0;
        if (nfct_catch(h_) >= 0 || (errno != ENOBUFS && errno != EINTR))
            break;
        if (errno == ENOBUFS)
            ++overruns_;
    }
    if (!batch_.empty())
        on_new_(batch_);
    return batch_.size();
}

}  // namespace zorvane::libplatform::socket_owners::lnx
