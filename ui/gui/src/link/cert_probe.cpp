/*
 * Makes a TLS handshake with a server and returns the fingerprint of its certificate. Connect,
 * handshake and a deadline timer share one io_context run by the calling thread, so the call
 * blocks until they finish.
 */
#include "cert_probe.h"

#include <libinet/server/ssl/fingerprint.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <cctype>
#include <chrono>

std::string probeCertificateSha256(const std::string& host, std::uint16_t port, int timeoutMs)
{
    namespace asio = boost::asio;
    try {
        asio::io_context io;
        asio::ssl::context ctx(asio::ssl::context::tls_client);
        ctx.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                        asio::ssl::context::no_tlsv1_1);
        // Only the fingerprint is read here; nothing is sent over this connection.
        ctx.set_verify_mode(asio::ssl::verify_none);
        asio::ssl::stream<asio::ip::tcp::socket> stream(io, ctx);
        std::string result;
        boost::system::error_code ec;
        // Only numeric addresses are accepted: nothing resolves names, so a host name ends here
        // with an empty result.
        const auto addr = asio::ip::make_address(host, ec);
        if (ec)
            return {};
        asio::steady_timer timer(io);
        timer.expires_after(std::chrono::milliseconds(timeoutMs));
        // On expiry, closing the socket makes the pending connect or handshake end with an error.
        // A cancelled timer arrives here with an error itself and leaves the socket alone.
        timer.async_wait([&](const boost::system::error_code& e) {
            if (!e)
                stream.lowest_layer().close();
        });
        stream.lowest_layer().async_connect(
            asio::ip::tcp::endpoint(addr, port), [&](const boost::system::error_code& e) {
                if (e) {
                    timer.cancel();
                    return;
                }
                stream.async_handshake(asio::ssl::stream_base::client, [&](const boost::system::error_code& h) {
                    if (!h)
                        result = zorvane::libinet::server::ssl::fingerprint::of_peer(stream.native_handle());
                    // Without the cancel, run() would go on waiting for the rest of the time-out.
                    timer.cancel();
                    boost::system::error_code ignore;
                    stream.lowest_layer().close(ignore);
                });
            });
        // The handlers refer to locals of this function, which is valid because they run inside
        // this call.
        io.run();
        return result;
    } catch (const std::exception&) {
        return {};
    }
}

std::string formatFingerprint(const std::string& sha256)
{
    const std::string hex = zorvane::libinet::server::ssl::fingerprint::normalize(sha256);
    std::string out;
    for (std::size_t i = 0; i < hex.size(); ++i) {
        // A colon goes before every even position but the first: "abcd" becomes "AB:CD".
        if (i > 0 && i % 2 == 0)
            out += ':';
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
    }
    return out;
}
