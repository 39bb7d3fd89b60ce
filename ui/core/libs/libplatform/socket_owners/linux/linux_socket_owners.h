#pragma once
// The Linux socket owners: eBPF where its programs load, else conntrack events with
// sock_diag; either way a thread of its own reads the kernel and fills a bounded queue
// that the pull empties.
#include <libplatform/socket_owners/linux/conntrack_source.h>
#include <libplatform/socket_owners/linux/ebpf_source.h>
#include <libplatform/socket_owners/linux/proc_cache.h>
#include <libplatform/socket_owners/socket_owners.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvane::libplatform::socket_owners::lnx {

class linux_socket_owners_t : public socket_owners_t {
public:
    explicit linux_socket_owners_t(options_t options) : _options(std::move(options)) {}
    ~linux_socket_owners_t() override;

    bool start(std::uint32_t& error) override;
    void stop() override;
    backend_t backend() const override { return _backend; }
    void take(std::vector<socket_owner_t>& out) override;
    counters_t counters() const override;

    // Why the eBPF backend did not start (empty when it did or was not tried).
    const std::string& ebpf_failure() const { return _ebpf_why; }

private:
    bool start_ebpf(std::uint32_t& error);
    bool start_conntrack(std::uint32_t& error);
    void run();
    void push(socket_owner_t&& owner);
    void on_ebpf_event(const zv_sock_event& e);
    void on_new_conn(const new_conn_t& c);

    options_t _options;
    backend_t _backend = backend_t::none;
    std::string _ebpf_why;
    proc_cache_t _procs;
    ebpf_source_t _ebpf;
    conntrack_source_t _conntrack;
    sock_lookup_t _socks;
    int _wake = -1;
    std::thread _thread;
    std::atomic<bool> _stop{false};

    mutable std::mutex _lock;
    std::vector<socket_owner_t> _queue;
    counters_t _counters;
};

}  // namespace zorvane::libplatform::socket_owners::lnx
