#pragma once
// The connection manager with TLS: a context per client connection and one per
// listener (made again when its key or certificate file changes), the handshake
// as soon as the connection is open, outgoing data held back until it is done,
// reading only after it, and a 30-second limit on it.
#include <libinet/server/conn_mng.h>
#include <libinet/server/ssl/ssl_conn.h>
#include <libinet/server/ssl/ssl_conn_mng_cfg.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/weak_ptr.hpp>

#include <array>
#include <filesystem>
#include <map>
#include <string>

namespace zorvane::libinet::server::ssl {

class ssl_conn_mng_t : public conn_mng_t {
public:
    using ssl_ctx_ptr_t = boost::shared_ptr<boost::asio::ssl::context>;

    static constexpr std::int64_t handshake_timeout_s = 30;

    explicit ssl_conn_mng_t(boost::shared_ptr<ssl_conn_mng_cfg_t> cfg);
    ~ssl_conn_mng_t() override;

    void on_startup() override;
    void on_cleanup() override;
    void create_conn_obj(const cfg_ptr_t& cfg, std::int32_t kind, const trnsp_ptr_t& trnsp, conn_ptr_t& conn) override;
    void start_read(const conn_ptr_t& conn) override;
    void on_conn_opened(const conn_ptr_t& conn) override;
    void send(const conn_ptr_t& conn, std::string& data) override;
    void check_conn_timeout(const conn_ptr_t& conn, std::int64_t now) override;
    void create_trnsp_obj(trnsp_ptr_t& trnsp, std::int32_t type, const cfg_ptr_t& cfg) override;
    void setup_conn(const conn_ptr_t& conn, const cfg_ptr_t& cfg) override;

    // Builds the TLS context of a connection. True with an empty context: plain TCP.
    virtual bool create_ssl_ctx(ssl_ctx_ptr_t& out, const cfg_ptr_t& cfg);
    virtual void on_handshake_done(const conn_ptr_t& conn);
    virtual void on_handshake_failed(const conn_ptr_t& conn, const error_code_t& ec);

protected:
    void run_handshake_handler(const conn_ptr_t& conn);
    void on_handshake_complete(const conn_ptr_t& conn, const error_code_t& ec);
    std::size_t queued_bytes(const conn_ptr_t& conn) override;

    bool init_client_ctx(boost::asio::ssl::context& ctx, const cfg_ptr_t& cfg, error_code_t& ec);

    // What a listener's key, certificate and DH files look like on disk: a change
    // of any of them (replaced, rewritten, removed) makes the context again.
    struct file_stamp_t {
        std::filesystem::file_time_type mtime{};
        std::uintmax_t size = 0;
        bool exists = false;
        bool operator==(const file_stamp_t&) const = default;
    };
    using files_stamp_t = std::array<file_stamp_t, 3>;
    static files_stamp_t stamp_files(const std::string& cert, const std::string& key, const std::string& dh);

    // The context of each listener, built when it opens and again after its files
    // changed ("ASIO" thread).
    struct server_ctx_t {
        boost::weak_ptr<conn_cfg_t> cfg;
        std::string paths;       // the files it was built from
        files_stamp_t built{};   // as they were then
        files_stamp_t failed{};  // a change that could not be used, logged once
        bool has_failed = false;
        ssl_ctx_ptr_t ctx;
    };
    std::map<const conn_cfg_t*, server_ctx_t> server_ctxs;
    bool build_ssl_ctx(ssl_ctx_ptr_t& out, const cfg_ptr_t& cfg);
    bool init_server_ctx(boost::asio::ssl::context& ctx, const cfg_ptr_t& cfg, error_code_t& ec);
};

}  // namespace zorvane::libinet::server::ssl
