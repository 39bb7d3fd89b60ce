#include <libplatform/socket_owners/linux/ebpf_source.h>

#include "socket_owners.skel.h"

#include <libplatform/socket_owners/linux/bpf/socket_owners_abi.h>

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zorvane::libplatform::socket_owners::lnx {
namespace {

// The slots' array as the kernel maps it: whole pages.
constexpr std::size_t slots_bytes = (ZV_TCP_SLOTS * sizeof(zv_tcp_slot) + 4095) & ~std::size_t{4095};

}  // namespace

ebpf_source_t::~ebpf_source_t() { close(); }

bool ebpf_source_t::load(const settings_t& settings, bool count_tcp, bool exe_ids, error_t& error)
{
    struct stat ns {};
    if (exe_ids && ::stat("/proc/thread-self/ns/net", &ns) != 0)
        exe_ids = false;
    auto configure = [&](zv_socket_owners& skel, std::uint64_t cookie) {
        skel.rodata->zv_netns_cookie = cookie;
        skel.rodata->zv_pid_in_sockops = owner_in_sockops_ ? 1 : 0;
        skel.rodata->zv_count_tcp = count_tcp ? 1 : 0;
        skel.rodata->zv_exe_ids = exe_ids ? 1 : 0;
        skel.rodata->zv_netns_inum = static_cast<std::uint32_t>(ns.st_ino);
        // A kernel without typed tracepoints runs the rest.
        bpf_program__set_autoload(skel.progs.zv_exec, exe_ids);
        std::size_t ring = ZV_RING_BYTES;
        if (settings.ring_bytes &&
            bpf_map__set_max_entries(skel.maps.zv_events, static_cast<std::uint32_t>(settings.ring_bytes)) == 0)
            ring = settings.ring_bytes;
        skel.rodata->zv_wake_bytes = settings.wake_bytes ? settings.wake_bytes : ring / 4;
    };
    if (!programs_.load(settings.cgroup_root, configure, error))
        return false;
    if (!count_tcp)
        return true;
    // Connections made before the stack is filled are counted by conntrack.
    const int free_fd = programs_.map_fd("zv_free_slots");
    for (std::uint32_t i = ZV_TCP_SLOTS; i-- > 0;) {
        if (bpf_map_update_elem(free_fd, nullptr, &i, BPF_ANY) != 0) {
            error = {"the free counter slots cannot be filled", errno};
            programs_.unload();
            return false;
        }
    }
    void* at = ::mmap(nullptr, slots_bytes, PROT_READ, MAP_SHARED, programs_.map_fd("zv_tcp_slots"), 0);
    if (at == MAP_FAILED) {
        error = {"the counter slots cannot be mapped", errno};
        programs_.unload();
        return false;
    }
    slots_ = static_cast<const zv_tcp_slot*>(at);
    return true;
}

void ebpf_source_t::read_counts(std::vector<zv_tcp_counts>& out) const
{
    if (!slots_)
        return;
    for (std::size_t i = 0; i < ZV_TCP_SLOTS; ++i) {
        const volatile zv_tcp_slot& t = slots_[i];
        const std::uint32_t seq = __atomic_load_n(&slots_[i].seq, __ATOMIC_ACQUIRE);
        if ((seq & 1) || t.family == 0)
            continue;
        zv_tcp_counts c{};
        c.ends.family = t.family;
        c.ends.protocol = IPPROTO_TCP;
        c.ends.local_port = t.local_port;
        c.ends.remote_port = t.remote_port;
        std::memcpy(c.ends.local_addr, const_cast<const std::uint8_t*>(t.local_addr), 16);
        std::memcpy(c.ends.remote_addr, const_cast<const std::uint8_t*>(t.remote_addr), 16);
        c.bytes_sent = t.bytes_sent;
        c.bytes_received = t.bytes_received;
        // Given to another connection or freed meanwhile: read again at the next read.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (__atomic_load_n(&slots_[i].seq, __ATOMIC_RELAXED) != seq)
            continue;
        out.push_back(c);
    }
}

bool ebpf_source_t::open(const settings_t& settings, on_event_fn on_event, on_close_fn on_close, on_exec_fn on_exec,
                         error_t& error)
{
    close();
    // Since Linux 6.10 sock_ops may read the current process: the SYN's own hook names
    // the owner, and the connect hook of a TCP socket leaves at once, with no map entry
    // made and taken for each connection.
    owner_in_sockops_ = settings.owner_in_sockops &&
                        libbpf_probe_bpf_helper(BPF_PROG_TYPE_SOCK_OPS, BPF_FUNC_get_current_pid_tgid, nullptr) == 1;
    // A kernel whose programs cannot count (no state callbacks, no TCP socket
    // fields) still runs the owner programs, with conntrack counting.
    why_not_counted_.clear();
    why_no_exe_ids_.clear();
    // Each part a kernel may lack is left out in turn: the executables (they need the
    // kernel's BTF and typed tracepoints), then the counting.
    bool loaded = false;
    std::string count_failed, exe_failed;
    const struct {
        bool count, exe;
    } attempts[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const auto& a : attempts) {
        if ((a.count && !settings.count_tcp) || (a.exe && !settings.exe_ids))
            continue;
        error = {};
        if (load(settings, a.count, a.exe, error)) {
            loaded = true;
            exe_ids_ = a.exe;
            if (!a.count)
                why_not_counted_ = settings.count_tcp ? count_failed : "switched off";
            if (!a.exe)
                why_no_exe_ids_ = settings.exe_ids ? exe_failed : "switched off";
            break;
        }
        if (a.count)
            count_failed = error.text();
        if (a.exe)
            exe_failed = error.text();
    }
    if (!loaded)
        return false;
    on_event_ = std::move(on_event);
    on_close_ = std::move(on_close);
    on_exec_ = std::move(on_exec);
    ring_ = ring_buffer__new(programs_.map_fd("zv_events"), &ebpf_source_t::on_sample, this, nullptr);
    if (!ring_) {
        error = {"the event ring cannot be read", errno ? errno : ENOMEM};
        close();
        return false;
    }
    return true;
}

void ebpf_source_t::close()
{
    if (ring_)
        ring_buffer__free(ring_);
    ring_ = nullptr;
    if (slots_)
        ::munmap(const_cast<zv_tcp_slot*>(slots_), slots_bytes);
    slots_ = nullptr;
    programs_.unload();
}

int ebpf_source_t::fd() const { return ring_ ? ring_buffer__epoll_fd(ring_) : -1; }

void ebpf_source_t::drain()
{
    if (ring_)
        ring_buffer__consume(ring_);
}

std::uint64_t ebpf_source_t::dropped() const
{
    return os::per_cpu_sum(programs_.map_fd("zv_counters"), ZV_COUNT_DROPPED);
}

std::uint64_t ebpf_source_t::closes_dropped() const
{
    return os::per_cpu_sum(programs_.map_fd("zv_counters"), ZV_COUNT_CLOSE_DROPPED);
}

int ebpf_source_t::on_sample(void* ctx, void* data, std::size_t size)
{
    auto* self = static_cast<ebpf_source_t*>(ctx);
    if (size < sizeof(zv_sock_event))
        return 0;
    const auto& e = *static_cast<const zv_sock_event*>(data);
    if (e.kind == ZV_EVENT_TCP_CLOSE) {
        if (size >= sizeof(zv_tcp_counts) && self->on_close_)
            self->on_close_(*static_cast<const zv_tcp_counts*>(data));
        return 0;
    }
    if (e.kind == ZV_EVENT_EXEC) {
        if (size >= sizeof(zv_exec_event) && self->on_exec_)
            self->on_exec_(*static_cast<const zv_exec_event*>(data));
        return 0;
    }
    self->on_event_(e);
    return 0;
}

}  // namespace zorvane::libplatform::socket_owners::lnx
