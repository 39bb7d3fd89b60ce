#pragma once
// The verdict on the first packet of each new connection that program rules decide:
// the packet is read from its netfilter queue, its owner looked up, and it goes back
// to the kernel marked allowed or blocked; the kernel rules keep that mark on the
// connection, so its later packets never come here.
#include <libplatform/error.h>
#include <libplatform/firewall/firewall.h>
#include <libplatform/firewall/linux/exec_watch.h>
#include <libplatform/firewall/linux/owners.h>
#include <libplatform/os/event_loop.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct nfq_handle;
struct nfq_q_handle;
struct nfq_data;
struct nfgenmsg;

namespace zorvane::libplatform::firewall::lnx {

class verdict_queue_t {
public:
    // `sole`: the owner is the connection's only program, so its decision may be kept.
    using decide_fn = std::function<action_e(direction_e dir, int protocol, const owner_t& owner, bool sole)>;

    verdict_queue_t() = default;
    ~verdict_queue_t();
    verdict_queue_t(const verdict_queue_t&) = delete;
    verdict_queue_t& operator=(const verdict_queue_t&) = delete;

    // The process that made the connection, from the packet's mark, where the kernel
    // recorded it; false when it did not.
    using connector_fn = std::function<bool(std::uint32_t mark, owner_t& owner)>;

    // Binds the queue in the calling thread's network namespace and starts the thread.
    bool start(std::uint16_t queue, decide_fn decide, std::shared_ptr<owner_cache_t> cache, error_t& error,
               connector_fn connector = {});
    void stop();

    std::uint64_t verdicts() const { return verdicts_.load(); }

private:
    static int on_packet(nfq_q_handle* qh, nfgenmsg* msg, nfq_data* nfa, void* self);
    void receive();

    nfq_handle* h_ = nullptr;
    nfq_q_handle* qh_ = nullptr;
    // Not zeroed: a receive writes what it returns, and the pages past the messages
    // of a burst stay untouched (zero-filled, all 64 KiB were resident from the start).
    static constexpr std::size_t buf_size = 65536;
    std::unique_ptr<char[]> buf;
    libplatform::os::event_loop_t loop_;
    decide_fn decide_;
    connector_fn connector_;
    std::shared_ptr<owner_cache_t> cache_;
    owner_finder_t finder;
    // Sockets handed on across an exec, for the connections judged by their holders.
    exec_watch_t execs_;
    std::vector<std::uint64_t> pids_;
    std::atomic<std::uint64_t> verdicts_{0};
};

}  // namespace zorvane::libplatform::firewall::lnx
