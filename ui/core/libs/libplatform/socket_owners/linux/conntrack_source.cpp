#include <libplatform/socket_owners/linux/conntrack_source.h>

#include <libplatform/os/ct_message.h>

#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace zorvane::libplatform::socket_owners::lnx {
namespace {

constexpr int slot_count = 64;

}  // namespace

// ---- conntrack events

conntrack_source_t::~conntrack_source_t() { close(); }

bool conntrack_source_t::open(on_new_fn on_new, error_t& error)
{
    close();
    fd_ = os::open_ct_events(1u << (NFNLGRP_CONNTRACK_NEW - 1), error);
    if (!fd_)
        return false;
    if (!slots_)
        slots_ = std::make_unique<os::netlink_slots_t>(slot_count);
    on_new_ = std::move(on_new);
    return true;
}

void conntrack_source_t::close() { fd_.reset(); }

void conntrack_source_t::on_message(const nlmsghdr* h)
{
    bool destroy = false;
    int l3 = 0;
    const void* attrs = nullptr;
    int left = 0;
    // The group carries new entries only; an entry made by an update is not one.
    if (!os::ct_entry_attrs(h, destroy, l3, attrs, left) || destroy || !(h->nlmsg_flags & NLM_F_CREATE))
        return;
    if (l3 != AF_INET && l3 != AF_INET6)
        return;
    new_conn_t c;
    c.l3 = l3;
    bool tuple = false;
    os::for_attrs(attrs, left, [&](int type, const void* v, int n) {
        if (type != CTA_TUPLE_ORIG || tuple)
            return;
        tuple = true;
        os::parse_tuple(v, n, c.src, c.dst, c.sport, c.dport, c.l4);
    });
    if (tuple && (c.l4 == IPPROTO_TCP || c.l4 == IPPROTO_UDP))
        batch_.push_back(c);
}

std::size_t conntrack_source_t::drain()
{
    if (!fd_)
        return 0;
    // Everything queued is read first, then resolved: one fd folder read serves every
    // socket of its process in the batch. A receive that fills fewer slots than it has
    // emptied the socket; a lost burst (ENOBUFS) is counted and reading goes on.
    batch_.clear();
    for (int guard = 0; guard < 1024 && batch_.size() + slot_count <= max_batch; ++guard) {
        const int got = slots_->receive(fd_.get(), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {
                ++overruns_;
                continue;
            }
            break;
        }
        for (int i = 0; i < got; ++i)
            slots_->each(i, [&](const nlmsghdr* h) { on_message(h); });
        if (got < slot_count)
            break;
    }
    if (!batch_.empty())
        on_new_(batch_);
    return batch_.size();
}

}  // namespace zorvane::libplatform::socket_owners::lnx
