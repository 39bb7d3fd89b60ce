#pragma once
// Verdicts for programs already decided, taken in the kernel: eBPF programs on the
// cgroup v2 root give a decided program's new connections the allow or block mark when
// they start (connect, and sendmsg for UDP), and the table honours the mark before it
// would queue the first packet; only a program not decided yet waits for the verdict
// queue, its connection marked with the process that made it. Sockets of every other
// protocol are decided when they are made: refused, or marked allowed. Programs are
// known by their executable file (every name of it), so a process that runs another
// program (exec) is decided again. A change of some programs' rules rewrites their
// entries in place under new keys, and the table stops honouring their old keys'
// marks; a change for every program (the profile, a rule without a program) raises the
// floor below which no key counts. A socket a decided program binds carries its
// inbound decision, which the table honours for the connections the socket accepts
// while its key counts; a process holding one that runs another program ends it.
#include <libcore/log/repeated.h>
#include <libcore/threads/mutex.h>
#include <libplatform/firewall/decision.h>
#include <libplatform/firewall/firewall.h>
#include <libplatform/os/bpf_programs.h>
#include <libplatform/os/event_loop.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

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

    // Called on the programs' own thread with the programs whose processes, holding a
    // socket marked with their decision, ran another program since the last call
    // (`all`: the full ring buffer lost some, so every program counts); false asks
    // again a little later.
    using listener_exec_fn = std::function<bool(const std::vector<file_id_t>& binders, bool all)>;

    // Loads and attaches the programs for the calling thread's network namespace. False
    // with the failed step and its errno (no BTF, no CAP_BPF, no cgroup v2...); nothing
    // stays attached then.
    bool load(error_t& error, listener_exec_fn on_listener_exec = {});
    void unload();
    bool loaded() const { return programs_.loaded(); }

    // Keeps `action` for outbound `protocol` (TCP or UDP) connections of the program
    // whose executable is `file` (every name of it, `path` the one it ran by), decided
    // under the rules of `epoch`; inbound: for the sockets it binds from now on. False
    // when the decision is no longer the rules' (they changed for that program since
    // `epoch`) or the map refused; its connections keep going to the queue then.
    bool remember(const file_id_t& file, const std::string& path, int protocol, action_e action, std::uint64_t epoch,
                  direction_e dir = direction_e::out);
    // Keeps `action` for the sockets of every protocol but TCP and UDP that the program
    // of `file` makes: refused (block) or marked allowed when made.
    bool remember_other(const file_id_t& file, action_e action, std::uint64_t epoch);

    // A change of some programs' rules, in two steps around the table's transaction.
    // begin: no decision for `files` is kept until end or cancel; `revoked` gets the
    // marks of their keys so far, which the table must stop honouring.
    void begin_change(const std::vector<file_id_t>& files, std::vector<std::uint32_t>& revoked);
    // end: each program's entry rewritten in place under a new key, from `epoch` on:
    // its sockets of other protocols decided by `other`, its TCP and UDP left to the
    // queue once more (which names the process that connected in its reports).
    using other_fn = std::function<action_e(const file_id_t& file)>;
    void end_change(const std::vector<file_id_t>& files, std::uint64_t epoch, const other_fn& other);
    void cancel_change(const std::vector<file_id_t>& files);
    // A change for every program (the profile, a rule for all of them): begin gives the
    // lowest key that will count; end makes it count, and every older decision stops.
    // `block_others`: sockets of other protocols made by a program the map does not
    // name are refused.
    std::uint32_t begin_reset();
    void end_reset(std::uint32_t floor, std::uint64_t epoch, bool block_others);
    void cancel_reset();
    // The programs seen running by `path`.
    void files_named(const std::string& path, std::vector<file_id_t>& out) const;
    // Whether the next change should be one for every program: the keys of this floor
    // run short, or the programs and revoked keys kept since it grew past their bounds.
    bool wants_reset() const;
    // The marks of `key`'s decisions, sockets' and listeners', allowed and blocked.
    static void marks_of(std::uint32_t key, std::vector<std::uint32_t>& out);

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
    // What the service knows of a program's entry since the floor: the keys it was
    // given (the last one its entry's), the names it ran by (to find it from a rule's
    // path), the epoch of its last change.
    struct keys_t {
        std::vector<std::uint32_t> keys;
        std::vector<std::string> paths;
        std::uint64_t changed = 0;
        bool held = false;
    };
    static constexpr std::size_t max_programs = 65536;
    static constexpr std::size_t max_paths = 4;
    static constexpr std::uint64_t max_revoked = 65536;

    std::uint32_t next_key(keys_t& k) REQUIRES(keys_lock_);
    bool write(const file_id_t& file, const ::zv_exe_verdict& v) REQUIRES(keys_lock_);
    bool update(const file_id_t& file, std::uint64_t epoch, const std::string* path,
                const std::function<void(::zv_exe_verdict&)>& set);
    std::uint64_t counter(std::uint32_t slot) const;
    zv_fw_verdicts* skel() const { return programs_.get(); }

    void drain_listen_events();

    os::bpf_programs_t<zv_fw_verdicts> programs_;
    libcore::log::repeated_t refused_{libcore::log::ERROR};
    ::ring_buffer* ring_ = nullptr;
    os::event_loop_t loop_;
    listener_exec_fn on_listener_exec_;
    bool retry_ = false;              // the last call asked again; on the loop thread
    std::vector<file_id_t> binders_;  // told by the ring buffer, not yet handed on; on the loop thread
    std::uint64_t lost_seen_ = 0;
    bool lost_pending_ = false;
    bool exec_logged_ = false;

    mutable libcore::threads::mutex_t keys_lock_;
    std::unordered_map<file_id_t, keys_t, file_id_hash_t> keys_ GUARDED_BY(keys_lock_);
    std::unordered_map<std::string, std::vector<file_id_t>> named_ GUARDED_BY(keys_lock_);
    std::uint32_t floor_ GUARDED_BY(keys_lock_) = 1, next_key_ GUARDED_BY(keys_lock_) = 1;
    std::uint64_t floor_epoch_ GUARDED_BY(keys_lock_) = 0;
    std::uint64_t revoked_ GUARDED_BY(keys_lock_) = 0;
    bool hold_all_ GUARDED_BY(keys_lock_) = false;
    bool short_ GUARDED_BY(keys_lock_) = false;  // a key or a program could not be had under this floor
};

}  // namespace zorvane::libplatform::firewall::lnx
