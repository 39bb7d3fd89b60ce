#pragma once
// A plain netlink socket for the requests of rtnetlink and sock_diag: dumps, and
// single requests answered by one message.
#include <libplatform/os/fd.h>

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zorvane::libplatform::os {

// Moves, never copies: it owns its socket.
class netlink_t {
public:
    // `recv_timeout_ms` > 0: an answer that does not come within it fails the request.
    bool open(int protocol, std::uint32_t& error, int recv_timeout_ms = 0);
    void close() { fd_.reset(); }
    bool is_open() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    // Sends one dump request (its header is completed here) and hands every reply
    // message to `on_msg` until the dump is done. False with an errno value on failure.
    bool dump(void* request, std::uint32_t length, const std::function<void(const nlmsghdr*)>& on_msg,
              std::uint32_t& error);
    // Sends one request (flags given by the caller, sequence completed here) and hands
    // the first answer to it to `on_msg`, late answers to earlier requests passed over.
    // False when none comes, or it is an error or the end of a dump.
    bool request(void* request, std::uint32_t length, std::uint16_t flags,
                 const std::function<bool(const nlmsghdr*)>& on_msg);

private:
    fd_t fd_;
    std::uint32_t seq = 0;
    // The dump buffer, kept: dumps come every second, and a fresh 64 KiB each time
    // cost more in the allocator than the dump itself.
    std::unique_ptr<char[]> dump_buf;
};

// Receive slots for netlink messages that come one to a datagram (events, the
// answers to a batch of requests), many taken a call.
class netlink_slots_t {
public:
    static constexpr std::size_t slot_size = 4096;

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
        int left = static_cast<int>(m.msg_len);
        for (auto* h = static_cast<const nlmsghdr*>(m.msg_hdr.msg_iov->iov_base); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left))
            f(h);
        return !(m.msg_hdr.msg_flags & MSG_TRUNC);
    }

private:
    std::unique_ptr<std::uint8_t[]> buf_;
    std::vector<iovec> iov_;
    std::vector<mmsghdr> hdrs_;
};

}  // namespace zorvane::libplatform::os
