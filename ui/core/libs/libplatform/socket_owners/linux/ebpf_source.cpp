#include <libplatform/socket_owners/linux/ebpf_source.h>

#include "socket_owners.skel.h"

#include <libplatform/socket_owners/linux/bpf/socket_owners_abi.h>

#include <bpf/libbpf.h>

#include <cerrno>

namespace zorvane::libplatform::socket_owners::lnx {

ebpf_source_t::~ebpf_source_t()
{
    close();
}

bool ebpf_source_t::open(const settings_t& settings, on_event_fn on_event, error_t& error)
{
    close();
    // Since Linux 6.10 sock_ops may read the current process: the SYN's own hook names
    // the owner, and the connect hook of a TCP socket leaves at once, with no map entry
    // made and taken for each connection.
    owner_in_sockops_ = settings.owner_in_sockops &&
                        libbpf_probe_bpf_helper(BPF_PROG_TYPE_SOCK_OPS, BPF_FUNC_get_current_pid_tgid, nullptr) == 1;
    auto configure = [&](zv_socket_owners& skel, std::uint64_t cookie) {
        skel.rodata->zv_netns_cookie = cookie;
        skel.rodata->zv_pid_in_sockops = owner_in_sockops_ ? 1 : 0;
        std::size_t ring = ZV_RING_BYTES;
        if (settings.ring_bytes && bpf_map__set_max_entries(skel.maps.zv_events,
                                                            static_cast<std::uint32_t>(settings.ring_bytes)) == 0)
            ring = settings.ring_bytes;
        skel.rodata->zv_wake_bytes = settings.wake_bytes ? settings.wake_bytes : ring / 4;
    };
    if (!programs_.load(settings.cgroup_root, configure, error))
        return false;
    on_event_ = std::move(on_event);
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
    programs_.unload();
}

int ebpf_source_t::fd() const
{
    return ring_ ? ring_buffer__epoll_fd(ring_) : -1;
}

void ebpf_source_t::drain()
{
    if (ring_)
        ring_buffer__consume(ring_);
}

std::uint64_t ebpf_source_t::dropped() const
{
    return os::per_cpu_sum(programs_.map_fd("zv_counters"), ZV_COUNT_DROPPED);
}

int ebpf_source_t::on_sample(void* ctx, void* data, std::size_t size)
{
    auto* self = static_cast<ebpf_source_t*>(ctx);
    if (size < sizeof(zv_sock_event))
        return 0;
    self->on_event_(*static_cast<const zv_sock_event*>(data));
    return 0;
}

}  // namespace zorvane::libplatform::socket_owners::lnx
