#pragma once
// A plain netlink socket for the requests of rtnetlink and sock_diag: dumps, and
// single requests answered by one message.
#include <libplatform/error.h>
#include <libplatform/os/fd.h>

#include <linux/netlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zorvane::libplatform::os {

// NLMSG_OK and NLMSG_NEXT with one unsigned length: the macros compare the header's
// unsigned length with a signed one. A step never passes the end of the bytes left.
inline bool nlmsg_ok(const nlmsghdr* h, std::uint32_t left)
{
    return left >= sizeof(nlmsghdr) && h->nlmsg_len >= sizeof(nlmsghdr) && h->nlmsg_len <= left;
}
inline const nlmsghdr* nlmsg_next(const nlmsghdr* h, std::uint32_t& left)
{
    const std::uint32_t step = std::min<std::uint32_t>(NLMSG_ALIGN(h->nlmsg_len), left);
    left -= step;
    return reinterpret_cast<const nlmsghdr*>(reinterpret_cast<const char*>(h) + step);
}

// One datagram of an answer as it came off the socket.
struct datagram_t {
    std::size_t length = 0;    // the bytes in the buffer
    bool truncated = false;    // it was longer than the buffer: the rest is lost
    std::uint32_t sender = 0;  // the netlink port it came from (0: the kernel)
};

// The two socket calls a dump makes, apart from its reading so that tests can play
// the kernel's side with crafted datagrams.
class dump_io_t {
public:
    virtual ~dump_io_t() = default;
    // Sends one request; false with the failed call and its errno.
    virtual bool send(const void* data, std::size_t length, error_t& error) = 0;
    // Waits for the next datagram; false with the failed call and its errno (EAGAIN:
    // none came in time).
    virtual bool receive(char* buf, std::size_t size, datagram_t& out, error_t& error) = 0;
};

// What a dump hands its caller: every answer message, and a call before each new try
// after the kernel marked an answer interrupted (the table changed under it): what the
// earlier try handed on is to be forgotten then, as the new try hands it all again.
using dump_message_fn = std::function<void(const nlmsghdr*)>;
using dump_restart_fn = std::function<void()>;

inline constexpr int dump_tries = 3;

// One whole dump over `io` from the socket bound to `port`. Only the kernel's
// datagrams count, and in them only messages to `port` with the request's sequence
// (the next of `seq`): another process may write to any port, and a late answer to an
// earlier request may still come. A datagram cut short, a message running past its
// datagram, an error message or an end carrying an error fail the dump (EMSGSIZE,
// EBADMSG, the kernel's errno); the answer is still read to its end, so the socket is
// ready for the next request. An answer marked interrupted is asked again, at most
// `dump_tries` times in all, then fails with EINTR (what the last try gave was handed
// on). False with the step that failed and its errno; messages of a failed answer after the failure are
// not handed on.
bool run_dump(dump_io_t& io, std::uint32_t port, std::uint32_t& seq, nlmsghdr* request, std::uint32_t length, char* buf,
              std::size_t size, const dump_message_fn& on_msg, const dump_restart_fn& on_restart, error_t& error);

// Moves, never copies: it owns its socket.
class netlink_t {
public:
    // `recv_timeout_ms` > 0: an answer that does not come within it fails the request.
    bool open(int protocol, error_t& error, int recv_timeout_ms = 0);
    void close() { fd_.reset(); }
    bool is_open() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    // The port the kernel gave the socket.
    std::uint32_t port() const { return port_; }
    // Sends one dump request (its header is completed here) and reads the answer as
    // run_dump does. `on_restart` may be empty when nothing handed on needs forgetting.
    bool dump(void* request, std::uint32_t length, const dump_message_fn& on_msg, const dump_restart_fn& on_restart,
              error_t& error);
    // The same for a request of `type` whose fixed header (family and the like) is `body`.
    template <typename Body>
    bool dump(std::uint16_t type, const Body& body, const dump_message_fn& on_msg, const dump_restart_fn& on_restart,
              error_t& error)
    {
        struct {
            nlmsghdr h;
            Body b;
        } req{};
        req.h.nlmsg_type = type;
        req.b = body;
        return dump(&req, sizeof req, on_msg, on_restart, error);
    }
    // Sends one request (flags given by the caller, sequence completed here) and hands
    // the first answer to it to `on_msg`, late answers to earlier requests passed over.
    // False when none comes, or it is an error or the end of a dump.
    bool request(void* request, std::uint32_t length, std::uint16_t flags,
                 const std::function<bool(const nlmsghdr*)>& on_msg);

private:
    fd_t fd_;
    std::uint32_t port_ = 0;
    std::uint32_t seq = 0;
    // The dump buffer, kept: dumps come every second, and a fresh 64 KiB each time
    // cost more in the allocator than the dump itself.
    std::unique_ptr<char[]> dump_buf;
};

// The calling thread's netlink socket of `protocol`, kept from request to request for
// readers that ask the kernel every second: a socket each time paid a socket, a bind and a
// fresh dump buffer, more than a small dump costs. It is a socket of the network namespace
// the thread is in at the call: one made in another namespace (or before a fork) is made
// anew, so a reader still sees the namespace of the thread that calls it. Sockets of
// another `recv_timeout_ms` (as for netlink_t::open) are kept apart. Nullptr with the
// failed step when none can be opened; the socket lives until the thread ends or
// drop_thread_netlink(). A request's callbacks must not ask on it again.
netlink_t* thread_netlink(int protocol, int recv_timeout_ms, error_t& error);
// Lets that socket go after a request on it failed: what is left of a cut or late answer
// stays with it, and the next request is made on a new one.
void drop_thread_netlink(int protocol, int recv_timeout_ms);

// Receive slots for netlink messages that come one to a datagram (events, the
// answers to a batch of requests), many taken a call.
class netlink_slots_t {
public:
    // A conntrack entry or a socket's diagnosis with its attributes is well under a
    // kilobyte; a slot a page long put a page of its own under every message of a
    // burst (64 slots: 256 KiB resident for each reader).
    static constexpr std::size_t slot_size = 2048;

    explicit netlink_slots_t(int count);
    netlink_slots_t(const netlink_slots_t&) = delete;
    netlink_slots_t& operator=(const netlink_slots_t&) = delete;

    // recvmmsg with `flags` into every slot; -1 with errno when nothing came.
    int receive(int fd, int flags);
    // Every whole message of slot `i`; false when its datagram was cut short (a message
    // cut in two is not passed on).
    template <typename F>
    bool each(int i, F&& f) const
    {
        const mmsghdr& m = hdrs_[static_cast<std::size_t>(i)];
        std::uint32_t left = m.msg_len;
        for (auto* h = static_cast<const nlmsghdr*>(m.msg_hdr.msg_iov->iov_base); nlmsg_ok(h, left);
             h = nlmsg_next(h, left))
            f(h);
        return !(m.msg_hdr.msg_flags & MSG_TRUNC);
    }
    // Every message waiting on `fd`, in at most `rounds` receives, never waiting; false
    // when some were lost (ENOBUFS: the queue was full) or a datagram was cut short.
    template <typename F>
    bool drain(int fd, int rounds, F&& f)
    {
        bool whole = true;
        for (int round = 0; round < rounds; ++round) {
            const int n = receive(fd, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == ENOBUFS) {
                    whole = false;
                    continue;
                }
                break;
            }
            for (int i = 0; i < n; ++i)
                whole = each(i, f) && whole;
        }
        return whole;
    }

private:
    std::unique_ptr<std::uint8_t[]> buf_;
    std::vector<iovec> iov_;
    std::vector<mmsghdr> hdrs_;
};

}  // namespace zorvane::libplatform::os
