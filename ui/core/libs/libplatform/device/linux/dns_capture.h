#pragma once
// DNS replies seen by this host's network namespace, as its log of packets from and to
// port 53 hands them over (dns_log.h), and a bounded queue of the messages taken out of
// them.
// A reply is queued only when it answers a query this host sent on the same flow
// (addresses, ports, protocol, id and question) that is still pending: anyone can send
// a packet from port 53, and a reply is what names an address. And it must come from
// one of this machine's resolvers: a program that asks a server of its own would
// otherwise name any address as it liked, for every program.
#include <libplatform/error.h>
#include <libplatform/device/linux/dns_extract.h>
#include <libplatform/device/linux/dns_log.h>
#include <libplatform/dns_servers/dns_servers.h>

#include <libcore/log/repeated.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace zorvane::libplatform::device::lnx {

class dns_capture_t {
public:
    explicit dns_capture_t(std::size_t queue_max, std::uint16_t group = dns_log_t::options_t{}.group)
        : queue_max_(queue_max)
    {
        log_options_.group = group;
    }
    ~dns_capture_t();
    dns_capture_t(const dns_capture_t&) = delete;
    dns_capture_t& operator=(const dns_capture_t&) = delete;

    // In the calling thread's network namespace. Without a resolver list set, takes the
    // machine's (systemd-resolved's servers and /etc/resolv.conf's).
    bool open(error_t& error);
    // Replies are taken only from the servers on `list`. Until one is set (or open()
    // sets the machine's), packets handed to take_packet are not checked for it.
    void set_resolvers(std::unique_ptr<dns_servers::resolver_list_t> list) { resolvers_ = std::move(list); }
    void close();
    bool is_open() const { return log_.is_open(); }
    // Reads what the log holds into the queue.
    void drain();

    // Tests: bytes of a packet copied to the log and the log socket's receive buffer;
    // set before open().
    void set_copy_range(std::uint32_t bytes) { log_options_.copy_range = bytes; }
    void set_buffer_bytes(int bytes) { log_options_.buffer_bytes = bytes; }
    // Writes queued messages as items while they fit; when the first one does not fit,
    // writes the 4-byte hint with the size it needs. Returns the bytes written.
    std::uint32_t write(std::uint8_t* out, std::uint32_t size);

    // For tests and for packets got some other way. `outgoing`: sent by this host
    // (its queries are taken from those), otherwise received (its replies). A packet
    // shorter than its IP header says, or one over 64 KiB (a length field of 0: GRO's
    // super-packets), is counted and dropped: the log copies 64 KiB at most.
    void take_packet(const std::uint8_t* packet, std::size_t length, bool outgoing = false);
    std::size_t queued() const { return queue_.size(); }
    std::size_t dropped() const { return dropped_; }
    std::size_t pending() const { return pending_.size(); }
    std::size_t unmatched() const { return unmatched_; }
    std::size_t cut_short() const { return cut_short_; }
    std::size_t too_long() const { return too_long_; }
    // Replies from servers that are not this machine's resolvers.
    std::size_t not_resolver() const { return not_resolver_; }
    // Packets the log's table left out: over their budget, or replies to no
    // query it logged. Read from the table's counters at most once a second by drain().
    std::uint64_t unlogged() const { return unlogged_; }
    // Times the log's buffer ran full: the kernel dropped what did not fit.
    std::size_t overruns() const { return overruns_; }

    static constexpr std::size_t max_pending = 2048;
    // Longer than a stub resolver's whole retry cycle.
    static constexpr std::uint64_t pending_timeout_ms = 20'000;

private:
    struct pending_key_t {
        std::uint8_t version, protocol;
        std::uint8_t client[16], server[16];
        std::uint16_t client_port, server_port, id;
        bool operator<(const pending_key_t& o) const;
    };
    struct pending_t {
        dns_question_t question;
        std::uint64_t expires_ms = 0;
    };
    void take_query(const dns_message_t& m);
    bool take_reply(const dns_message_t& m);
    void expire(std::uint64_t now);
    void receive(const std::uint8_t* msg, std::size_t length);

    dns_log_t log_;
    dns_log_t::options_t log_options_;
    std::size_t queue_max_;
    // Not zeroed: a receive writes what it returns, and the pages past a packet stay
    // untouched (zero-filled, all 128 KiB were resident from the start).
    static constexpr std::size_t buf_size_ = 0x20000;
    std::unique_ptr<std::uint8_t[]> buf_;
    std::deque<std::vector<std::uint8_t>> queue_;
    dns_extract_t extract;
    std::map<pending_key_t, pending_t> pending_;
    std::size_t dropped_ = 0;
    std::size_t not_dns_ = 0;
    std::size_t unmatched_ = 0;
    std::size_t cut_short_ = 0;
    std::size_t too_long_ = 0;
    std::size_t overruns_ = 0;
    std::size_t not_resolver_ = 0;
    std::uint64_t unlogged_ = 0;
    std::uint64_t next_expire_ms = 0;
    std::uint64_t next_count_ms = 0;
    std::unique_ptr<dns_servers::resolver_list_t> resolvers_;
    libcore::log::repeated_t full_log{libcore::log::HINT};
    libcore::log::repeated_t unmatched_log{libcore::log::HINT};
    libcore::log::repeated_t not_dns_log{libcore::log::HINT};
    libcore::log::repeated_t cut_short_log{libcore::log::HINT};
    libcore::log::repeated_t too_long_log{libcore::log::HINT};
    libcore::log::repeated_t overrun_log{libcore::log::HINT};
    libcore::log::repeated_t not_resolver_log{libcore::log::HINT};
    libcore::log::repeated_t unlogged_log{libcore::log::HINT};
};

}  // namespace zorvane::libplatform::device::lnx
