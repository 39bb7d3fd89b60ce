#include <libplatform/os/netlink.h>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace zorvane::libplatform::os {

bool netlink_t::open(int protocol, std::uint32_t& error, int recv_timeout_ms)
{
    fd_.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol));
    if (!fd_) {
        error = errno;
        return false;
    }
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error = errno;
        close();
        return false;
    }
    if (recv_timeout_ms > 0) {
        timeval tv{recv_timeout_ms / 1000, (recv_timeout_ms % 1000) * 1000};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    return true;
}

bool netlink_t::dump(void* request, std::uint32_t length,
                     const std::function<void(const nlmsghdr*)>& on_msg, std::uint32_t& error)
{
    if (!fd_) {
        error = EBADF;
        return false;
    }
    auto* req = static_cast<nlmsghdr*>(request);
    req->nlmsg_len = length;
    req->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req->nlmsg_seq = ++seq;
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    if (::sendto(fd_.get(), request, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        error = errno;
        return false;
    }
    constexpr std::size_t dump_buf_size = 64 * 1024;
    if (!dump_buf)
        dump_buf = std::make_unique_for_overwrite<char[]>(dump_buf_size);
    char* const buf = dump_buf.get();
    for (;;) {
        const ssize_t n = ::recv(fd_.get(), buf, dump_buf_size, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            error = EIO;
            return false;
        }
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != seq)
                continue;
            if (h->nlmsg_type == NLMSG_DONE)
                return true;
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                if (h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && e->error != 0) {
                    error = static_cast<std::uint32_t>(-e->error);
                    return false;
                }
                continue;
            }
            on_msg(h);
        }
    }
}

bool netlink_t::request(void* request, std::uint32_t length, std::uint16_t flags,
                        const std::function<bool(const nlmsghdr*)>& on_msg)
{
    if (!fd_)
        return false;
    auto* req = static_cast<nlmsghdr*>(request);
    req->nlmsg_len = length;
    req->nlmsg_flags = flags;
    req->nlmsg_seq = ++seq;
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    if (::sendto(fd_.get(), request, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        return false;
    alignas(nlmsghdr) char buf[8192];
    for (int tries = 0; tries < 8; ++tries) {
        const ssize_t got = ::recv(fd_.get(), buf, sizeof buf, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        int left = static_cast<int>(got);
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != seq)
                continue;  // a late answer to an earlier request
            if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE)
                return false;
            return on_msg(h);
        }
    }
    return false;
}

netlink_slots_t::netlink_slots_t(int count)
    : buf_(std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(count) * slot_size)),
      iov_(static_cast<std::size_t>(count)), hdrs_(static_cast<std::size_t>(count))
{
    for (std::size_t i = 0; i < iov_.size(); ++i) {
        iov_[i] = {buf_.get() + i * slot_size, slot_size};
        hdrs_[i] = {};
        hdrs_[i].msg_hdr.msg_iov = &iov_[i];
        hdrs_[i].msg_hdr.msg_iovlen = 1;
    }
}

int netlink_slots_t::receive(int fd, int flags)
{
    for (auto& h : hdrs_)
        h.msg_hdr.msg_flags = 0;
    return ::recvmmsg(fd, hdrs_.data(), static_cast<unsigned>(hdrs_.size()), flags, nullptr);
}

}  // namespace zorvane::libplatform::os
