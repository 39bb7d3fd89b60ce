#include <libplatform/device/linux/dns_capture.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>
#include <libplatform/device/records.h>

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace zorvane::libplatform::device::lnx {
namespace {

namespace log = zorvane::libcore::log;

constexpr const char* open_fn = "zorvane::libplatform::device::lnx::dns_capture_t::open";
constexpr const char* drain_fn = "zorvane::libplatform::device::lnx::dns_capture_t::drain";

// Cooked packets start at the network header. Passes IPv4 (unfragmented) and IPv6
// UDP or TCP whose source or destination port is 53.
sock_filter dns_filter[] = {
    /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<__u32>(SKF_AD_OFF + SKF_AD_PROTOCOL)),
    /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, 0, 10),
    /* 2 */ BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),
    /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 17, 1, 0),
    /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 6, 0, 16),
    /* 5 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),
    /* 6 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1FFF, 14, 0),
    /* 7 */ BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
    /* 8 */ BPF_STMT(BPF_LD | BPF_H | BPF_IND, 0),
    /* 9 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 53, 10, 0),
    /* 10 */ BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),
    /* 11 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 53, 8, 9),
    /* 12 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IPV6, 0, 8),
    /* 13 */ BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 6),
    /* 14 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 17, 1, 0),
    /* 15 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 6, 0, 5),
    /* 16 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 40),
    /* 17 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 53, 2, 0),
    /* 18 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 42),
    /* 19 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 53, 0, 1),
    /* 20 */ BPF_STMT(BPF_RET | BPF_K, 0x40000),
    /* 21 */ BPF_STMT(BPF_RET | BPF_K, 0),
};

std::uint16_t id_of(const std::vector<std::uint8_t>& m)
{
    return static_cast<std::uint16_t>((m[0] << 8) | m[1]);
}

}  // namespace

dns_capture_t::~dns_capture_t()
{
    close();
}

bool dns_capture_t::open(error_t& error)
{
    close();
    // Protocol 0 receives nothing until the filter is attached and the socket bound.
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = {"packet socket", errno};
        log::logger.log_msg(log::ERROR, "%s: packet socket cannot be opened (%d: %s)%s",
                            open_fn, error.code,
                            std::strerror(error.code), error.code == EPERM ? ", the service needs CAP_NET_RAW" : "");
        return false;
    }
    sock_fprog prog{static_cast<unsigned short>(sizeof dns_filter / sizeof dns_filter[0]), dns_filter};
    int size = 4 << 20;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_ll sa{};
    sa.sll_family = AF_PACKET;
    sa.sll_protocol = htons(ETH_P_ALL);
    if (::setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error = {"DNS capture filter and bind", errno};
        log::logger.log_msg(log::ERROR, "%s: DNS capture cannot be set up (%d: %s)",
                            open_fn, error.code,
                            std::strerror(error.code));
        close();
        return false;
    }
    return true;
}

void dns_capture_t::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool dns_capture_t::pending_key_t::operator<(const pending_key_t& o) const
{
    static_assert(sizeof(pending_key_t) == 40, "the key has no padding to compare");
    return std::memcmp(this, &o, sizeof *this) < 0;
}

void dns_capture_t::expire(std::uint64_t now)
{
    for (auto it = pending_.begin(); it != pending_.end();)
        it = it->second.expires_ms <= now ? pending_.erase(it) : std::next(it);
}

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
    if (pending_.size() >= max_pending && !pending_.count(key)) {
        expire(now);
        if (pending_.size() >= max_pending)
            pending_.erase(std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
                return a.second.expires_ms < b.second.expires_ms;
            }));
    }
    pending_[key] = std::move(p);
}

bool dns_capture_t::take_reply(const dns_message_t& m)
{
    dns_question_t q;
    if (!read_dns_question(m.bytes.data(), m.bytes.size(), q))
        return false;
    pending_key_t key;
    std::memset(&key, 0, sizeof key);
    key.version = m.version;
    key.protocol = m.protocol;
    std::memcpy(key.client, m.dst, 16);
    std::memcpy(key.server, m.src, 16);
    key.client_port = m.dport;
    key.server_port = m.sport;
    key.id = id_of(m.bytes);
    const auto it = pending_.find(key);
    if (it == pending_.end())
        return false;
    const bool live = it->second.expires_ms > libcore::clock::mono_ms();
    if (!live || !(it->second.question == q))
        return false;
    // One reply per query: a second one on the same id is a guess.
    pending_.erase(it);
    return true;
}

void dns_capture_t::take_packet(const std::uint8_t* packet, std::size_t length, bool outgoing)
{
    const std::uint64_t now = libcore::clock::mono_ms();
    if (now >= next_expire_ms) {
        expire(now);
        next_expire_ms = now + 1000;
    }
    std::vector<dns_message_t> msgs;
    const auto r = extract.packet(packet, length, msgs, outgoing);
    not_dns_ += r.not_dns;
    for (auto& m : msgs) {
        if (m.query) {
            take_query(m);
            continue;
        }
        if (!take_reply(m)) {
            ++unmatched_;
            continue;
        }
        if (queue_.size() >= queue_max_) {
            ++dropped_;
            continue;
        }
        queue_.push_back(std::move(m.bytes));
    }
}

void dns_capture_t::drain()
{
    if (fd_ < 0)
        return;
    const std::size_t dropped = dropped_, not_dns = not_dns_, unmatched = unmatched_;
    std::vector<std::uint8_t> buf(0x40000);
    for (;;) {
        sockaddr_ll from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                                     &from_len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (static_cast<std::size_t>(n) > buf.size())
            continue;
        // Loopback shows each packet twice, sent and received: queries are taken from the
        // sent copy, replies from the received one.
        take_packet(buf.data(), static_cast<std::size_t>(n), from.sll_pkttype == PACKET_OUTGOING);
    }
    // A flood goes on pull after pull: each of these is logged when it starts and ends.
    if (dropped_ != dropped)
        full_log.seen("%s: DNS queue full, %zu messages dropped",
                       drain_fn, dropped_ - dropped);
    else
        full_log.clear();
    if (unmatched_ != unmatched)
        unmatched_log.seen("%s: %zu DNS replies answer no pending query of this host, dropped",
                            drain_fn, unmatched_ - unmatched);
    else
        unmatched_log.clear();
    if (not_dns_ != not_dns)
        not_dns_log.seen("%s: %zu packets from port 53 are not DNS replies, dropped",
                          drain_fn, not_dns_ - not_dns);
    else
        not_dns_log.clear();
}

std::uint32_t dns_capture_t::write(std::uint8_t* out, std::uint32_t size)
{
    std::uint32_t used = 0;
    while (!queue_.empty()) {
        const auto& m = queue_.front();
        const std::uint64_t need = 4 + std::uint64_t(m.size());
        if (used + need > size) {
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
