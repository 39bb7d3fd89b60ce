#pragma once
// DNS replies seen by this host: an AF_PACKET socket whose BPF filter passes only
// packets from port 53, and a bounded queue of the messages taken out of them.
#include <libplatform/device/linux/dns_extract.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace zorvane::libplatform::device::lnx {

class dns_capture_t {
public:
    explicit dns_capture_t(std::size_t queue_max) : _queue_max(queue_max) {}
    ~dns_capture_t();
    dns_capture_t(const dns_capture_t&) = delete;
    dns_capture_t& operator=(const dns_capture_t&) = delete;

    bool open(std::uint32_t& error);
    void close();
    // Reads what the socket holds into the queue.
    void drain();
    // Writes queued messages as items while they fit; when the first one does not fit,
    // writes the 4-byte hint with the size it needs. Returns the bytes written.
    std::uint32_t write(std::uint8_t* out, std::uint32_t size);

    // For tests and for packets got some other way.
    void take_packet(const std::uint8_t* packet, std::size_t length);
    std::size_t queued() const { return _queue.size(); }
    std::size_t dropped() const { return _dropped; }

private:
    int _fd = -1;
    std::size_t _queue_max;
    std::deque<std::vector<std::uint8_t>> _queue;
    dns_extract_t _extract;
    std::size_t _dropped = 0;
    std::size_t _not_dns = 0;
};

}  // namespace zorvane::libplatform::device::lnx
