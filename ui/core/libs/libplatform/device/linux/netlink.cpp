/*
 * Runs netlink dumps over one socket: open creates and binds it, then each dump sends a request
 * and blocks reading replies until the kernel marks the end. The descriptor and a running sequence
 * number are kept between dumps, and the number tells a dump's replies from leftovers of an
 * earlier one that stopped early. Failures come back as positive errno values.
 */
#include <libplatform/device/linux/netlink.h>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zorvane::libplatform::device::lnx {

netlink_t::~netlink_t()
{
    close();
}

bool netlink_t::open(int protocol, std::uint32_t& error)
{
    // Reopening drops the earlier socket first, so its descriptor is not leaked.
    close();
    _fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (_fd < 0) {
        error = errno;
        return false;
    }
    // The port id stays zero, which lets the kernel assign a unique one.
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    if (::bind(_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // Saved before close(), which may overwrite errno.
        error = errno;
        close();
        return false;
    }
    return true;
}

void netlink_t::close()
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
}

bool netlink_t::dump(void* request, std::uint32_t length,
                     const std::function<void(const nlmsghdr*)>& on_msg, std::uint32_t& error)
{
    if (_fd < 0) {
        error = EBADF;
        return false;
    }
    // The request must begin with an nlmsghdr whose type the caller has set; length, flags and
    // sequence are overwritten here.
    auto* req = static_cast<nlmsghdr*>(request);
    req->nlmsg_len = length;
    req->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req->nlmsg_seq = ++_seq;
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    if (::sendto(_fd, request, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        error = errno;
        return false;
    }
    std::vector<char> buf(64 * 1024);
    for (;;) {
        const ssize_t n = ::recv(_fd, buf.data(), buf.size(), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buf.data()); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != _seq)
                continue;
            if (h->nlmsg_type == NLMSG_DONE)
                return true;
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                // An error of zero is an acknowledgement and is passed over. The kernel sends
                // errno negated, so -13 is reported as 13.
                if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && e->error != 0) {
                    error = static_cast<std::uint32_t>(-e->error);
                    return false;
                }
                continue;
            }
            // The message lies in buf, which the next recv overwrites, so on_msg must copy
            // whatever it keeps.
            on_msg(h);
        }
    }
}

}  // namespace zorvane::libplatform::device::lnx
