#pragma once
// Finds the process that owns a flow's socket: the socket's inode through sock_diag,
// the process holding that inode through /proc/PID/fd, its executable through
// /proc/PID/exe.
#include <libplatform/device/linux/flow_table.h>
#include <libplatform/os/sock_diag.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::libplatform::device::lnx {

class owners_t {
public:
    bool open(std::uint32_t& error);
    void close() { diag.close(); }
    // Answers each query in `queries` (the same order); an owner with pid 0 and an
    // empty path when it cannot be found.
    std::vector<owner_t> resolve(const std::vector<owner_query_t>& queries);

private:
    os::sock_diag_t diag;
    std::vector<os::diag_query_t> asks_;
    std::vector<std::size_t> asked_;
    std::vector<os::diag_socket_t> answers_;
};

}  // namespace zorvane::libplatform::device::lnx
