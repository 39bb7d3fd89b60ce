#pragma once
// Verdicts for programs already decided, taken in the kernel: eBPF programs on the
// cgroup v2 root give a decided program's new connections the allow or block mark when
// they start (connect, and sendmsg for UDP), and the table honours the mark before it
// would queue the first packet; only a program not decided yet waits for the verdict
// queue, its connection marked with the process that made it. Sockets of every other
// protocol are decided when they are made: refused, or marked allowed. Programs are
// known by their executable file (every name of it), so a process that runs another
// program (exec) is decided again, and every rule change starts a new generation in
// which nothing is decided yet. A socket a decided program binds carries its inbound
// decision, which the table honours for the connections the socket accepts while the
// generation lasts; a process holding one that runs another program ends it.
#include <libcore/log/repeated.h>
#include <libplatform/firewall/decision.h>
#include <libplatform/firewall/firewall.h>
#include <libplatform/os/bpf_programs.h>
#include <libplatform/os/event_loop.h>

#include <cstdint>
#include <functional>
#include <string>

struct zv_fw_verdicts;
struct zv_exe_verdict;
struct ring_buffer;

namespace zorvane::libplatform::firewall::lnx {

class kernel_verdicts_t {
public:
    kernel_verdicts_t() = default;
    ~kernel_verdicts_t();
    kernel_verdicts_t(const kernel_verdicts_t&) = delete;
    kernel_verdicts_t& operator=(const kernel_verdicts_t&) = delete;

    // Called on the programs' own thread when processes holding a marked socket ran
    // another program since the last call; false asks again a little later.
    using listener_exec_fn = std::function<bool()>;

    // Loads and attaches the programs for the calling thread's network namespace. False
    // with the failed step and its errno (no BTF, no CAP_BPF, no cgroup v2...); nothing
    // stays attached then.
    bool load(error_t& error, listener_exec_fn on_listener_exec = {});
    void unload();
    bool loaded() const { return programs_.loaded(); }

    // Keeps `action` for outbound `protocol` (TCP or UDP) connections of the program
    // whose executable is `file` (every name of it), decided under `generation`; inbound:
    // for the sockets it binds from now on. False when the map refused; its connections
    // keep going to the queue then.
    bool remember(const file_id_t& file, int protocol, action_e action, std::uint32_t generation,
                  direction_e dir = direction_e::out);
    // Keeps `action` for the sockets of every protocol but TCP and UDP that the program
    // of `file` makes under `generation`: refused (block) or marked allowed when made.
    bool remember_other(const file_id_t& file, action_e action, std::uint32_t generation);
    // Decisions of other generations stop counting at once. `block_others`: sockets of
    // other protocols made by a program the map does not name are refused.
    void set_generation(std::uint32_t generation, bool block_others = false);
    // Whether the table sends any outbound TCP or UDP connection to the queue; while it
    // sends none, connections get no mark (and lose one a decision left), as no decision
    // can be taken.
    void set_out_queued(bool queued);
    // The process that made a connection left to the service, from the mark it carries:
    // its pid and executable file (taken when it connected). False for another mark.
    bool pending_owner(std::uint32_t mark, std::uint64_t& pid, file_id_t& file) const;

    // Connections marked in the kernel (allowed, blocked) and those left to the queue.
    std::uint64_t allowed() const;
    std::uint64_t blocked() const;
    std::uint64_t undecided() const;
    // Sockets of other protocols refused when they were made.
    std::uint64_t refused() const;
    // Sockets marked at bind; processes holding one that ran another program, and of
    // those the ones the full ring buffer could not tell.
    std::uint64_t listeners() const;
    std::uint64_t listener_execs() const;
    std::uint64_t listener_events_lost() const;

private:
    bool update(const file_id_t& file, std::uint32_t generation, const std::function<void(::zv_exe_verdict&)>& set);
    std::uint64_t counter(std::uint32_t slot) const;
    zv_fw_verdicts* skel() const { return programs_.get(); }

    void drain_listen_events();

    os::bpf_programs_t<zv_fw_verdicts> programs_;
    libcore::log::repeated_t refused_{libcore::log::ERROR};
    ::ring_buffer* ring_ = nullptr;
    os::event_loop_t loop_;
    listener_exec_fn on_listener_exec_;
    bool retry_ = false;  // the last call asked again; on the loop thread
    std::uint64_t lost_seen_ = 0;
    bool exec_logged_ = false;
};

}  // namespace zorvane::libplatform::firewall::lnx
