#pragma once
// Ends the open connections of programs the rules now block, in the calling thread's
// network namespace: the verdict is taken at a connection's first packet and conntrack
// lets the rest through, so a block must also reach what was allowed before it. Each
// TCP and UDP socket is judged by the programs holding it (an accepted connection by
// the inbound rules, every other by the outbound ones), as the verdict queue judges
// them; a blocked one is destroyed (sock_diag's destroy: a TCP peer gets a reset, the
// program's next call an error) and its conntrack entries deleted, so that whatever it
// sends next is a new connection the rules decide. Loopback is never touched, as the
// table accepts it.
#include <libplatform/error.h>
#include <libplatform/firewall/firewall.h>
#include <libplatform/firewall/linux/owners.h>

#include <cstdint>
#include <functional>

namespace zorvane::libplatform::firewall::lnx {

struct ended_flows_t {
    std::uint64_t sockets = 0;  // destroyed
    std::uint64_t entries = 0;  // conntrack entries deleted
};

// True when the connections of `owner` for `protocol` in `dir` are blocked.
using flow_judge_fn = std::function<bool(direction_e dir, int protocol, const owner_t& owner)>;

// False with the failed step in `error` when the sockets or conntrack could not be
// read; what was ended before it is counted all the same.
bool end_blocked_flows(const flow_judge_fn& blocked, ended_flows_t& out, error_t& error);

}  // namespace zorvane::libplatform::firewall::lnx
