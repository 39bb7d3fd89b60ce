/*
 * Makes a connector socket subscribed to process events, entering another network namespace only
 * for the socket() call. A socket stays in the namespace it was made in, so the bind and the
 * subscription still act there after the thread has gone back.
 */
#include <libplatform/os/proc_events.h>

#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zorvane::libplatform::os {

int proc_events_socket(const char* ns, error_t& error)
{
    // Stays -1 when ns is null, which later tells that there is no namespace to return to.
    int home = -1;
    if (ns) {
        home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(ns, O_RDONLY | O_CLOEXEC);
        if (home < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
            // errno is kept before the closes, which could overwrite it.
            error = {std::string("setns ") + ns, errno};
            for (int fd : {home, target})
                if (fd >= 0)
                    ::close(fd);
            return -1;
        }
        ::close(target);
    }
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR);
    // Only noted here: the thread must be back in its own namespace before any return.
    if (fd < 0)
        error = {"connector socket", errno};
    if (home >= 0) {
        if (::setns(home, CLONE_NEWNET) != 0)
            std::abort();  // never go on in the wrong namespace
        ::close(home);
    }
    if (fd < 0)
        return -1;
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = CN_IDX_PROC;
    // nlmsghdr, cn_msg and the operation, back to back.
    alignas(nlmsghdr) char msg[NLMSG_LENGTH(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
    auto* nl = reinterpret_cast<nlmsghdr*>(msg);
    nl->nlmsg_len = sizeof msg;
    nl->nlmsg_type = NLMSG_DONE;
    auto* cn = static_cast<cn_msg*>(NLMSG_DATA(nl));
    cn->id.idx = CN_IDX_PROC;
    cn->id.val = CN_VAL_PROC;
    cn->len = sizeof(proc_cn_mcast_op);
    const proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
    std::memcpy(cn->data, &op, sizeof op);
    // The group is joined first, so no event sent after the subscription is missed.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::send(fd, msg, sizeof msg, 0) != static_cast<ssize_t>(sizeof msg)) {
        error = {"process events subscription", errno};
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace zorvane::libplatform::os
