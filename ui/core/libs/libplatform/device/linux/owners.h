#pragma once
// Finds the process that owns a flow's socket: the socket's inode through sock_diag,
// the process holding that inode through /proc/PID/fd, its executable through
// /proc/PID/exe.
#include <libplatform/device/linux/flow_table.h>
#include <libplatform/os/sock_diag.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorvane::libplatform::device::lnx {

class owners_t {
public:
    bool open(std::uint32_t& error);
    void close() { _diag.close(); }
    // Answers each query in `queries` (the same order); an owner with pid 0 and an
    // empty path when it cannot be found.
    std::vector<owner_t> resolve(const std::vector<owner_query_t>& queries);

private:
    struct sock_t {
        int l3 = 0;
        std::uint8_t l4 = 0;
        address_t local{}, remote{};
        std::uint16_t local_port = 0, remote_port = 0;
        std::uint64_t inode = 0;
    };
    void dump(int family, std::uint8_t protocol, std::vector<sock_t>& out);
    static std::uint64_t match(const std::vector<sock_t>& socks, const owner_query_t& q);

    os::sock_diag_t _diag;
};

}  // namespace zorvane::libplatform::device::lnx
