#pragma once
// Verdicts for programs already decided, taken in the kernel: eBPF programs on the
// cgroup v2 root give a decided program's new connections the allow or block mark when
// they start (connect, and sendmsg for UDP), and the table honours the mark before it
// would queue the first packet; only a program not decided yet waits for the verdict
// queue, its connection marked with the process that made it. Sockets of every other
// protocol are decided when they are made: refused, or marked allowed. Programs are
// known by their executable file (every name of it), so a process that runs another
// program (exec) is decided again, and every rule change starts a new generation in
// which nothing is decided yet.
#include <libcore/log/repeated.h>
#include <libplatform/firewall/decision.h>
#include <libplatform/firewall/firewall.h>
#include <libplatform/os/bpf_programs.h>

#include <cstdint>
#include <functional>
#include <string>

struct zv_fw_verdicts;
struct zv_exe_verdict;

namespace zorvane::libplatform::firewall::lnx {

class kernel_verdicts_t {
public:
    kernel_verdicts_t() = default;
    ~kernel_verdicts_t();
    kernel_verdicts_t(const kernel_verdicts_t&) = delete;
    kernel_verdicts_t& operator=(const kernel_verdicts_t&) = delete;

    // Loads and attaches the programs for the calling thread's network namespace. False
    // with the failed step and its errno (no BTF, no CAP_BPF, no cgroup v2...); nothing
    // stays attached then.
    bool load(error_t& error);
    void unload();
    bool loaded() const { return programs_.loaded(); }

    // Keeps `action` for outbound `protocol` (TCP or UDP) connections of the program
    // whose executable is `file` (every name of it), decided under `generation`. False
    // when the map refused; its connections keep going to the queue then.
    bool remember(const file_id_t& file, int protocol, action_e action, std::uint32_t generation);
    // Keeps `action` for the sockets of every protocol but TCP and UDP that the program
    // of `file` makes under `generation`: refused (block) or marked allowed when made.
    bool remember_other(const file_id_t& file, action_e action, std::uint32_t generation);
    // Decisions of other generations stop counting at once. `block_others`: sockets of
    // other protocols made by a program the map does not name are refused.
    void set_generation(std::uint32_t generation, bool block_others = false);
    // The process that made a connection left to the service, from the mark it carries:
    // its pid and executable file (taken when it connected). False for another mark.
    bool pending_owner(std::uint32_t mark, std::uint64_t& pid, file_id_t& file) const;

    // Connections marked in the kernel (allowed, blocked) and those left to the queue.
    std::uint64_t allowed() const;
    std::uint64_t blocked() const;
    std::uint64_t undecided() const;
    // Sockets of other protocols refused when they were made.
    std::uint64_t refused() const;

private:
    bool update(const file_id_t& file, std::uint32_t generation, const std::function<void(::zv_exe_verdict&)>& set);
    std::uint64_t counter(std::uint32_t slot) const;
    zv_fw_verdicts* skel() const { return programs_.get(); }

    os::bpf_programs_t<zv_fw_verdicts> programs_;
    libcore::log::repeated_t refused_{libcore::log::ERROR};
};

}  // namespace zorvane::libplatform::firewall::lnx
