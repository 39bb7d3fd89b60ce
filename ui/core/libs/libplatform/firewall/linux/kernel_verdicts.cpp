/*
 * Keeps the kernel's map of per-program verdicts in step with the firewall rules and hands
 * listener exec events back to the service. Decisions arrive through the remember calls, which
 * share one guarded read-modify-write of a program's map entry. Rule changes come as begin/end
 * pairs around the table's transaction: decisions are held off after begin, and end installs new
 * keys or a new floor, while cancel lifts the hold. The bookkeeping for this is guarded by
 * keys_lock_. The ring buffer's state belongs instead to the event loop's thread, which load
 * starts last and unload stops first.
 */
#include <libplatform/firewall/linux/kernel_verdicts.h>

#include <libcore/log/log_level.h>
#include <libcore/log/log_mng.h>

#include "verdicts.skel.h"

#include <libplatform/firewall/linux/bpf/verdicts_abi.h>
#include <libplatform/firewall/linux/ruleset_json.h>

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zorvane::libplatform::firewall::lnx {
namespace {

constexpr const char* remember_fn = "zorvane::libplatform::firewall::lnx::kernel_verdicts_t::remember";

}  // namespace

// The loop's thread works on this object's members, so it has to be stopped before they are
// destroyed.
kernel_verdicts_t::~kernel_verdicts_t() { unload(); }

namespace {
constexpr const char* drain_listen_events_fn =
    "zorvane::libplatform::firewall::lnx::kernel_verdicts_t::drain_listen_events";
}

namespace {

file_id_t file_of(const zv_exe_key& k)
{
    // The key packs the device as major << 20 | minor, which is not the layout makedev gives. For
    // example 0x800001 splits into major 8 and minor 1, and makedev then builds the value that
    // file ids from user space carry.
    return {static_cast<std::uint64_t>(::makedev(k.dev >> 20, k.dev & 0xFFFFF)), k.ino};
}

// The inverse of file_of: both must agree on the packing, or a program's entry would be written
// under a key the kernel programs do not look up.
zv_exe_key key_of(const file_id_t& file)
{
    // Every name of the file is this program (the decision took the rules of all its
    // names), so the file alone is the key.
    zv_exe_key key{};
    key.ino = file.ino;
    const dev_t dev = static_cast<dev_t>(file.dev);
    key.dev = (::major(dev) << 20) | ::minor(dev);
    return key;
}

// Anything but block becomes allow, so the remember calls turn away other actions before they get
// here.
std::uint8_t verdict_of(action_e a) { return a == action_e::block ? ZV_VERDICT_BLOCK : ZV_VERDICT_ALLOW; }

}  // namespace

bool kernel_verdicts_t::load(error_t& error, listener_exec_fn on_listener_exec)
{
    // Asked of both kinds of cgroup program that read the caller's executable.
    const bool task_btf =
        libbpf_probe_bpf_helper(BPF_PROG_TYPE_CGROUP_SOCK_ADDR, BPF_FUNC_get_current_task_btf, nullptr) == 1 &&
        libbpf_probe_bpf_helper(BPF_PROG_TYPE_CGROUP_SOCK, BPF_FUNC_get_current_task_btf, nullptr) == 1;
    // Read-only data is frozen once the programs are loaded, so these values have to be set in the
    // configure step and stay fixed until the next load.
    auto configure = [task_btf](zv_fw_verdicts& skel, std::uint64_t cookie) {
        skel.rodata->zv_netns_cookie = cookie;
        skel.rodata->zv_task_btf = task_btf;
        skel.rodata->zv_mark_allow = mark_allow;
        skel.rodata->zv_mark_block = mark_block;
    };
    if (!programs_.load({}, configure, error))
        return false;
    {
        // Nothing learnt under an earlier load counts for the new map. Keys start at 1 because 0
        // is what next_key returns when it has no key to give.
        libcore::threads::lock_guard_t g(keys_lock_);
        keys_.clear();
        named_.clear();
        floor_ = next_key_ = 1;
        floor_epoch_ = 0;
        revoked_ = 0;
        hold_all_ = short_ = false;
    }
    // Set before the loop starts, since its thread uses these three without a lock.
    on_listener_exec_ = std::move(on_listener_exec);
    binders_.clear();
    lost_pending_ = false;
    ring_ = ring_buffer__new(
        bpf_map__fd(skel()->maps.zv_listen_events),
        [](void* ctx, void* data, std::size_t size) {
            if (size >= sizeof(zv_listen_exec)) {
                // This callback runs inside ring_buffer__consume, called from drain_listen_events
                // on the loop's thread, so binders_ needs no lock.
                auto& binders = static_cast<kernel_verdicts_t*>(ctx)->binders_;
                // Bounded: past it, every program counts.
                if (binders.size() < 4096)
                    binders.push_back(file_of(static_cast<const zv_listen_exec*>(data)->exe));
                else
                    static_cast<kernel_verdicts_t*>(ctx)->lost_pending_ = true;
            }
            // A negative value would stop the consume call with records still unread.
            return 0;
        },
        this, nullptr);
    os::event_loop_t::watch_t watch;
    watch.fd = [this] { return ring_buffer__epoll_fd(ring_); };
    watch.events = [] { return static_cast<short>(POLLIN); };
    // A call that could not run yet is tried again shortly.
    watch.timeout_ms = [this] { return retry_ ? 10 : -1; };
    watch.process = [this] { drain_listen_events(); };
    // The ring is tested first: the watch asks it for its descriptor, so the loop must not start
    // without one.
    if (!ring_ || !loop_.start([] { return true; }, std::move(watch), [] {})) {
        error = {"the listeners' ring buffer cannot be read", 0};
        // The programs are already attached here, so a failure has to take them down again.
        unload();
        return false;
    }
    return true;
}

void kernel_verdicts_t::unload()
{
    // The order matters: the thread reads the ring, and the ring reads a map the programs own, so
    // each goes before what it depends on.
    loop_.stop();
    if (ring_)
        ring_buffer__free(ring_);
    ring_ = nullptr;
    programs_.unload();
    retry_ = false;
    lost_seen_ = 0;
    exec_logged_ = false;
}

// Runs when the ring is readable, or after the 10 ms timeout while a hand-over is still owed.
// Whatever could not be handed on stays in binders_ and lost_pending_, and goes out together with
// newer records.
void kernel_verdicts_t::drain_listen_events()
{
    const int records = ring_buffer__consume(ring_);
    const std::uint64_t lost = listener_events_lost();
    // The lost counter is compared as well as the record count, because a loss may be all there is
    // to report.
    if (records <= 0 && lost == lost_seen_ && !retry_)
        return;
    // Only the first loss since load is logged; later ones still set lost_pending_.
    if (lost != lost_seen_ && lost_seen_ == 0)
        libcore::log::logger.log_msg(
            libcore::log::ERROR,
            "%s the listeners' ring buffer was full: %llu records lost (counted from here on), "
            "every program's listeners wait for the queue again",
            drain_listen_events_fn, static_cast<unsigned long long>(lost - lost_seen_));
    // A record the full buffer lost names no program: all of them count then.
    lost_pending_ = lost_pending_ || lost != lost_seen_;
    lost_seen_ = lost;
    if (!exec_logged_) {
        exec_logged_ = true;
        libcore::log::logger.log_msg(libcore::log::HINT,
                                     "%s a process holding a listening socket ran another program: the "
                                     "connections it accepts wait for the verdict queue again",
                                     drain_listen_events_fn);
    }
    // The firewall's callback answers false while its lock is taken or a batch is open. Waiting
    // for that lock here could deadlock with a stop that holds it and waits for this thread. With
    // no callback set, the records are simply dropped.
    retry_ = on_listener_exec_ && !on_listener_exec_(binders_, lost_pending_);
    if (!retry_) {
        binders_.clear();
        lost_pending_ = false;
    }
}

// Gives the program a new key, or 0 when this floor has none left; short_ then makes wants_reset
// ask for a change of every program.
std::uint32_t kernel_verdicts_t::next_key(keys_t& k)
{
    // The marks carry a key's low bits: within one floor they must not come round.
    if ((next_key_ & ZV_LISTEN_KEY_MASK) == ZV_LISTEN_KEY_MASK) {
        short_ = true;
        return 0;
    }
    const std::uint32_t key = next_key_++;
    // The newest key stays last, as update compares the map's entry with it; the older ones are
    // kept so that begin_change can revoke their marks too.
    k.keys.push_back(key);
    return key;
}

bool kernel_verdicts_t::write(const file_id_t& file, const ::zv_exe_verdict& v)
{
    const zv_exe_key key = key_of(file);
    if (bpf_map_update_elem(bpf_map__fd(skel()->maps.zv_verdicts), &key, &v, BPF_ANY) != 0) {
        refused_.seen("%s: the kernel's map refused a decision (%s): that program's connections keep waiting "
                      "for the queue",
                      remember_fn, std::strerror(errno));
        return false;
    }
    refused_.clear();
    return true;
}

// Changes one part of a program's entry through `set`, keeping the verdicts already there. The
// lock is held from the look-up to the write, so two decisions for one program cannot overwrite
// each other.
bool kernel_verdicts_t::update(const file_id_t& file, std::uint64_t epoch, const std::string* path,
                               const std::function<void(::zv_exe_verdict&)>& set)
{
    libcore::threads::lock_guard_t g(keys_lock_);
    // A decision computed under older rules may arrive after the change. With a floor raised at
    // epoch 7, one from epoch 6 is refused and one from epoch 7 is kept.
    if (hold_all_ || epoch < floor_epoch_)
        return false;
    auto it = keys_.find(file);
    if (it == keys_.end()) {
        // The bound keeps the bookkeeping from growing without end; programs already known are
        // still updated.
        if (keys_.size() >= max_programs) {
            short_ = true;
            return false;
        }
        it = keys_.try_emplace(file).first;
    }
    keys_t& k = it->second;
    // A decision taken before the program's rules last changed is not theirs.
    if (k.held || k.changed > epoch)
        return false;
    const zv_exe_key key = key_of(file);
    zv_exe_verdict v{};
    // The entry is reused only if it is present and carries the program's latest key, still at or
    // above the floor. Otherwise its old verdicts must not be carried over, so it starts empty
    // under a new key.
    if (bpf_map_lookup_elem(bpf_map__fd(skel()->maps.zv_verdicts), &key, &v) != 0 || v.key < floor_ || k.keys.empty() ||
        v.key != k.keys.back()) {
        v = zv_exe_verdict{};
        if ((v.key = next_key(k)) == 0)
            return false;
    }
    set(v);
    if (path && std::find(k.paths.begin(), k.paths.end(), *path) == k.paths.end() && k.paths.size() <= max_paths) {
        k.paths.push_back(*path);
        named_[*path].push_back(file);
    }
    return write(file, v);
}

bool kernel_verdicts_t::remember(const file_id_t& file, const std::string& path, int protocol, action_e action,
                                 std::uint64_t epoch, direction_e dir)
{
    if (!skel() || !file || (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP))
        return false;
    if (action != action_e::allow && action != action_e::block)
        return false;
    const std::uint8_t d = verdict_of(action);
    const bool tcp = protocol == IPPROTO_TCP;
    // Only the field for this direction and protocol is set; the other three and `other` keep
    // their values.
    return update(file, epoch, &path, [&](zv_exe_verdict& v) {
        if (dir == direction_e::in)
            (tcp ? v.tcp_in : v.udp_in) = d;
        else
            (tcp ? v.tcp : v.udp) = d;
    });
}

bool kernel_verdicts_t::remember_other(const file_id_t& file, action_e action, std::uint64_t epoch)
{
    if (!skel() || !file || (action != action_e::allow && action != action_e::block))
        return false;
    const std::uint8_t d = verdict_of(action);
    // No path is given, so this does not make the file findable by name.
    return update(file, epoch, nullptr, [&](zv_exe_verdict& v) { v.other = d; });
}

// Adds four marks for each key, so two keys give eight. Which of them sockets really carry is not
// recorded, so all have to be revoked.
void kernel_verdicts_t::marks_of(std::uint32_t key, std::vector<std::uint32_t>& out)
{
    for (int blocked : {0, 1}) {
        out.push_back(zv_sock_mark(key, blocked));
        out.push_back(zv_listen_mark(key, blocked));
    }
}

void kernel_verdicts_t::begin_change(const std::vector<file_id_t>& files, std::vector<std::uint32_t>& revoked)
{
    if (!skel())
        return;
    libcore::threads::lock_guard_t g(keys_lock_);
    for (const file_id_t& f : files) {
        // A file not seen before gets an entry too: it must be held as well, or a decision under
        // the old rules could slip in while the table's transaction runs without this lock.
        keys_t& k = keys_[f];
        k.held = true;
        for (std::uint32_t key : k.keys)
            marks_of(key, revoked);
        revoked_ += k.keys.size();
    }
}

void kernel_verdicts_t::end_change(const std::vector<file_id_t>& files, std::uint64_t epoch, const other_fn& other)
{
    if (!skel())
        return;
    libcore::threads::lock_guard_t g(keys_lock_);
    for (const file_id_t& f : files) {
        keys_t& k = keys_[f];
        // Skips files whose hold is already gone, so a file listed twice uses up one key only.
        if (!k.held)
            continue;
        k.keys.clear();
        k.held = false;
        // Set before the hold's lock is released, so decisions older than this epoch stay refused
        // afterwards.
        k.changed = epoch;
        zv_exe_verdict v{};
        if ((v.key = next_key(k)) == 0) {
            // No key left under this floor: no decision at all until the next one.
            const zv_exe_key key = key_of(f);
            bpf_map_delete_elem(bpf_map__fd(skel()->maps.zv_verdicts), &key);
            continue;
        }
        // Sockets of other protocols have no queue to fall back on, so their verdict is written at
        // once, while the TCP and UDP fields stay zero.
        v.other = verdict_of(other(f));
        write(f, v);
    }
}

// The keys and the map's entries were not touched by begin_change, so the earlier decisions go on
// counting.
void kernel_verdicts_t::cancel_change(const std::vector<file_id_t>& files)
{
    libcore::threads::lock_guard_t g(keys_lock_);
    for (const file_id_t& f : files)
        if (auto it = keys_.find(f); it != keys_.end())
            it->second.held = false;
}

// The floor returned is the next unused key, above every key given so far. When the low bits run
// short it skips ahead: with a mask of 0xFFFFF, say, 0x1F0000 becomes 0x1FFFFF + 2 = 0x200001.
std::uint32_t kernel_verdicts_t::begin_reset()
{
    libcore::threads::lock_guard_t g(keys_lock_);
    hold_all_ = true;
    // Near the end of the marks' key space the next floor starts it over.
    if ((next_key_ & ZV_LISTEN_KEY_MASK) > ZV_LISTEN_KEY_MASK - max_programs)
        next_key_ = (next_key_ | ZV_LISTEN_KEY_MASK) + 2;
    return next_key_;
}

void kernel_verdicts_t::end_reset(std::uint32_t floor, std::uint64_t epoch, bool block_others)
{
    libcore::threads::lock_guard_t g(keys_lock_);
    // Old map entries are not deleted; their keys lie below the new floor. If keys 1 to 9 were
    // given, the floor is 10 and an entry with key 9 no longer counts.
    keys_.clear();
    named_.clear();
    floor_ = floor;
    next_key_ = std::max(next_key_, floor);
    floor_epoch_ = epoch;
    revoked_ = 0;
    hold_all_ = short_ = false;
    // The bookkeeping above is reset even when no programs are loaded; only the kernel's variables
    // need them.
    if (!skel())
        return;
    // Stored ahead of the generation, so the new default is in place by the time the new floor
    // counts.
    std::atomic_ref<std::uint32_t>(skel()->bss->zv_other_default)
        .store(block_others ? ZV_VERDICT_BLOCK : ZV_VERDICT_NONE, std::memory_order_release);
    std::atomic_ref<std::uint32_t>(skel()->bss->zv_generation).store(floor, std::memory_order_release);
}

void kernel_verdicts_t::cancel_reset()
{
    libcore::threads::lock_guard_t g(keys_lock_);
    hold_all_ = false;
}

// Appends without clearing `out` or removing duplicates; commit_programs sorts the list and does
// that.
void kernel_verdicts_t::files_named(const std::string& path, std::vector<file_id_t>& out) const
{
    libcore::threads::lock_guard_t g(keys_lock_);
    if (auto it = named_.find(path); it != named_.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
}

bool kernel_verdicts_t::wants_reset() const
{
    libcore::threads::lock_guard_t g(keys_lock_);
    // The last test uses the same margin as begin_reset, so a reset asked for by it also moves on
    // to a fresh range of low bits.
    return short_ || revoked_ > max_revoked || (next_key_ & ZV_LISTEN_KEY_MASK) > ZV_LISTEN_KEY_MASK - max_programs;
}

void kernel_verdicts_t::set_out_queued(bool queued)
{
    if (skel())
        std::atomic_ref<std::uint32_t>(skel()->bss->zv_out_queued).store(queued, std::memory_order_release);
}

bool kernel_verdicts_t::pending_owner(std::uint32_t mark, std::uint64_t& pid, file_id_t& file) const
{
    if (!skel() || (mark & ZV_PENDING_MASK) != ZV_PENDING_BASE)
        return false;
    // The mark holds a sequence number below its tag, and slots are reused in turn. With 4096
    // slots, for instance, sequences 5 and 4101 share slot 5, so the stored sequence must match
    // before the pid is believed.
    const std::uint32_t sequence = mark & ~ZV_PENDING_MASK;
    const std::uint32_t slot = sequence % ZV_PENDING_SLOTS;
    zv_pending_owner p{};
    // A slot taken again by a later connection no longer tells this one's process.
    if (bpf_map_lookup_elem(bpf_map__fd(skel()->maps.zv_pending), &slot, &p) != 0 || p.sequence != sequence ||
        p.pid == 0)
        return false;
    pid = p.pid;
    file = file_of(p.exe);
    return true;
}

// Each CPU counts on its own, so the slot is summed over all of them; 0 without loaded programs.
std::uint64_t kernel_verdicts_t::counter(std::uint32_t slot) const
{
    return skel() ? os::per_cpu_sum(bpf_map__fd(skel()->maps.zv_vcounters), slot) : 0;
}

std::uint64_t kernel_verdicts_t::allowed() const { return counter(ZV_VCOUNT_ALLOWED); }
std::uint64_t kernel_verdicts_t::blocked() const { return counter(ZV_VCOUNT_BLOCKED); }
std::uint64_t kernel_verdicts_t::undecided() const { return counter(ZV_VCOUNT_UNDECIDED); }
std::uint64_t kernel_verdicts_t::refused() const { return counter(ZV_VCOUNT_REFUSED); }
std::uint64_t kernel_verdicts_t::listeners() const { return counter(ZV_VCOUNT_LISTENERS); }
std::uint64_t kernel_verdicts_t::listener_execs() const { return counter(ZV_VCOUNT_LISTENER_EXECS); }
std::uint64_t kernel_verdicts_t::listener_events_lost() const { return counter(ZV_VCOUNT_EVENTS_LOST); }

}  // namespace zorvane::libplatform::firewall::lnx
