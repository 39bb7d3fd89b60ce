#include <libplatform/device/linux/dns_capture.h>

#include <libcore/log/log_mng.h>
#include <libplatform/device/records.h>

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorvane::libplatform::device::lnx {
namespace {

namespace log = zorvane::libcore::log;

// Cooked packets start at the network header. Passes IPv4 (unfragmented) and IPv6
// UDP or TCP whose source port is 53.
sock_filter dns_filter[] = {
    /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<__u32>(SKF_AD_OFF + SKF_AD_PROTOCOL)),
    /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, 0, 8),
    /* 2 */ BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),
    /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 17, 1, 0),
    /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 6, 0, 12),
    /* 5 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),
    /* 6 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1FFF, 10, 0),
    /* 7 */ BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
    /* 8 */ BPF_STMT(BPF_LD | BPF_H | BPF_IND, 0),
    /* 9 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 53, 6, 7),
    /* 10 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IPV6, 0, 6),
    /* 11 */ BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 6),
    /* 12 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 17, 1, 0),
    /* 13 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 6, 0, 3),
    /* 14 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 40),
    /* 15 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 53, 0, 1),
    /* 16 */ BPF_STMT(BPF_RET | BPF_K, 0x40000),
    /* 17 */ BPF_STMT(BPF_RET | BPF_K, 0),
};

}  // namespace

dns_capture_t::~dns_capture_t()
{
    close();
}

bool dns_capture_t::open(std::uint32_t& error)
{
    close();
    // Protocol 0 receives nothing until the filter is attached and the socket bound.
    _fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (_fd < 0) {
        error = errno;
        log::logger.log_msg(log::ERROR, "%s: packet socket cannot be opened (%d: %s)%s",
                            "zorvane::libplatform::device::lnx::dns_capture_t::open", int(error),
                            std::strerror(int(error)), error == EPERM ? ", the service needs CAP_NET_RAW" : "");
        return false;
    }
    sock_fprog prog{static_cast<unsigned short>(sizeof dns_filter / sizeof dns_filter[0]), dns_filter};
    int size = 4 << 20;
    if (::setsockopt(_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_ll sa{};
    sa.sll_family = AF_PACKET;
    sa.sll_protocol = htons(ETH_P_ALL);
    if (::setsockopt(_fd, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0 ||
        ::bind(_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error = errno;
        log::logger.log_msg(log::ERROR, "%s: DNS capture cannot be set up (%d: %s)",
                            "zorvane::libplatform::device::lnx::dns_capture_t::open", int(error),
                            std::strerror(int(error)));
        close();
        return false;
    }
    return true;
}

void dns_capture_t::close()
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
}

void dns_capture_t::take_packet(const std::uint8_t* packet, std::size_t length)
{
    std::vector<std::vector<std::uint8_t>> msgs;
    const auto r = _extract.packet(packet, length, msgs);
    _not_dns += r.not_dns;
    for (auto& m : msgs) {
        if (_queue.size() >= _queue_max) {
            ++_dropped;
            continue;
        }
        _queue.push_back(std::move(m));
    }
}

void dns_capture_t::drain()
{
    if (_fd < 0)
        return;
    const std::size_t dropped = _dropped, not_dns = _not_dns;
    std::vector<std::uint8_t> buf(0x40000);
    for (;;) {
        sockaddr_ll from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(_fd, buf.data(), buf.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                                     &from_len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // What this host sends would be seen twice on loopback.
        if (from.sll_pkttype == PACKET_OUTGOING || static_cast<std::size_t>(n) > buf.size())
            continue;
        take_packet(buf.data(), static_cast<std::size_t>(n));
    }
    if (_dropped != dropped)
        log::logger.log_msg(log::HINT, "%s: DNS queue full, %zu messages dropped",
                            "zorvane::libplatform::device::lnx::dns_capture_t::drain", _dropped - dropped);
    if (_not_dns != not_dns)
        log::logger.log_msg(log::HINT, "%s: %zu packets from port 53 are not DNS replies, dropped",
                            "zorvane::libplatform::device::lnx::dns_capture_t::drain", _not_dns - not_dns);
}

std::uint32_t dns_capture_t::write(std::uint8_t* out, std::uint32_t size)
{
    std::uint32_t used = 0;
    while (!_queue.empty()) {
        const auto& m = _queue.front();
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
        _queue.pop_front();
    }
    return used;
}

}  // namespace zorvane::libplatform::device::lnx
