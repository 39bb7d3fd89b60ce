#include <libplatform/socket_owners/linux/diag_counts.h>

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
    // The kernel counts the peer's FIN as a byte received: in the states after it, and
    // mostly at the end (a reset may end a connection without one).
    const bool fin_in = closed || s.state == TCP_CLOSE_WAIT || s.state == TCP_LAST_ACK || s.state == TCP_CLOSING;
    c.received = s.bytes_received - (fin_in && s.bytes_received > 0 ? 1 : 0);
    c.closed = closed;
    return c;
}

// Listeners move nothing, and time-wait and request sockets keep no counters.
constexpr std::uint32_t counted_states =
    os::sock_diag_t::all_states & ~((1u << TCP_LISTEN) | (1u << TCP_TIME_WAIT) | (1u << 12 /* TCP_NEW_SYN_RECV */));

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
    last_.clear();
    now_.clear();
    closes_lost_ = false;
}

bool diag_counts_t::read(std::vector<socket_counts_t>& out, error_t& error)
{
    if (!is_open()) {
        error = {"sock_diag counters: not open", EBADF};
        return false;
    }
    now_.clear();
    const std::size_t first = out.size();
    for (const int family : {AF_INET, AF_INET6}) {
        const bool ok = diag_.dump(
            family, IPPROTO_TCP, counted_states,
            [&](const os::diag_socket_t& s) {
                if (!s.counted)
                    return;
                // A dump tried again hands a socket again: it shows once.
                socket_counts_t c = counts_of(s, false);
                auto [it, fresh] = now_.try_emplace(ends_of(c));
                it->second.counts = c;
                if (fresh)
                    out.push_back(c);
            },
            error, true);
        if (!ok) {
            out.resize(first);
            now_.clear();
            return false;
        }
    }
    // After the dump: a socket freed meanwhile shows open and then closed, never not at all.
    closed_.clear();
    closes_lost_ = !closes_.drain([&](const os::diag_socket_t& s) {
        if (!s.counted)
            return;
        socket_counts_t c = counts_of(s, true);
        // Ended without a FIN, nothing came after what was shown.
        const ends_t e = ends_of(c);
        for (const auto* seen : {&now_, &last_}) {
            if (auto it = seen->find(e); it != seen->end()) {
                c.received = std::max(c.received, it->second.counts.received);
                break;
            }
        }
        out.push_back(c);
        closed_.push_back(e);
    }) || closes_lost_;
    for (const ends_t& e : closed_) {
        now_.erase(e);
        last_.erase(e);
    }
    // The kernel tells a close from a queue of its own, a little after the socket left
    // its table: one the dump no longer shows keeps its last counters one read more,
    // then ends with them.
    for (auto& [e, s] : last_) {
        if (now_.count(e))
            continue;
        if (!s.held) {
            s.held = true;
            out.push_back(s.counts);
            now_.emplace(e, s);
        } else {
            socket_counts_t c = s.counts;
            c.closed = true;
            out.push_back(c);
        }
    }
    last_.swap(now_);
    return true;
}

}  // namespace zorvane::libplatform::socket_owners::lnx
