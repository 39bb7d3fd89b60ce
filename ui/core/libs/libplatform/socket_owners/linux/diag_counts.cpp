#include <libplatform/socket_owners/linux/diag_counts.h>

#include <libcore/time/clock.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace zorvane::libplatform::socket_owners::lnx {
namespace {

bool is_v4_mapped(const std::uint8_t* a)
{
    static const std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(a, prefix, 12) == 0;
}

// Ends as the flows name them: a dual-stack socket's IPv4 connection in IPv4 form.
socket_counts_t counts_of(const os::diag_socket_t& s, bool closed)
{
    socket_counts_t c;
    c.l3 = s.family;
    c.l4 = IPPROTO_TCP;
    c.local = s.local;
    c.remote = s.remote;
    if (c.l3 == AF_INET6 && is_v4_mapped(c.local.data()) && is_v4_mapped(c.remote.data())) {
        c.l3 = AF_INET;
        std::memmove(c.local.data(), c.local.data() + 12, 4);
        std::memset(c.local.data() + 4, 0, 12);
        std::memmove(c.remote.data(), c.remote.data() + 12, 4);
        std::memset(c.remote.data() + 4, 0, 12);
    }
    c.local_port = s.local_port;
    c.remote_port = s.remote_port;
    c.sent = s.bytes_sent;
    c.received = os::payload_received(s, closed);
    c.closed = closed;
    return c;
}

}  // namespace

std::size_t diag_counts_t::ends_hash_t::operator()(const ends_t& e) const
{
    std::uint64_t w[4];
    std::memcpy(w, e.local.data(), 16);
    std::memcpy(w + 2, e.remote.data(), 16);
    std::uint64_t h = (std::uint64_t(e.local_port) << 16 | e.remote_port) ^ (std::uint64_t(std::uint32_t(e.l3)) << 40);
    for (const std::uint64_t v : w)
        h = (h ^ v) * 0x100000001B3ull + (h >> 29);
    return static_cast<std::size_t>(h);
}

diag_counts_t::ends_t diag_counts_t::ends_of(const socket_counts_t& c)
{
    return ends_t{c.l3, c.local, c.remote, c.local_port, c.remote_port};
}

bool diag_counts_t::open(error_t& error)
{
    close();
    // The group first: a socket freed between the two is told, not missed.
    if (!closes_.open(error) || !diag_.open(error, 1000)) {
        close();
        return false;
    }
    return true;
}

void diag_counts_t::close()
{
    closes_.close();
    diag_.close();
    watched_.clear();
    {
        libcore::threads::lock_guard_t g(lock_);
        added_.clear();
    }
    closes_lost_ = false;
    stopping_ = false;
}

void diag_counts_t::watch(int l3, const address_t& local, std::uint16_t local_port, const address_t& remote,
                          std::uint16_t remote_port)
{
    libcore::threads::lock_guard_t g(lock_);
    if (added_.size() < max_watched)
        added_.push_back(ends_t{l3, local, remote, local_port, remote_port});
}

bool diag_counts_t::read(std::vector<socket_counts_t>& out, error_t& error)
{
    if (!is_open()) {
        error = {"sock_diag counters: not open", EBADF};
        return false;
    }
    taken_.clear();
    {
        libcore::threads::lock_guard_t g(lock_);
        taken_.swap(added_);
    }
    for (const ends_t& e : taken_) {
        if (watched_.size() >= max_watched)
            break;
        watch_t& w = watched_[e];
        w.counts.l3 = e.l3;
        w.counts.l4 = IPPROTO_TCP;
        w.counts.local = e.local;
        w.counts.remote = e.remote;
        w.counts.local_port = e.local_port;
        w.counts.remote_port = e.remote_port;
    }
    // Each connection asked for by its ends: a whole dump walks every bucket of the
    // kernel's socket table, shared by all namespaces, milliseconds even when empty.
    queries_.clear();
    asked_.clear();
    for (const auto& [e, w] : watched_) {
        os::diag_query_t q;
        q.family = e.l3;
        q.protocol = IPPROTO_TCP;
        q.local = e.local;
        q.remote = e.remote;
        q.local_port = e.local_port;
        q.remote_port = e.remote_port;
        queries_.push_back(q);
        asked_.push_back(e);
    }
    diag_.find_each(queries_, os::sock_diag_t::all_states, found_, true);
    for (std::size_t i = 0; i < asked_.size(); ++i) {
        auto it = watched_.find(asked_[i]);
        watch_t& w = it->second;
        const os::diag_socket_t& s = found_[i];
        // A look-up that finds no connected socket may answer with the listener.
        const bool open = s.family != 0 && s.counted && s.remote_port != 0 && s.state != TCP_LISTEN &&
                          s.state != TCP_TIME_WAIT && s.state != TCP_CLOSE;
        w.found = open;
        if (open) {
            socket_counts_t c = counts_of(s, false);
            c.l3 = w.counts.l3;
            c.local = w.counts.local;
            c.remote = w.counts.remote;
            w.counts = c;
            w.shown = true;
            w.held = false;
            out.push_back(c);
        }
    }
    // After the look-ups: a socket freed meanwhile shows open and then closed, never not
    // at all.
    take_closes(out);
    if (stopping_.exchange(false))
        wait_for_closes(out);
    // One not found keeps its last counters until its close is told, or ends with
    // them once it was held long enough. Reads may come a millisecond apart: the hold
    // is timed, not counted in reads.
    const std::uint64_t now = libcore::clock::mono_ms();
    for (auto it = watched_.begin(); it != watched_.end();) {
        watch_t& w = it->second;
        if (w.found) {
            ++it;
            continue;
        }
        if (!w.held) {
            w.held = true;
            w.held_since_ms = now;
        }
        if (now - w.held_since_ms < hold_ms) {
            if (w.shown)
                out.push_back(w.counts);
            ++it;
            continue;
        }
        // Never shown: it never came (an accepted one that stayed a request), or it
        // went before it was read and its close was lost.
        if (w.shown) {
            socket_counts_t c = w.counts;
            c.closed = true;
            out.push_back(c);
        }
        it = watched_.erase(it);
    }
    return true;
}

std::size_t diag_counts_t::take_closes(std::vector<socket_counts_t>& out)
{
    std::size_t unfound = 0;
    closes_lost_ = !closes_.drain([&](const os::diag_socket_t& s) {
        if (!s.counted)
            return;
        socket_counts_t c = counts_of(s, true);
        auto it = watched_.find(ends_of(c));
        if (it == watched_.end())
            return;  // not one of the connections that started since the open
        // Ended without a FIN, nothing came after what was shown.
        if (it->second.shown)
            c.received = std::max(c.received, it->second.counts.received);
        out.push_back(c);
        unfound += !it->second.found;
        watched_.erase(it);
    }) || closes_lost_;
    return unfound;
}

void diag_counts_t::wait_for_closes(std::vector<socket_counts_t>& out)
{
    auto missing = static_cast<std::size_t>(
        std::count_if(watched_.begin(), watched_.end(), [](const auto& w) { return !w.second.found; }));
    // Bounded by the clock, and by quiet slices alone where the clock does not move.
    const std::uint64_t until = libcore::clock::mono_ms() + last_wait_ms;
    for (int quiet = 0; missing > 0 && quiet < last_wait_ms / wait_slice_ms && libcore::clock::mono_ms() < until;) {
        if (closes_.wait(wait_slice_ms))
            missing -= take_closes(out);
        else
            ++quiet;
    }
}

}  // namespace zorvane::libplatform::socket_owners::lnx
