#pragma once
#include <libinet/server/trnsp.h>

namespace boost::asio::ssl {
class context;
}

namespace zorvane::libinet::server::ssl {

class ssl_client_trnsp_t : public client_trnsp_t {
public:
    using handshake_cb_t = std::function<void(const error_code_t&)>;
    enum : std::int32_t { client_side_k = 0, server_side_k = 1 };

    virtual void async_handshake(std::int32_t side, handshake_cb_t cb) = 0;
    // Lower-case hex SHA-256 of the peer's certificate (DER); empty when it showed none.
    virtual std::string peer_cert_sha256() = 0;
    // Before the handshake only: the connection goes on over the same socket with
    // this context. False when it already has it or the handshake has begun.
    virtual bool use_context(const boost::shared_ptr<boost::asio::ssl::context>& ctx) = 0;

    bool handshake_done = false;
    // What was sent before the handshake completed; written once it has.
    std::string pending_data;
};

}  // namespace zorvane::libinet::server::ssl
