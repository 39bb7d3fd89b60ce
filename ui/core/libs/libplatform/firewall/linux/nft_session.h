#pragma once
// JSON batches through libnftables, and the queue rule, which is written through
// libnftnl: the kernel's own queue expression where it has one, the xtables NFQUEUE
// target otherwise. Both talk to the network namespace of the thread that opened them.
//
// libnftables ends its process with exit() when it cannot open its netlink socket
// or allocate memory. So the batches run in a helper program (ZvNft, beside the
// service's executable), started by fork and exec in the opener's network namespace
// and kept for the session: nothing is allocated between the fork and the exec, the
// helper inherits no heap, lock or library state of this multithreaded process, and
// it keeps nothing but its end of a socket pair. Idle for a few seconds, it ends (the
// library stays resident nowhere between changes) and the next batch starts another. A failure ends only the helper (the
// caller gets an error) and the next batch starts a new one.
#include <libplatform/error.h>
#include <libplatform/process/start.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct mnl_socket;

namespace zorvane::libplatform::firewall::lnx {

// Which ruleset a listing showed: the kernel gives every committed change (anyone's)
// a new generation, per network namespace.
struct ruleset_stamp_t {
    std::uint64_t netns = 0;
    std::uint32_t generation = 0;
    bool operator==(const ruleset_stamp_t&) const = default;
};

class nft_session_t {
public:
    struct credentials_t {
        std::uint64_t caps[2] = {0, 0};
        std::uint32_t uid = 0, gid = 0;
        bool operator==(const credentials_t&) const = default;
    };

    nft_session_t() = default;
    ~nft_session_t();
    nft_session_t(const nft_session_t&) = delete;
    nft_session_t& operator=(const nft_session_t&) = delete;

    bool open(error_t& error);
    void close();
    // Runs one batch; false with nftables' message in `error` (code 0), or with how
    // its helper ended. `output` gets what the batch lists.
    bool run(const std::string& json, error_t& error, std::string* output = nullptr);
    // The ruleset's generation now, by one netlink query in this process (no helper);
    // false when the kernel does not answer.
    bool stamp(ruleset_stamp_t& out);
    // Longest a batch may take before its helper is killed.
    static constexpr int batch_timeout_ms = 60'000;
    // The helper program and its arguments; empty: ZvNft beside this executable.
    static void set_helper_program(std::vector<std::string> argv);
    // Tests: run in this process before each batch is handed to the helper.
    using batch_hook_t = void (*)();
    static void set_batch_hook(batch_hook_t hook);
    // The running helper's process id; 0 when none runs.
    int helper_pid() const;

    // Appends `queue num <queue>` (no bypass) to the regular chain `chain` of the inet table.
    static bool add_queue_rule(const std::string& table, const std::string& chain, std::uint16_t queue, error_t& error);

private:
    bool spawn(error_t& error);
    // `idle` (when given) is set when the helper had ended for being idle, before the batch.
    bool exchange(const std::string& json, error_t& error, std::string* output, bool* idle);
    // Ends the helper (asked by closing its socket, killed when it does not go within
    // `helper_end_ms`); its exit as text.
    std::string reap(bool kill_now);
    static constexpr std::uint64_t helper_end_ms = 2000;

    bool open_ = false;
    int netns = -1;  // the opening thread's namespace, for batches run from other threads
    int sock_ = -1;
    std::unique_ptr<process::child_t> helper_;
    credentials_t helper_credentials_;
    // Opened with the session, so it asks the opener's namespace from any thread.
    mnl_socket* gen_sock_ = nullptr;
    std::uint64_t netns_id_ = 0;
    std::uint32_t gen_seq_ = 0;
    // The query's buffer, kept: a stamp comes every second, and a fresh one each time
    // cost more in the allocator than the query.
    std::vector<char> gen_buf_;
};

}  // namespace zorvane::libplatform::firewall::lnx
