#pragma once
// The Linux socket owners: eBPF where its programs load, else conntrack events with
// sock_diag; either way a thread of its own reads the kernel and fills a bounded queue
// that the pull empties.
#include <libcore/threads/mutex.h>
#include <libplatform/os/local_addrs.h>
#include <libplatform/socket_owners/linux/bpf/socket_owners_abi.h>
#include <libplatform/socket_owners/linux/conntrack_source.h>
#include <libplatform/socket_owners/linux/diag_counts.h>
#include <libplatform/socket_owners/linux/ebpf_source.h>
#include <libplatform/socket_owners/linux/proc_cache.h>
#include <libplatform/socket_owners/resolver.h>
#include <libplatform/socket_owners/socket_owners.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zorvane::libplatform::socket_owners::lnx {

class linux_socket_owners_t : public socket_owners_t {
public:
    explicit linux_socket_owners_t(options_t options) : options_(std::move(options)) {}
    ~linux_socket_owners_t() override;

    bool start(error_t& error) override;
    void stop() override;
    backend_t backend() const override { return backend_; }
    void take(std::vector<socket_owner_t>& out) override;
    counters_t counters() const override;
    bool counts_tcp() const override
    {
        return backend_ == backend_t::ebpf ? ebpf_.counts_tcp()
                                           : backend_ == backend_t::conntrack && diag_counts_.is_open();
    }
    bool read_counts(std::vector<socket_counts_t>& out, error_t& error) override;
    void stopping() override { diag_counts_.stopping(); }

    // Why the eBPF backend did not start (empty when it did or was not tried).
    const std::string& ebpf_failure() const { return ebpf_why; }
    // Why the eBPF backend counts no TCP connection (empty when it does).
    const std::string& counting_failure() const { return ebpf_.why_not_counted(); }

private:
    bool start_ebpf(error_t& error);
    bool start_conntrack(error_t& error);
    void run();
    void push(socket_owner_t&& owner);
    void on_ebpf_event(const zv_sock_event& e);
    void on_ebpf_close(const zv_tcp_counts& c);
    void on_ebpf_exec(const zv_exec_event& e);
    // Hands what waits in the ring out and says a loss once; with read_lock_ held.
    void drain_ring() REQUIRES(read_lock_);
    void on_new_conns(const std::vector<new_conn_t>& batch);
    // The connection's owner with its ends as its socket sees them.
    static socket_owner_t owner_of(const new_conn_t& c, bool inbound);

    options_t options_;
    backend_t backend_ = backend_t::none;
    std::string ebpf_why;
    proc_cache_t procs;
    ebpf_source_t ebpf_;
    conntrack_source_t conntrack_;
    // The fallback's TCP counters: read by read_counts, told of new connections by the reader.
    diag_counts_t diag_counts_;
    bool diag_closes_logged_ = false;
    owner_resolver_t socks;
    // Which ends of a connection are this host's tells where its socket can be.
    os::local_addrs_t local_;
    // A batch's look-ups, kept between batches, and which of each connection's ends
    // are local.
    enum ends_t : std::uint8_t { ends_both, ends_out, ends_in };
    std::vector<ends_t> ends_;
    std::vector<os::diag_query_t> queries_;
    std::vector<os::diag_socket_t> answers_;
    std::vector<std::size_t> asked_, left_;
    // The sockets a batch found, whose holders are then looked for at once.
    struct found_t {
        std::size_t conn;
        bool inbound;
    };
    std::vector<found_t> found_;
    std::vector<proc_cache_t::lookup_t> lookups_;
    int wake_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // eBPF: the ring and the process cache, read by the reader and by take().
    libcore::threads::mutex_t read_lock_;
    bool dropped_logged_ GUARDED_BY(read_lock_) = false;  // a full ring is logged once a start
    bool closes_logged_ GUARDED_BY(read_lock_) = false;
    // Counted connections that closed, taken by read_counts(); bounded by queue_max.
    std::vector<socket_counts_t> closed_ GUARDED_BY(lock_);
    std::vector<zv_tcp_counts> counts_;  // a read's records, kept from read to read; read_counts' own

    mutable libcore::threads::mutex_t lock_;
    std::vector<socket_owner_t> queue_ GUARDED_BY(lock_);
    counters_t counters_ GUARDED_BY(lock_);
};

}  // namespace zorvane::libplatform::socket_owners::lnx
