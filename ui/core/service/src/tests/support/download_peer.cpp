/*
 * Serves fixed-size TCP downloads and ready-made DNS answers to tests, and holds the client calls
 * that use them. Sockets are made inside in_namespace() and stay in that namespace after its
 * thread ends, so the server's two worker threads need not enter it themselves. The workers share
 * one stop flag and notice it through short receive timeouts. A plain download reads until the
 * server closes, while a held one stops at its byte count and leaves the connection open.
 */
#include <tests/support/download_peer.h>

#include <tests/support/warden_proc.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <vector>

namespace zorvane::service::testing {

download_peer_t::download_peer_t(const std::string& ns, const std::string& addr_, std::uint16_t port,
                                 std::size_t bytes_, bool resolver, bool hold_)
    : addr(addr_), bytes(bytes_), hold(hold_)
{
    // ok_ stays false unless the namespace is entered and the listen and each requested bind
    // succeed. Listening starts here, so a client can connect as soon as the constructor returns.
    in_namespace(ns, [&] {
        tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        auto t = address(addr.c_str(), port);
        ok_ = ::bind(tcp, reinterpret_cast<sockaddr*>(&t), sizeof t) == 0 && ::listen(tcp, 4) == 0;
        if (resolver) {
            udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            auto u = address(addr.c_str(), 53);
            ok_ = ok_ && ::bind(udp, reinterpret_cast<sockaddr*>(&u), sizeof u) == 0;
        }
    });
    // Short receive timeouts let the threads see the stop flag.
    timeval tv{0, 100'000};
    ::setsockopt(tcp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    server = std::thread([this] { serve(); });
    if (udp >= 0) {
        ::setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        dns = std::thread([this] { answer_dns(); });
    }
}

download_peer_t::~download_peer_t()
{
    // The flag comes before the joins, or they would not end. The descriptors are closed after
    // both threads are gone, since a number closed earlier could be reused while a thread still
    // reads from it.
    stop = true;
    if (dns.joinable())
        dns.join();
    server.join();
    if (udp >= 0)
        ::close(udp);
    ::close(tcp);
}

void download_peer_t::answer_dns()
{
    in_addr own{};
    ::inet_pton(AF_INET, addr.c_str(), &own);
    const auto* a = reinterpret_cast<const std::uint8_t*>(&own);
    std::uint8_t q[512];
    while (!stop) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(udp, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // A timeout gives -1 and lands here too, which brings the loop back to the stop flag. A
        // DNS header takes 12 bytes, so anything shorter holds no question.
        if (n < 12)
            continue;
        // Starting from a copy of the query keeps the ID and the question, by which a client
        // matches the reply.
        std::vector<std::uint8_t> r(q, q + n);
        r[2] = 0x81;  // response, recursion desired
        r[3] = 0x80;  // recursion available, no error
        r[7] = 1;     // one answer
        const std::uint8_t answer[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, a[0], a[1], a[2], a[3]};
        r.insert(r.end(), answer, answer + sizeof answer);
        ::sendto(udp, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

void download_peer_t::serve()
{
    const std::vector<char> chunk(65536, 'z');
    while (!stop) {
        // Clients are served one at a time: a second one waits in the listen queue until the first
        // connection is closed, which with hold is up to the first client.
        const int c = ::accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        std::size_t sent = 0;
        while (sent < bytes) {
            // For 100000 bytes the calls ask for 65536 and then 34464; a partial send only adds a
            // round. MSG_NOSIGNAL makes a client that left early an error return instead of a
            // SIGPIPE.
            const ssize_t k = ::send(c, chunk.data(), std::min(chunk.size(), bytes - sent), MSG_NOSIGNAL);
            if (k <= 0)
                break;
            sent += static_cast<std::size_t>(k);
        }
        // Held: until the client closes (the receive time-out lets the stop flag show).
        char byte;
        while (hold && sent == bytes && !stop) {
            const ssize_t k = ::recv(c, &byte, 1, 0);
            if (k == 0 || (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                break;
        }
        ::close(c);
    }
}

void look_up(const std::string& ns, const std::string& resolver, const std::string& name)
{
    in_namespace(ns, [&] {
        const int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        timeval tv{2, 0};
        ::setsockopt(u, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::vector<std::uint8_t> q = {0x42, 0x42, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
        std::istringstream labels(name);
        // Each label is a length byte and its characters: "example.com" gives 7 example 3 com, 12
        // bytes. With the header and the 5 closing bytes the query is 29 bytes long.
        for (std::string label; std::getline(labels, label, '.');) {
            q.push_back(static_cast<std::uint8_t>(label.size()));
            q.insert(q.end(), label.begin(), label.end());
        }
        q.insert(q.end(), {0, 0, 1, 0, 1});  // the root, type A, class IN
        auto to = address(resolver.c_str(), 53);
        ::sendto(u, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // The reply is not examined, so the caller cannot tell an answer from a timeout.
        std::uint8_t reply[512];
        ::recv(u, reply, sizeof reply, 0);
        ::close(u);
    });
}

std::size_t download(const std::string& ns, const std::string& addr, std::uint16_t port)
{
    // Filled in by reference, which works because in_namespace() joins its thread before
    // returning. It stays 0 when the connection fails.
    std::size_t got = 0;
    in_namespace(ns, [&] {
        const int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto srv = address(addr.c_str(), port);
        if (::connect(t, reinterpret_cast<sockaddr*>(&srv), sizeof srv) != 0) {
            ::close(t);
            return;
        }
        char buf[65536];
        // Needs a peer without hold; otherwise each side waits for the other to close until the
        // peer is destroyed.
        for (;;) {
            const ssize_t k = ::recv(t, buf, sizeof buf, 0);
            if (k <= 0)
                break;
            got += static_cast<std::size_t>(k);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        ::close(t);
    });
    return got;
}

}  // namespace zorvane::service::testing

namespace zorvane::service::testing {

held_download_t::held_download_t(const std::string& ns, const std::string& addr, std::uint16_t port, std::size_t bytes)
{
    in_namespace(ns, [&] {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto srv = address(addr.c_str(), port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&srv), sizeof srv) != 0)
            return;
        char buf[65536];
        // A holding server gives no end of stream, so the byte count ends the loop. The cap on
        // each read keeps got from passing it.
        while (got < bytes) {
            const ssize_t k = ::recv(fd, buf, std::min(sizeof buf, bytes - got), 0);
            if (k <= 0)
                break;
            got += static_cast<std::size_t>(k);
        }
    });
}

void held_download_t::close()
{
    if (fd >= 0)
        ::close(fd);
    // Makes a second call do nothing, as when the destructor follows an explicit close().
    fd = -1;
}

}  // namespace zorvane::service::testing
