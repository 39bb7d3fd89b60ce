#pragma once
// Finds the process that owns a flow's socket, through the socket owners' resolver:
// each flow's socket by its ends, never by a dump, then its listener for an accepted
// connection.
#include <libplatform/error.h>
#include <libplatform/device/linux/flow_table.h>
#include <libplatform/socket_owners/resolver.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::libplatform::device::lnx {

class owners_t {
public:
    bool open(error_t& error);
    void close() { sockets.close(); }
    // Answers each query in `queries` (the same order); an owner with pid 0 and an
    // empty path when it cannot be found.
    std::vector<owner_t> resolve(const std::vector<owner_query_t>& queries);

private:
    socket_owners::owner_resolver_t sockets;
    std::vector<os::diag_query_t> asks_;
    std::vector<std::size_t> asked_;
    std::vector<os::diag_socket_t> answers_;
};

}  // namespace zorvane::libplatform::device::lnx
