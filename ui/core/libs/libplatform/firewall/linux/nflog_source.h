#pragma once
// Blocked connections as the firewall's log group reports them, turned into events
// of the blocked-connection source: one event per dropped TCP or UDP connection
// (repeated attempts of one connection within a minute are one), with the owning
// program where it can be found. Events are delivered while the logging policy has
// its failure flag, as the firewall's auditing would be.
#include <libcore/threads/mutex.h>
#include <libplatform/audit/audit.h>
#include <libplatform/firewall/linux/owners.h>
#include <libplatform/firewall/linux/packet.h>
#include <libplatform/os/event_loop.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

struct nflog_handle;
struct nflog_g_handle;
struct nflog_data;
struct nfgenmsg;

namespace zorvane::libplatform::firewall::lnx {

// What an event says about one dropped packet (the source's part, for tests).
audit::blocked_event_t blocked_event_of(const five_tuple_t& t, bool inbound, const owner_t& owner);

class nflog_source_t : public audit::blocked_source_t {
public:
    // `cache` is shared with the verdict queue; it may be null.
    nflog_source_t(std::uint16_t group, std::shared_ptr<owner_cache_t> cache);
    ~nflog_source_t() override;

    // Binds the log group in the calling thread's network namespace.
    bool subscribe(callback_t callback, error_t& error) override;
    void unsubscribe() override;
    std::uint32_t render(audit::event_handle_t event, audit::blocked_event_t& out) override;
    bool acquire_privilege() override;
    bool query_policy(std::uint32_t& flags) override;
    bool set_policy(std::uint32_t flags) override;

    static constexpr std::uint32_t error_not_found = 1168;
    static constexpr std::uint64_t repeat_window_ms = 60'000;

private:
    static int on_packet(nflog_g_handle* gh, nfgenmsg* msg, nflog_data* nfa, void* self);
    void receive();
    void handle(const five_tuple_t& t, bool inbound);

    std::uint16_t group_;
    std::shared_ptr<owner_cache_t> cache_;
    owner_finder_t finder;
    nflog_handle* h_ = nullptr;
    nflog_g_handle* gh_ = nullptr;
    // Not zeroed: a receive writes what it returns, and the pages past the messages
    // of a burst stay untouched (zero-filled, all 64 KiB were resident from the start).
    static constexpr std::size_t buf_size = 65536;
    std::unique_ptr<char[]> buf;
    libplatform::os::event_loop_t loop_;
    callback_t _callback;

    libcore::threads::mutex_t lock_;
    std::uint32_t policy_ GUARDED_BY(lock_) = 0;
    audit::event_handle_t next GUARDED_BY(lock_) = 1;
    std::map<audit::event_handle_t, audit::blocked_event_t> events_ GUARDED_BY(lock_);
    std::unordered_map<five_tuple_t, std::uint64_t, five_tuple_hash_t> seen_ GUARDED_BY(lock_);
};

}  // namespace zorvane::libplatform::firewall::lnx
