#pragma once
// A plain netlink socket for the dump requests of rtnetlink and sock_diag.
#include <cstdint>
#include <functional>

struct nlmsghdr;

namespace zorvane::libplatform::device::lnx {

class netlink_t {
public:
    netlink_t() = default;
    ~netlink_t();
    netlink_t(const netlink_t&) = delete;
    netlink_t& operator=(const netlink_t&) = delete;

    bool open(int protocol, std::uint32_t& error);
    void close();
    bool is_open() const { return _fd >= 0; }
    // Sends one dump request (its header is completed here) and hands every reply
    // message to `on_msg` until the dump is done. False with an errno value on failure.
    bool dump(void* request, std::uint32_t length, const std::function<void(const nlmsghdr*)>& on_msg,
              std::uint32_t& error);

private:
    int _fd = -1;
    std::uint32_t _seq = 0;
};

}  // namespace zorvane::libplatform::device::lnx
