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

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zorvane::libplatform::firewall::lnx {
namespace {

constexpr const char* remember_fn = "zorvane::libplatform::firewall::lnx::kernel_verdicts_t::remember";

}  // namespace

kernel_verdicts_t::~kernel_verdicts_t() { unload(); }

namespace {
constexpr const char* drain_listen_events_fn =
    "zorvane::libplatform::firewall::lnx::kernel_verdicts_t::drain_listen_events";
}

bool kernel_verdicts_t::load(error_t& error, listener_exec_fn on_listener_exec)
{
    // Asked of both kinds of cgroup program that read the caller's executable.
    const bool task_btf =
        libbpf_probe_bpf_helper(BPF_PROG_TYPE_CGROUP_SOCK_ADDR, BPF_FUNC_get_current_task_btf, nullptr) == 1 &&
        libbpf_probe_bpf_helper(BPF_PROG_TYPE_CGROUP_SOCK, BPF_FUNC_get_current_task_btf, nullptr) == 1;
    auto configure = [task_btf](zv_fw_verdicts& skel, std::uint64_t cookie) {
        skel.rodata->zv_netns_cookie = cookie;
        skel.rodata->zv_task_btf = task_btf;
        skel.rodata->zv_mark_allow = mark_allow;
        skel.rodata->zv_mark_block = mark_block;
    };
    if (!programs_.load({}, configure, error))
        return false;
    on_listener_exec_ = std::move(on_listener_exec);
    ring_ = ring_buffer__new(
        bpf_map__fd(skel()->maps.zv_listen_events), [](void*, void*, std::size_t) { return 0; }, nullptr, nullptr);
    os::event_loop_t::watch_t watch;
    watch.fd = [this] { return ring_buffer__epoll_fd(ring_); };
    watch.events = [] { return static_cast<short>(POLLIN); };
    // A call that could not run yet is tried again shortly.
    watch.timeout_ms = [this] { return retry_ ? 10 : -1; };
    watch.process = [this] { drain_listen_events(); };
    if (!ring_ || !loop_.start([] { return true; }, std::move(watch), [] {})) {
        error = {"the listeners' ring buffer cannot be read", 0};
        unload();
        return false;
    }
    return true;
}

void kernel_verdicts_t::unload()
{
    loop_.stop();
    if (ring_)
        ring_buffer__free(ring_);
    ring_ = nullptr;
    programs_.unload();
    retry_ = false;
    lost_seen_ = 0;
    exec_logged_ = false;
}

void kernel_verdicts_t::drain_listen_events()
{
    // The records only wake the loop: one new generation answers them all, and a
    // record the full buffer lost is covered by the records that filled it.
    const int records = ring_buffer__consume(ring_);
    const std::uint64_t lost = listener_events_lost();
    if (records <= 0 && lost == lost_seen_ && !retry_)
        return;
    if (lost != lost_seen_ && lost_seen_ == 0)
        libcore::log::logger.log_msg(
            libcore::log::ERROR,
            "%s the listeners' ring buffer was full: %llu records lost (counted from here on), "
            "the generation ends all the same",
            drain_listen_events_fn, static_cast<unsigned long long>(lost - lost_seen_));
    lost_seen_ = lost;
    if (!exec_logged_) {
        exec_logged_ = true;
        libcore::log::logger.log_msg(libcore::log::HINT,
                                     "%s a process holding a listening socket ran another program: the "
                                     "connections it accepts wait for the verdict queue again",
                                     drain_listen_events_fn);
    }
    retry_ = on_listener_exec_ && !on_listener_exec_();
}

bool kernel_verdicts_t::update(const file_id_t& file, std::uint32_t generation,
                               const std::function<void(::zv_exe_verdict&)>& set)
{
    // Every name of the file is this program (the decision took the rules of all its
    // names), so the file alone is the key.
    zv_exe_key key{};
    key.ino = file.ino;
    const dev_t dev = static_cast<dev_t>(file.dev);
    key.dev = (::major(dev) << 20) | ::minor(dev);
    const int fd = bpf_map__fd(skel()->maps.zv_verdicts);
    zv_exe_verdict v{};
    if (bpf_map_lookup_elem(fd, &key, &v) != 0 || v.generation != generation)
        v = zv_exe_verdict{};
    v.generation = generation;
    set(v);
    if (bpf_map_update_elem(fd, &key, &v, BPF_ANY) != 0) {
        refused_.seen("%s: the kernel's map refused a decision (%s): that program's connections keep waiting "
                      "for the queue",
                      remember_fn, std::strerror(errno));
        return false;
    }
    refused_.clear();
    return true;
}

bool kernel_verdicts_t::remember(const file_id_t& file, int protocol, action_e action, std::uint32_t generation,
                                 direction_e dir)
{
    if (!skel() || !file || (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP))
        return false;
    if (action != action_e::allow && action != action_e::block)
        return false;
    const std::uint8_t d = action == action_e::allow ? ZV_VERDICT_ALLOW : ZV_VERDICT_BLOCK;
    const bool tcp = protocol == IPPROTO_TCP;
    return update(file, generation, [&](zv_exe_verdict& v) {
        if (dir == direction_e::in)
            (tcp ? v.tcp_in : v.udp_in) = d;
        else
            (tcp ? v.tcp : v.udp) = d;
    });
}

bool kernel_verdicts_t::remember_other(const file_id_t& file, action_e action, std::uint32_t generation)
{
    if (!skel() || !file || (action != action_e::allow && action != action_e::block))
        return false;
    const std::uint8_t d = action == action_e::allow ? ZV_VERDICT_ALLOW : ZV_VERDICT_BLOCK;
    return update(file, generation, [&](zv_exe_verdict& v) { v.other = d; });
}

void kernel_verdicts_t::set_generation(std::uint32_t generation, bool block_others)
{
    if (!skel())
        return;
    std::atomic_ref<std::uint32_t>(skel()->bss->zv_other_default)
        .store(block_others ? ZV_VERDICT_BLOCK : ZV_VERDICT_NONE, std::memory_order_release);
    std::atomic_ref<std::uint32_t>(skel()->bss->zv_generation).store(generation, std::memory_order_release);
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
    const std::uint32_t sequence = mark & ~ZV_PENDING_MASK;
    const std::uint32_t slot = sequence % ZV_PENDING_SLOTS;
    zv_pending_owner p{};
    // A slot taken again by a later connection no longer tells this one's process.
    if (bpf_map_lookup_elem(bpf_map__fd(skel()->maps.zv_pending), &slot, &p) != 0 || p.sequence != sequence ||
        p.pid == 0)
        return false;
    pid = p.pid;
    file.ino = p.exe.ino;
    file.dev = static_cast<std::uint64_t>(::makedev(p.exe.dev >> 20, p.exe.dev & 0xFFFFF));
    return true;
}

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
