#pragma once
// The executable behind a connection: the socket's owner found through sock_diag and
// /proc, and a short memory of owners already found, so that the report of a dropped
// connection names the program the verdict saw even when it has exited since.
#include <libcore/threads/mutex.h>
#include <libplatform/error.h>
#include <libplatform/firewall/decision.h>
#include <libplatform/firewall/linux/packet.h>
#include <libplatform/socket_owners/resolver.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorvane::libplatform::firewall::lnx {

// The socket's holder, with the file its decisions are keyed on.
struct owner_t : socket_owners::owner_t {
    file_id_t file;  // the running executable's file; empty when unknown
};

class owner_cache_t {
public:
    explicit owner_cache_t(std::uint64_t keep_ms = 120'000) : keep_ms_(keep_ms) {}
    void remember(const five_tuple_t& t, const owner_t& o);
    bool recall(const five_tuple_t& t, owner_t& o);

private:
    struct entry_t {
        owner_t owner;
        std::uint64_t at = 0;
    };
    libcore::threads::mutex_t lock_;
    std::uint64_t keep_ms_;
    std::unordered_map<five_tuple_t, entry_t, five_tuple_hash_t> map_ GUARDED_BY(lock_);
};

// Not thread-safe: one per thread.
class owner_finder_t {
public:
    bool open(error_t& error) { return sockets.open(error); }
    // The socket's own look-up first, a dump of the protocol when that finds none: a
    // verdict waits for its answer.
    // `inbound`: the packet came in, so its destination is the local end.
    owner_t find(const five_tuple_t& t, bool inbound);
    // Every process holding the connection's socket, each executable once; empty
    // when no holder is found. `inode` and `pids`, when given, get the socket's inode
    // (0: none found) and every holding process.
    std::vector<owner_t> find_all(const five_tuple_t& t, bool inbound, std::uint64_t* inode = nullptr,
                                  std::vector<std::uint64_t>* pids = nullptr);

private:
    socket_owners::owner_resolver_t sockets;
};

}  // namespace zorvane::libplatform::firewall::lnx
