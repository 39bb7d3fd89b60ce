/*
 * Sets everything up in the constructor, then answers connections one after another on a worker
 * thread until the destructor stops it. A test checks `ok`, points its client at `base_url()` with
 * `ca_file` as the trusted certificate, and may change the answer between requests. The answer and
 * the recorded request lines are shared by both threads under `lock`; the counters and the stop
 * flag are atomic.
 */
#pragma once
// A small HTTPS server on 127.0.0.1 for the tests of outbound fetches: a self-signed
// certificate for 127.0.0.1 made with the openssl program (the test's own CA file), one
// request per connection, answered with the status and body the test sets. It records
// the request lines it was sent.
#include <libplatform/testing/netns.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::service::manager::alerts::testing {

class https_server_t {
public:
    // Returns early at the first step that fails and leaves `ok` false. What was made until then
    // is released by the destructor.
    https_server_t()
    {
        char tmpl[] = "/tmp/zvhttpsXXXXXX";
        if (!::mkdtemp(tmpl))
            return;
        dir = tmpl;
        // The fetch program runs as nobody and reads the certificate.
        ::chmod(tmpl, 0755);
        ca_file = dir + "/cert.pem";
        key_file = dir + "/key.pem";
        // `-nodes` leaves the key unencrypted, so loading it asks for no passphrase. The
        // subjectAltName entry is needed because clients match an IP address against it and not
        // against the common name.
        const int rc = libplatform::testing::run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                                          "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key_file,
                                                          "-out", ca_file, "-days", "2", "-subj", "/CN=127.0.0.1",
                                                          "-addext", "subjectAltName=IP:127.0.0.1"});
        if (rc != 0)
            return;
        ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_file(ctx, ca_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address asks for port 0, so the system picks a free one and `getsockname`
        // reads it back. Servers of parallel tests therefore don't collide.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 8) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        // Comes after the socket and `ctx` are ready, since the worker uses both without a lock.
        worker = std::thread([this] { serve(); });
        ok = true;
    }
    ~https_server_t()
    {
        // The worker must be joined before `fd` is closed and `ctx` freed, as it may still be
        // using them.
        stop = true;
        if (worker.joinable())
            worker.join();
        if (fd >= 0)
            ::close(fd);
        if (ctx)
            SSL_CTX_free(ctx);
        ::unlink(ca_file.c_str());
        ::unlink(key_file.c_str());
        ::rmdir(dir.c_str());
    }

    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port); }
    void answer(int status, std::string body)
    {
        // Status and body change together, so a response never pairs the new status with the old
        // body.
        std::lock_guard<std::mutex> g(lock);
        status_ = status;
        body_ = std::move(body);
    }
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> g(lock);
        return requests_;
    }

    // Connections accepted, also those whose handshake the client refused.
    int connections() const { return connections_.load(); }

    bool ok = false;
    std::string ca_file;

private:
    void serve()
    {
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            // Wakes every 20 ms to look at `stop`, which keeps an idle server from blocking the
            // join in the destructor.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            ++connections_;
            // A client that connects and then stays silent fails its read after 2 seconds and
            // doesn't hold up the worker for good.
            timeval tv{2, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, c);
            if (SSL_accept(ssl) == 1) {
                std::string req;
                char buf[4096];
                // Reads up to the blank line that ends the headers; a request body is not waited
                // for. If the client stops early or reaches the size limit, what has arrived is
                // still recorded and answered.
                while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
                    const int n = SSL_read(ssl, buf, sizeof(buf));
                    if (n <= 0)
                        break;
                    req.append(buf, static_cast<std::size_t>(n));
                }
                int status;
                std::string body;
                {
                    // Copies the answer so that the lock is not held during the writes, which a
                    // slow client could draw out.
                    std::lock_guard<std::mutex> g(lock);
                    requests_.push_back(req.substr(0, req.find("\r\n")));
                    status = status_;
                    body = body_;
                }
                const std::string head = "HTTP/1.1 " + std::to_string(status) +
                                         " X\r\nContent-Length: " + std::to_string(body.size()) +
                                         "\r\nConnection: close\r\n\r\n";
                const std::string all = head + body;
                // `SSL_write` takes an int length, so a large answer goes out in pieces of at most
                // 1 MiB.
                for (std::size_t off = 0; off < all.size();) {
                    const int n = SSL_write(ssl, all.data() + off,
                                            static_cast<int>(std::min<std::size_t>(all.size() - off, 1 << 20)));
                    if (n <= 0)
                        break;
                    off += static_cast<std::size_t>(n);
                }
                SSL_shutdown(ssl);
            }
            // `SSL_set_fd` doesn't hand over the socket, so freeing `ssl` leaves it open and it is
            // closed separately.
            SSL_free(ssl);
            ::close(c);
        }
    }

    std::string dir, key_file;
    SSL_CTX* ctx = nullptr;
    int fd = -1;
    std::uint16_t port = 0;
    std::thread worker;
    std::atomic<bool> stop{false};
    std::atomic<int> connections_{0};
    // Guards `status_`, `body_` and `requests_`.
    std::mutex lock;
    int status_ = 404;
    std::string body_;
    std::vector<std::string> requests_;
};

}  // namespace zorvane::service::manager::alerts::testing
