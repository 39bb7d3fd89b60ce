/*
 * Turns packets logged by the kernel into a queue of DNS replies that answer queries this host
 * sent. drain() empties the log socket, receive() unpacks each netlink datagram, and take_packet()
 * checks the packet's length and extracts its DNS messages. Queries go into pending_; a reply is
 * queued only if it matches a pending query in ends, id and question and comes from a configured
 * resolver. write() then hands the queue out as length-prefixed records. Each reason for dropping
 * something has its own counter, which drain() compares before and after to decide what to log.
 */
#include <libplatform/device/linux/dns_capture.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>
#include <libplatform/device/records.h>
#include <libplatform/os/ip_header.h>

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_log.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace zorvane::libplatform::device::lnx {
namespace {

namespace log = zorvane::libcore::log;

constexpr const char* drain_fn = "zorvane::libplatform::device::lnx::dns_capture_t::drain";

// The id is the first two bytes, high byte first: 0x12 0x34 gives 0x1234. The message must hold at
// least two bytes; both callers run read_dns_question() on it first.
std::uint16_t id_of(const std::vector<std::uint8_t>& m) { return static_cast<std::uint16_t>((m[0] << 8) | m[1]); }

}  // namespace

dns_capture_t::~dns_capture_t() { close(); }

// Can be called again to reopen: the old log is closed first, while the resolver list and the
// receive buffer are made once and kept.
bool dns_capture_t::open(error_t& error)
{
    close();
    if (!resolvers_)
        resolvers_ =
            std::make_unique<dns_servers::resolver_list_t>(dns_servers::make_dns_servers_reader(), "/etc/resolv.conf");
    if (!log_.open(log_options_, error))
        return false;
    if (!buf_)
        buf_ = std::make_unique_for_overwrite<std::uint8_t[]>(buf_size_);
    return true;
}

// Pending queries and queued replies stay, so write() can still hand out what was captured before.
void dns_capture_t::close() { log_.close(); }

// The byte order has no meaning of its own; it only has to be consistent for look-ups. Every byte
// takes part, so a key must be filled completely before use.
bool dns_capture_t::pending_key_t::operator<(const pending_key_t& o) const
{
    static_assert(sizeof(pending_key_t) == 40, "the key has no padding to compare");
    return std::memcmp(this, &o, sizeof *this) < 0;
}

// A query whose deadline equals `now` is already expired, the same limit take_reply() uses.
void dns_capture_t::expire(std::uint64_t now)
{
    for (auto it = pending_.begin(); it != pending_.end();)
        it = it->second.expires_ms <= now ? pending_.erase(it) : std::next(it);
}

// Remembers a query under its client, server and id until a reply takes it or its time runs out. A
// repeat with the same key replaces the earlier question and starts the time-out afresh.
void dns_capture_t::take_query(const dns_message_t& m)
{
    pending_t p;
    if (!read_dns_question(m.bytes.data(), m.bytes.size(), p.question))
        return;
    pending_key_t key;
    std::memset(&key, 0, sizeof key);  // the key is compared bytewise, padding included
    key.version = m.version;
    key.protocol = m.protocol;
    std::memcpy(key.client, m.src, 16);
    std::memcpy(key.server, m.dst, 16);
    key.client_port = m.sport;
    key.server_port = m.dport;
    key.id = id_of(m.bytes);
    const std::uint64_t now = libcore::clock::mono_ms();
    p.expires_ms = now + pending_timeout_ms;
    // A key already pending needs no new room, so nothing is evicted for it. Otherwise expired
    // entries go first, and if that frees none, the one with the nearest deadline, which is the
    // oldest query since all get the same time-out.
    if (pending_.size() >= max_pending && !pending_.count(key)) {
        expire(now);
        if (pending_.size() >= max_pending)
            pending_.erase(std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
                return a.second.expires_ms < b.second.expires_ms;
            }));
    }
    pending_[key] = std::move(p);
}

// Finds the query a reply belongs to and uses it up; true when the reply may be queued.
bool dns_capture_t::take_reply(const dns_message_t& m)
{
    dns_question_t q;
    if (!read_dns_question(m.bytes.data(), m.bytes.size(), q))
        return false;
    pending_key_t key;
    std::memset(&key, 0, sizeof key);
    key.version = m.version;
    key.protocol = m.protocol;
    // Source and destination swap places to rebuild the query's key: a query from port 40000 to 53
    // comes back from 53 to 40000, and both give client_port 40000.
    std::memcpy(key.client, m.dst, 16);
    std::memcpy(key.server, m.src, 16);
    key.client_port = m.dport;
    key.server_port = m.sport;
    key.id = id_of(m.bytes);
    const auto it = pending_.find(key);
    if (it == pending_.end())
        return false;
    // Checked here as well because expire() runs at most about once a second from take_packet(),
    // so an outdated entry may still be in the map.
    const bool live = it->second.expires_ms > libcore::clock::mono_ms();
    // Returning before the erase keeps the query pending, so a reply with another question does
    // not use it up and the matching one can still come.
    if (!live || !(it->second.question == q))
        return false;
    // One reply per query: a second one on the same id is a guess.
    pending_.erase(it);
    if (resolvers_ && !resolvers_->contains(m.version, m.src, libcore::clock::mono_ms())) {
        ++not_resolver_;
        return false;
    }
    return true;
}

void dns_capture_t::take_packet(const std::uint8_t* packet, std::size_t length, bool outgoing)
{
    const std::uint64_t now = libcore::clock::mono_ms();
    // The sweep walks the whole map, so it runs at most once a second and not for every packet.
    if (now >= next_expire_ms) {
        expire(now);
        next_expire_ms = now + 1000;
    }
    os::ip_header_t ip;
    if (packet && os::read_ip_header(packet, length, ip)) {
        // GRO's packets over 64 KiB carry a length field of 0.
        const std::size_t field = ip.family == AF_INET ? ip.total : ip.total - 40;
        if (field == 0 && length > (ip.family == AF_INET ? 20u : 40u)) {
            ++too_long_;
            return;
        }
        if (ip.total > length) {
            ++cut_short_;
            return;
        }
    }
    std::vector<dns_message_t> msgs;
    const auto r = extract.packet(packet, length, msgs, outgoing);
    not_dns_ += r.not_dns;
    for (auto& m : msgs) {
        if (m.query) {
            take_query(m);
            continue;
        }
        // take_reply() returns false for several reasons; whether this counter moved tells a reply
        // from a foreign server from one without a matching query, so each is counted once.
        const std::size_t not_resolver = not_resolver_;
        if (!take_reply(m)) {
            if (not_resolver_ == not_resolver)
                ++unmatched_;
            continue;
        }
        // When the queue is full the new reply is dropped and the older ones stay.
        if (queue_.size() >= queue_max_) {
            ++dropped_;
            continue;
        }
        queue_.push_back(std::move(m.bytes));
    }
}

// One datagram may carry several log messages. The attribute pointers point into `data`, so they
// are used before the buffer is filled again.
void dns_capture_t::receive(const std::uint8_t* data, std::size_t length)
{
    int left = static_cast<int>(length);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(data); mnl_nlmsg_ok(h, left); h = mnl_nlmsg_next(h, &left)) {
        // nfnetlink puts the subsystem in the high byte of the type and the message in the low
        // one.
        if (h->nlmsg_type != ((NFNL_SUBSYS_ULOG << 8) | NFULNL_MSG_PACKET))
            continue;
        const nlattr* attrs[NFULA_MAX + 1] = {};
        mnl_attr_parse(
            h, sizeof(nfgenmsg),
            [](const nlattr* a, void* out) {
                const int type = mnl_attr_get_type(a);
                // Attribute types above NFULA_MAX, as a newer kernel may send, are skipped: they
                // would land outside the array.
                if (type >= 0 && type <= NFULA_MAX)
                    static_cast<const nlattr**>(out)[type] = a;
                return MNL_CB_OK;
            },
            attrs);
        const nlattr* hdr = attrs[NFULA_PACKET_HDR];
        const nlattr* payload = attrs[NFULA_PAYLOAD];
        // The packet header gives the hook, and with it the direction, so a message without it
        // cannot be used.
        if (!hdr || !payload || mnl_attr_get_payload_len(hdr) < sizeof(nfulnl_msg_packet_hdr))
            continue;
        const auto* ph = static_cast<const nfulnl_msg_packet_hdr*>(mnl_attr_get_payload(hdr));
        // Each packet is logged once: a query as it leaves, a reply as it arrives
        // (on loopback, the same packet would be seen at both).
        take_packet(static_cast<const std::uint8_t*>(mnl_attr_get_payload(payload)), mnl_attr_get_payload_len(payload),
                    dns_log_t::outgoing(ph->hook));
    }
}

// Reads until the socket has nothing left, without blocking, then logs what was dropped during
// this call.
void dns_capture_t::drain()
{
    if (!log_.is_open())
        return;
    const std::size_t dropped = dropped_, not_dns = not_dns_, unmatched = unmatched_, cut_short = cut_short_,
                      too_long = too_long_, overruns = overruns_, not_resolver = not_resolver_;
    const std::uint64_t unlogged = unlogged_;
    for (;;) {
        // MSG_TRUNC makes recv return the datagram's full length even when the buffer is smaller,
        // so a cut one is recognised below and skipped instead of parsed.
        const ssize_t n = ::recv(log_.fd(), buf_.get(), buf_size_, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The kernel dropped what did not fit; the socket reads on after it.
            if (errno == ENOBUFS) {
                ++overruns_;
                continue;
            }
            break;
        }
        if (static_cast<std::size_t>(n) > buf_size_)
            continue;
        receive(buf_.get(), static_cast<std::size_t>(n));
    }
    // The count is asked for at most once a second; if that fails, the last known value stays.
    if (const std::uint64_t now = libcore::clock::mono_ms(); now >= next_count_ms) {
        next_count_ms = now + 1000;
        std::uint64_t count = 0;
        if (log_.unlogged(count))
            unlogged_ = count;
    }
    // A flood goes on pull after pull: each of these is logged when it starts and ends.
    if (dropped_ != dropped)
        full_log.seen("%s: DNS queue full, %zu messages dropped", drain_fn, dropped_ - dropped);
    else
        full_log.clear();
    if (unmatched_ != unmatched)
        unmatched_log.seen("%s: %zu DNS replies answer no pending query of this host, dropped", drain_fn,
                           unmatched_ - unmatched);
    else
        unmatched_log.clear();
    if (not_dns_ != not_dns)
        not_dns_log.seen("%s: %zu packets from port 53 are not DNS replies, dropped", drain_fn, not_dns_ - not_dns);
    else
        not_dns_log.clear();
    if (cut_short_ != cut_short)
        cut_short_log.seen("%s: %zu DNS packets came cut short of the length their header gives, dropped", drain_fn,
                           cut_short_ - cut_short);
    else
        cut_short_log.clear();
    if (too_long_ != too_long)
        too_long_log.seen("%s: %zu DNS packets over 64 KiB, dropped", drain_fn, too_long_ - too_long);
    else
        too_long_log.clear();
    if (not_resolver_ != not_resolver)
        not_resolver_log.seen("%s: %zu DNS replies came from servers that are not this machine's resolvers, dropped",
                              drain_fn, not_resolver_ - not_resolver);
    else
        not_resolver_log.clear();
    // This total is read from the log, not counted here; comparing with > keeps a lower reading
    // from wrapping the unsigned subtraction.
    if (unlogged_ > unlogged)
        unlogged_log.seen("%s: %llu DNS packets past their sender's or flow's share of the log were not logged",
                          drain_fn, static_cast<unsigned long long>(unlogged_ - unlogged));
    else
        unlogged_log.clear();
    if (overruns_ != overruns)
        overrun_log.seen("%s: the DNS log's buffer ran full %zu times, the packets past it were lost", drain_fn,
                         overruns_ - overruns);
    else
        overrun_log.clear();
}

// Fills `out` with whole records, each a 4-byte length and the message, and returns the bytes
// used; what does not fit stays queued. With messages of 50 and 100 bytes and a size of 120, the
// first takes 54, the second would need 104 more, and 54 is returned.
std::uint32_t dns_capture_t::write(std::uint8_t* out, std::uint32_t size)
{
    std::uint32_t used = 0;
    while (!queue_.empty()) {
        const auto& m = queue_.front();
        // 64-bit, so that used + need cannot wrap in the comparison.
        const std::uint64_t need = 4 + std::uint64_t(m.size());
        if (used + need > size) {
            // Not even the first record fits: the size it needs, prefix included, is written
            // instead and the message stays queued. A 50-byte message with room for 40 writes 54
            // and returns 4. With less than 4 bytes of room the result is 0.
            if (used == 0 && size >= 4) {
                put_u32(out, static_cast<std::uint32_t>(need));
                return 4;
            }
            break;
        }
        put_u32(out + used, static_cast<std::uint32_t>(m.size()));
        std::memcpy(out + used + 4, m.data(), m.size());
        used += static_cast<std::uint32_t>(need);
        queue_.pop_front();
    }
    return used;
}

}  // namespace zorvane::libplatform::device::lnx
