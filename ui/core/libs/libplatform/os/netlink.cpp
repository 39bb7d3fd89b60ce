/*
 * Sends netlink requests and reads their answers, as whole dumps or as single replies. netlink_t
 * owns a socket, its port and a running sequence number; its dump lends them, with a buffer, to
 * run_dump, which talks through dump_io_t and passes matching messages to a callback.
 * thread_netlink keeps such sockets per thread, one for each pair of protocol and timeout, and
 * opens one anew when the process or the thread's network namespace is another. netlink_slots_t
 * stands apart and receives many datagrams with one system call.
 */
#include <libplatform/os/netlink.h>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace zorvane::libplatform::os {

namespace {

// The socket's side of a dump.
class socket_io_t : public dump_io_t {
public:
    explicit socket_io_t(int fd) : fd_(fd) {}

    bool send(const void* data, std::size_t length, error_t& error) override
    {
        // nl_pid stays zero, which addresses the kernel.
        sockaddr_nl to{};
        to.nl_family = AF_NETLINK;
        if (::sendto(fd_, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
            error = {"netlink sendto", errno};
            return false;
        }
        return true;
    }

    bool receive(char* buf, std::size_t size, datagram_t& out, error_t& error) override
    {
        for (;;) {
            iovec iov{buf, size};
            sockaddr_nl from{};
            msghdr mh{};
            mh.msg_name = &from;
            mh.msg_namelen = sizeof from;
            mh.msg_iov = &iov;
            mh.msg_iovlen = 1;
            const ssize_t n = ::recvmsg(fd_, &mh, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // A receive timeout set in netlink_t::open ends here too, as EAGAIN.
                error = {"netlink recvmsg", errno};
                return false;
            }
            if (n == 0) {
                error = {"netlink recvmsg: nothing read", EIO};
                return false;
            }
            out.length = static_cast<std::size_t>(n);
            // With no flags given, recvmsg returns only the bytes it copied, so MSG_TRUNC is the
            // sign that the datagram was longer than the buffer.
            out.truncated = (mh.msg_flags & MSG_TRUNC) != 0;
            // A sender that names no netlink port is no kernel either.
            out.sender = mh.msg_namelen >= sizeof from && from.nl_family == AF_NETLINK ? from.nl_pid : ~0u;
            return true;
        }
    }

private:
    int fd_;
};

}  // namespace

// Each try sends the request and reads to the end of the dump. The first fault is kept in `failed`
// and reading goes on, so that the rest of this dump is not left in the socket for the next;
// on_msg gets nothing more from then on. It may have been given messages before a false return, so
// the caller must not take those for a whole dump.
bool run_dump(dump_io_t& io, std::uint32_t port, std::uint32_t& seq, nlmsghdr* request, std::uint32_t length, char* buf,
              std::size_t size, const dump_message_fn& on_msg, const dump_restart_fn& on_restart, error_t& error)
{
    request->nlmsg_len = length;
    request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    for (int tries = 1;; ++tries) {
        // A new number for each try lets the loop below pass over answers to an earlier one.
        request->nlmsg_seq = ++seq;
        if (!io.send(request, length, error))
            return false;
        bool interrupted = false;
        error_t failed;
        for (bool end = false; !end;) {
            datagram_t d;
            if (!io.receive(buf, size, d, error))
                return false;
            if (d.sender != 0)
                continue;  // only the kernel answers
            if (d.truncated && !failed.code)
                failed = {"netlink dump: datagram cut short", EMSGSIZE};
            // The smaller of the two keeps the walk inside the buffer even if a reported length
            // passes it.
            auto left = static_cast<std::uint32_t>(std::min(d.length, size));
            const auto* h = reinterpret_cast<const nlmsghdr*>(buf);
            for (; nlmsg_ok(h, left); h = nlmsg_next(h, left)) {
                if (h->nlmsg_seq != seq || h->nlmsg_pid != port)
                    continue;
                // The table changed while it was being dumped, so entries may be missing or
                // doubled. The dump is still read to its end before it is asked for again.
                if (h->nlmsg_flags & NLM_F_DUMP_INTR)
                    interrupted = true;
                if (h->nlmsg_type == NLMSG_DONE) {
                    // The kernel tells a dump that failed part way in its end.
                    int code = 0;
                    if (h->nlmsg_len >= NLMSG_LENGTH(sizeof code))
                        std::memcpy(&code, NLMSG_DATA(h), sizeof code);
                    // The kernel gives errors as negative errno values, so -4 here becomes 4 in
                    // `failed`.
                    if (code < 0 && !failed.code)
                        failed = {"netlink dump: failed end", -code};
                    end = true;
                    break;
                }
                if (h->nlmsg_type == NLMSG_ERROR) {
                    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                        if (!failed.code)
                            failed = {"netlink dump: error message cut short", EBADMSG};
                        continue;
                    }
                    const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                    if (e->error == 0)
                        continue;  // an acknowledgement
                    // Nothing follows an error that ends a dump.
                    error = failed.code ? failed : error_t{"netlink dump: error answer", -e->error};
                    return false;
                }
                if (!failed.code)
                    on_msg(h);
            }
            // Bytes left over mean that nlmsg_ok refused the next header. This is not asked after
            // the end, where the break leaves the last message still counted in `left`, nor for a
            // truncated datagram, which has its own error.
            if (!end && !d.truncated && left != 0 && !failed.code)
                failed = {"netlink dump: message past its datagram", EBADMSG};
        }
        if (failed.code) {
            error = failed;
            return false;
        }
        if (!interrupted)
            return true;
        if (tries >= dump_tries) {
            error = {"netlink dump: interrupted on every try", EINTR};
            return false;
        }
        // Called only when another try follows, so the caller can drop what the interrupted one
        // delivered.
        if (on_restart)
            on_restart();
    }
}

bool netlink_t::open(int protocol, error_t& error, int recv_timeout_ms)
{
    fd_.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol));
    if (!fd_) {
        error = {"netlink socket", errno};
        return false;
    }
    // With nl_pid zero the kernel chooses the port at bind. getsockname then reads it back, since
    // run_dump accepts only messages that carry it.
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    socklen_t len = sizeof sa;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        error = {"netlink bind", errno};
        close();
        return false;
    }
    port_ = sa.nl_pid;
    if (recv_timeout_ms > 0) {
        // 1500 ms become 1 second and 500000 microseconds.
        timeval tv{recv_timeout_ms / 1000, suseconds_t{recv_timeout_ms % 1000} * 1000};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    return true;
}

bool netlink_t::dump(void* request, std::uint32_t length, const dump_message_fn& on_msg,
                     const dump_restart_fn& on_restart, error_t& error)
{
    if (!fd_) {
        error = {"netlink dump: socket not open", EBADF};
        return false;
    }
    constexpr std::size_t dump_buf_size = std::size_t{64} * 1024;
    // Made at the first dump and kept for later ones; it needs no clearing, as only received bytes
    // are read.
    if (!dump_buf)
        dump_buf = std::make_unique_for_overwrite<char[]>(dump_buf_size);
    socket_io_t io(fd_.get());
    return run_dump(io, port_, seq, static_cast<nlmsghdr*>(request), length, dump_buf.get(), dump_buf_size, on_msg,
                    on_restart, error);
}

// Hands the first message that answers the request to on_msg and returns its result. A plain
// acknowledgement arrives as NLMSG_ERROR with code zero and so gives false too: this suits
// requests answered with a message of their own.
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
    // Interrupted receives and datagrams holding only late answers use up tries as well.
    for (int tries = 0; tries < 8; ++tries) {
        const ssize_t got = ::recv(fd_.get(), buf, sizeof buf, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        auto left = static_cast<std::uint32_t>(got);
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buf); nlmsg_ok(h, left); h = nlmsg_next(h, left)) {
            if (h->nlmsg_seq != seq)
                continue;  // a late answer to an earlier request
            if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE)
                return false;
            return on_msg(h);
        }
    }
    return false;
}

namespace {

// The network namespace a socket was made in, and the process that made it.
struct made_in_t {
    // Tells a forked child from its parent: the child inherits the kept sockets, and using them
    // would mix its answers with the parent's.
    pid_t pid = 0;
    dev_t dev = 0;
    // An inode number is unique only within its device, so the two together name the namespace.
    ino_t ino = 0;
    bool operator==(const made_in_t&) const = default;
};

// False when the thread's namespace cannot be told: a socket is then made for each call.
bool made_here(made_in_t& out)
{
    struct stat st {};
    // thread-self rather than self, because a thread can enter another namespace by itself.
    if (::stat("/proc/thread-self/ns/net", &st) != 0)
        return false;
    out = {::getpid(), st.st_dev, st.st_ino};
    return true;
}

struct kept_netlink_t {
    int protocol = 0;
    int recv_timeout_ms = 0;
    made_in_t made;
    netlink_t nl;
};

// Held by pointer, so a kept socket stays at its address when the vector grows; thread_netlink
// hands out pointers to them.
thread_local std::vector<std::unique_ptr<kept_netlink_t>> kept_sockets;

kept_netlink_t& kept_slot(int protocol, int recv_timeout_ms)
{
    for (auto& k : kept_sockets)
        if (k->protocol == protocol && k->recv_timeout_ms == recv_timeout_ms)
            return *k;
    auto k = std::make_unique<kept_netlink_t>();
    k->protocol = protocol;
    k->recv_timeout_ms = recv_timeout_ms;
    return *kept_sockets.emplace_back(std::move(k));
}

}  // namespace

// The returned socket stays owned by the calling thread's list: the caller must not delete it, nor
// use it after that thread has ended. A later call with the same protocol and timeout may close
// and reopen it.
netlink_t* thread_netlink(int protocol, int recv_timeout_ms, error_t& error)
{
    kept_netlink_t& k = kept_slot(protocol, recv_timeout_ms);
    made_in_t now;
    const bool known = made_here(now);
    if (k.nl.is_open() && known && k.made == now)
        return &k.nl;
    k.nl.close();
    // Emptied before the open, so that neither a failure nor an unknown namespace leaves a record
    // that a later call could match.
    k.made = {};
    if (!k.nl.open(protocol, error, recv_timeout_ms))
        return nullptr;
    if (known)
        k.made = now;
    return &k.nl;
}

// Closes the socket but keeps its slot, so the next thread_netlink with the same pair opens a new
// one, without answers still queued in the old.
void drop_thread_netlink(int protocol, int recv_timeout_ms)
{
    kept_netlink_t& k = kept_slot(protocol, recv_timeout_ms);
    k.nl.close();
    k.made = {};
}

netlink_slots_t::netlink_slots_t(int count)
    : buf_(std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(count) * slot_size)),
      iov_(static_cast<std::size_t>(count)), hdrs_(static_cast<std::size_t>(count))
{
    for (std::size_t i = 0; i < iov_.size(); ++i) {
        // The headers point into iov_ and the iovecs into buf_, so neither may be reallocated
        // after this.
        iov_[i] = {buf_.get() + i * slot_size, slot_size};
        hdrs_[i] = {};
        hdrs_[i].msg_hdr.msg_iov = &iov_[i];
        hdrs_[i].msg_hdr.msg_iovlen = 1;
    }
}

int netlink_slots_t::receive(int fd, int flags)
{
    // Clears what an earlier receive wrote, so a slot not filled this time shows no old truncation
    // flag.
    for (auto& h : hdrs_)
        h.msg_hdr.msg_flags = 0;
    // Gives the number of slots filled, from the first on, or -1 with errno set; each filled
    // header's msg_len holds its datagram's length.
    return ::recvmmsg(fd, hdrs_.data(), static_cast<unsigned>(hdrs_.size()), flags, nullptr);
}

}  // namespace zorvane::libplatform::os
