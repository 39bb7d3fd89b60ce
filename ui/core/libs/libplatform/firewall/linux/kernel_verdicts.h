#pragma once
// Verdicts for programs already decided, taken in the kernel: eBPF programs on the
// cgroup v2 root give a decided program's new connections the allow or block mark when
// they start (connect, and sendmsg for UDP), and the table honours the mark before it
// would queue the first packet; only a program not decided yet waits for the verdict
// queue. Programs are known by their executable file, so a process that runs another
// program (exec) is decided again, and every rule change starts a new generation in
// which nothing is decided yet.
#include <libcore/log/repeated.h>
#include <libplatform/firewall/decision.h>
#include <libplatform/firewall/firewall.h>

#include <cstdint>
#include <string>

struct zv_fw_verdicts;

namespace zorvane::libplatform::firewall::lnx {

class kernel_verdicts_t {
public:
    kernel_verdicts_t() = default;
    ~kernel_verdicts_t();
    kernel_verdicts_t(const kernel_verdicts_t&) = delete;
    kernel_verdicts_t& operator=(const kernel_verdicts_t&) = delete;

    // Loads and attaches the programs for the calling thread's network namespace. False
    // with the reason (no BTF, no CAP_BPF, no cgroup v2...); nothing stays attached then.
    bool load(std::string& why);
    void unload();
    bool loaded() const { return skel != nullptr; }

    // Keeps `action` for outbound `protocol` (TCP or UDP) connections of the program
    // whose executable is `file` (every name of it), decided under `generation`. False
    // when the map refused; its connections keep going to the queue then.
    bool remember(const file_id_t& file, int protocol, action_e action, std::uint32_t generation);
    // Decisions of other generations stop counting at once.
    void set_generation(std::uint32_t generation);

    // Connections marked in the kernel (allowed, blocked) and those left to the queue.
    std::uint64_t allowed() const;
    std::uint64_t blocked() const;
    std::uint64_t undecided() const;

private:
    std::uint64_t counter(std::uint32_t slot) const;

    zv_fw_verdicts* skel = nullptr;
    int cgroup_fd = -1;
    libcore::log::repeated_t refused_{libcore::log::ERROR};
};

}  // namespace zorvane::libplatform::firewall::lnx
