#pragma once
// A plain netlink socket for the requests of rtnetlink and sock_diag: dumps, and
// single requests answered by one message.
#include <libplatform/os/fd.h>

#include <cstdint>
#include <functional>
#include <memory>

struct nlmsghdr;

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

}  // namespace zorvane::libplatform::os
