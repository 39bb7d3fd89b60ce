#pragma once
// The far end of a download for the end-to-end tests: a server in the peer namespace that
// sends a fixed amount of bytes to every TCP client and, when asked, a DNS resolver that
// answers every A question with its own address; and the client side of both.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace zorvane::service::testing {

class download_peer_t {
public:
    // Sockets on `addr` in namespace `ns`: TCP `port`, and UDP 53 when `resolver`. With
    // `hold` the server keeps each connection open after the bytes until the client
    // closes it (a held_download_t), so the connection's flow stays live meanwhile.
    download_peer_t(const std::string& ns, const std::string& addr, std::uint16_t port, std::size_t bytes,
                    bool resolver, bool hold = false);
    ~download_peer_t();
    download_peer_t(const download_peer_t&) = delete;
    download_peer_t& operator=(const download_peer_t&) = delete;

    bool ok() const { return ok_; }

private:
    void answer_dns();
    void serve();

    std::string addr;
    std::size_t bytes;
    bool hold;
    int udp = -1;
    int tcp = -1;
    bool ok_ = false;
    std::atomic<bool> stop{false};
    std::thread dns;
    std::thread server;
};

// Asks the resolver at `resolver` (from namespace `ns`) for `name`'s address, and waits up
// to two seconds for the answer.
void look_up(const std::string& ns, const std::string& resolver, const std::string& name);

// Downloads from addr:port in namespace `ns` until the server closes; the bytes received.
// The socket is kept a while after: the device names a flow's owner from its socket, and
// a pull has to see it first.
std::size_t download(const std::string& ns, const std::string& addr, std::uint16_t port);

// A download from a holding peer: reads `bytes` bytes (or until the server closes) and
// keeps the connection open until close() or the end of the object. A closed
// connection's flow ends, so a test that looks at the flow does it meanwhile.
class held_download_t {
public:
    held_download_t(const std::string& ns, const std::string& addr, std::uint16_t port, std::size_t bytes);
    ~held_download_t() { close(); }
    held_download_t(const held_download_t&) = delete;
    held_download_t& operator=(const held_download_t&) = delete;

    std::size_t received() const { return got; }
    void close();

private:
    int fd = -1;
    std::size_t got = 0;
};

}  // namespace zorvane::service::testing
