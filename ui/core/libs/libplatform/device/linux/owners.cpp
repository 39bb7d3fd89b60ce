#include <libplatform/device/linux/owners.h>

#include <libplatform/os/proc_fds.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <unordered_map>

namespace zorvane::libplatform::device::lnx {

bool owners_t::open(error_t& error)
{
    // A lost answer must not hold the pull up for long.
    return sockets.open(error, 200);
}

std::vector<owner_t> owners_t::resolve(const std::vector<owner_query_t>& queries)
{
    std::vector<owner_t> out(queries.size());
    if (queries.empty() || !sockets.is_open())
        return out;
    // Each flow's own socket is asked for by its ends, the kernel's own look-up: a
    // dump walks every socket of every namespace, tens of thousands waiting out
    // TIME_WAIT at churn, for a few flows. The look-up takes a dual-stack IPv6 socket
    // for IPv4, and UDP's is the receive path's, so it also finds the unconnected
    // socket on the local port. An accepted connection whose socket is gone, waits
    // out TIME_WAIT or is not yet accepted belongs to its listener, asked for next.
    const address_t none{};
    std::vector<std::uint64_t> inodes(queries.size(), 0);
    for (int step = 0; step < 2; ++step) {
        asks_.clear();
        asked_.clear();
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const owner_query_t& q = queries[i];
            if ((q.l4 != IPPROTO_TCP && q.l4 != IPPROTO_UDP) || inodes[i] != 0)
                continue;
            const bool listener = q.l4 == IPPROTO_TCP && q.inbound && (step == 1 || q.closed);
            if (step == 1 && (!listener || q.closed))
                continue;
            os::diag_query_t& a = asks_.emplace_back();
            a.family = q.l3;
            a.protocol = q.l4;
            a.local = q.local;
            a.local_port = q.local_port;
            a.remote = listener ? none : q.remote;
            a.remote_port = listener ? 0 : q.remote_port;
            asked_.push_back(i);
        }
        if (asks_.empty())
            continue;
        sockets.find_sockets(asks_, answers_);
        for (std::size_t k = 0; k < asked_.size(); ++k)
            inodes[asked_[k]] = answers_[k].inode;
    }

    const auto pids = os::processes_of(inodes);
    std::unordered_map<std::uint64_t, std::string> paths;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        auto p = pids.find(inodes[i]);
        if (p == pids.end())
            continue;
        auto c = paths.find(p->second);
        if (c == paths.end())
            c = paths.emplace(p->second, os::read_exe(p->second)).first;
        out[i].pid = p->second;
        out[i].path = c->second;
    }
    return out;
}

}  // namespace zorvane::libplatform::device::lnx
