// TLS contexts of the connections: TLS 1.2 or newer, the service always
// proving itself by its certificate, the client always checking it.
#include <libinet/server/ssl/ssl_conn_mng.h>

#include <libinet/server/ssl/fingerprint.h>
#include <libinet/server/ssl/ssl_conn_cfg.h>

#include <libcore/log/log_mng.h>

#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/verify_context.hpp>
#include <boost/make_shared.hpp>

#include <openssl/ssl.h>

namespace zorvane::libinet::server::ssl {

using libcore::log::logger;
namespace lvl = libcore::log;
namespace asio_ssl = boost::asio::ssl;

namespace {

constexpr const char* ctx_fn = "zorvane::libinet::server::ssl::ssl_conn_mng_t::create_ssl_ctx";

// Leaves TLS 1.2 as the oldest version on offer, set both by switching off the older ones and as
// an explicit minimum. Failures of either step come back in `ec`.
void set_common_options(asio_ssl::context& ctx, boost::system::error_code& ec)
{
    ctx.set_options(asio_ssl::context::default_workarounds | asio_ssl::context::no_compression |
                        asio_ssl::context::no_sslv2 | asio_ssl::context::no_sslv3 | asio_ssl::context::no_tlsv1 |
                        asio_ssl::context::no_tlsv1_1 | asio_ssl::context::single_dh_use,
                    ec);
    if (!ec && SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION) != 1)
        ec = boost::system::error_code(static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category());
}

}  // namespace

// Slots are in the order certificate, key, DH file, and the array size must match the list of
// paths. An empty path or a file whose data cannot be read leaves the default slot with exists =
// false. So an unset DH path compares equal each time, while a file that is removed changes the
// stamp.
ssl_conn_mng_t::files_stamp_t ssl_conn_mng_t::stamp_files(const std::string& cert, const std::string& key,
                                                          const std::string& dh)
{
    files_stamp_t out;
    const std::string* paths[] = {&cert, &key, &dh};
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (paths[i]->empty())
            continue;
        std::error_code ec;
        const auto mtime = std::filesystem::last_write_time(*paths[i], ec);
        if (ec)
            continue;
        const auto size = std::filesystem::file_size(*paths[i], ec);
        if (ec)
            continue;
        out[i] = {mtime, size, true};
    }
    return out;
}

// Client connections get a new context per call; a listener's is cached in server_ctxs under its
// configuration's address and reused while the paths and file stamps stay the same. False means
// that no connection should be made, which callers must keep apart from true with an empty
// context.
bool ssl_conn_mng_t::create_ssl_ctx(ssl_ctx_ptr_t& out, const cfg_ptr_t& c)
{
    if (!c)
        return false;
    bool secured = false;
    if (c->type == conn_cfg_t::client_k) {
        auto cc = boost::dynamic_pointer_cast<ssl_cli_conn_cfg_t>(c);
        secured = cc && cc->secured_conn;
    } else if (c->type == conn_cfg_t::server_k) {
        auto sc = boost::dynamic_pointer_cast<ssl_srv_conn_cfg_t>(c);
        secured = sc && sc->secured_conn;
    } else {
        logger.log_msg(lvl::ERROR, "%s unknown config type %d", ctx_fn, c->type);
        return false;
    }
    if (!secured) {
        out.reset();
        return true;
    }
    if (c->type == conn_cfg_t::client_k)
        return build_ssl_ctx(out, c);

    // A listener's connections share its context: building one per accepted peer
    // would read and check the key again and cost each idle peer a context of its
    // own. Its files are looked at (not read) per peer, so a replaced certificate
    // is what the next peer gets.
    auto sc = boost::static_pointer_cast<ssl_srv_conn_cfg_t>(c);
    // The newline keeps the joined names apart: without it \"a\" with \"bc\" would look the same
    // as \"ab\" with \"c\".
    const std::string paths = sc->cert_fpath + '\n' + sc->private_key_path + '\n' + sc->dh_params_path;
    // Taken before the files are read. If one changes during the build, the stored stamp is the
    // older one, so the next peer sees a difference and the context is built again.
    const files_stamp_t now = stamp_files(sc->cert_fpath, sc->private_key_path, sc->dh_params_path);
    auto it = server_ctxs.find(c.get());
    if (it != server_ctxs.end() && (it->second.cfg.expired() || it->second.cfg.lock() != c)) {
        server_ctxs.erase(it);
        it = server_ctxs.end();
    }
    // The second case covers files already found unusable. Say the context came from stamp A and
    // the files now show a bad B: the first peer tries B, fails and records it, and later peers
    // get A's context without another try or log line. A third stamp C matches neither and is
    // tried.
    if (it != server_ctxs.end() && it->second.paths == paths &&
        (it->second.built == now || (it->second.has_failed && it->second.failed == now))) {
        out = it->second.ctx;
        return true;
    }

    ssl_ctx_ptr_t ctx;
    if (!build_ssl_ctx(ctx, c)) {
        // The old context stands in only for changed contents of the same files. At the first
        // build, or once the configuration names other paths, there is nothing fitting to fall
        // back on.
        if (it == server_ctxs.end() || it->second.paths != paths)
            return false;
        // Half-written or wrong new files: the peers keep getting the old identity.
        it->second.failed = now;
        it->second.has_failed = true;
        logger.log_msg(lvl::ERROR,
                       "Listener '%s' keeps its previous TLS key and certificate: the changed files "
                       "cannot be used",
                       c->conn_name.c_str());
        out = it->second.ctx;
        return true;
    }
    if (it != server_ctxs.end() && it->second.ctx)
        logger.log_msg(lvl::EVENT, "Listener '%s' uses its changed TLS key and certificate", c->conn_name.c_str());
    for (auto e = server_ctxs.begin(); e != server_ctxs.end();)
        e = e->second.cfg.expired() ? server_ctxs.erase(e) : std::next(e);
    // Replacing the whole entry also forgets any recorded failure. Streams that hold the previous
    // context share its ownership, so it stays alive for them.
    server_ctxs[c.get()] = {c, paths, now, {}, false, ctx};
    out = ctx;
    return true;
}

// Makes a context and sets it up for the client or listener side. Both init functions report
// through `ec`, which alone decides the outcome here, and `out` is assigned only on success, so a
// caller's old value survives a failure.
bool ssl_conn_mng_t::build_ssl_ctx(ssl_ctx_ptr_t& out, const cfg_ptr_t& c)
{
    error_code_t ec;
    ssl_ctx_ptr_t ctx;
    // The context's constructor reports failure by throwing; it is turned into `ec` so that all
    // failures share the log line below.
    try {
        ctx = boost::make_shared<asio_ssl::context>(asio_ssl::context::tls);
    } catch (const boost::system::system_error& e) {
        ec = e.code();
    }
    if (ctx) {
        set_common_options(*ctx, ec);
        if (!ec) {
            if (c->type == conn_cfg_t::client_k)
                init_client_ctx(*ctx, c, ec);
            else
                init_server_ctx(*ctx, c, ec);
        }
    } else if (!ec) {
        ec = boost::asio::error::no_memory;
    }
    if (ec) {
        logger.log_msg(lvl::ERROR, "Failed to init ssl context: error: %d:'%s'", ec.value(), ec.message().c_str());
        return false;
    }
    out = ctx;
    return true;
}

// Works out the one fingerprint the service must show and installs the check for it. A configured
// fingerprint comes before a certificate file: with both set, the file is not read. Expects a
// client configuration that has already passed the secured check in create_ssl_ctx.
bool ssl_conn_mng_t::init_client_ctx(asio_ssl::context& ctx, const cfg_ptr_t& c, error_code_t& ec)
{
    auto cc = boost::dynamic_pointer_cast<ssl_cli_conn_cfg_t>(c);
    std::string expected;
    if (!cc->peer_cert_sha256.empty()) {
        expected = fingerprint::normalize(cc->peer_cert_sha256);
    } else if (!cc->peer_cert_fpath.empty()) {
        expected = fingerprint::of_file(cc->peer_cert_fpath);
        // An empty result means the file gave no fingerprint. Going on would leave `expected`
        // empty, which the callback below takes as having nothing to compare.
        if (expected.empty()) {
            ec = boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
            return false;
        }
    } else if (!cc->pin_on_first_use) {
        // Nothing to check the service against: refuse rather than talk to anyone.
        ec = boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
        return false;
    }
    ctx.set_verify_mode(asio_ssl::verify_peer, ec);
    if (ec)
        return false;
    // The service's certificate is self-signed: what counts is that it is the
    // very certificate we know, so the shown one is compared by fingerprint.
    ctx.set_verify_callback(
        [expected](bool, asio_ssl::verify_context& vc) {
            X509_STORE_CTX* store = vc.native_handle();
            // Depth 0 is the service's own certificate and greater depths are its issuers. Only
            // the former is compared, so the others are passed on without a verdict.
            if (X509_STORE_CTX_get_error_depth(store) > 0)
                return true;
            // Reached with pin_on_first_use and neither a fingerprint nor a file: the certificate
            // is accepted here, and its fingerprint can be read from the transport afterwards.
            if (expected.empty())
                return true;
            if (fingerprint::of_cert(X509_STORE_CTX_get_current_cert(store)) == expected) {
                // The chain check will have recorded an error for a self-signed certificate;
                // resetting it makes the connection's final verify result agree with the match.
                X509_STORE_CTX_set_error(store, X509_V_OK);
                return true;
            }
            X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
            return false;
        },
        ec);
    return !ec;
}

bool ssl_conn_mng_t::init_server_ctx(asio_ssl::context& ctx, const cfg_ptr_t& c, error_code_t& ec)
{
    auto sc = boost::dynamic_pointer_cast<ssl_srv_conn_cfg_t>(c);
    // Has to be installed before the key file is loaded, because loading an encrypted key is what
    // calls it.
    ctx.set_password_callback(
        [sc](std::size_t max, asio_ssl::context::password_purpose) {
            std::string pw = sc ? sc->get_key_password() : std::string();
            if (pw.size() > max)
                pw.clear();  // a cut pass phrase is a wrong one; do not try it
            return pw;
        },
        ec);
    if (ec)
        return false;
    // From here on the steps stop at the first error, leaving it in `ec`; build_ssl_ctx then drops
    // the half-made context.
    ctx.use_private_key_file(sc->private_key_path, asio_ssl::context::pem, ec);
    if (ec)
        return false;
    if (!sc->dh_params_path.empty()) {
        // A DH file that is named but cannot be used fails the whole context; it is not passed
        // over in favour of the automatic choice.
        ctx.use_tmp_dh_file(sc->dh_params_path, ec);
        if (ec)
            return false;
    } else {
        // Without a file, OpenSSL picks from its built-in DH parameters by itself.
        SSL_CTX_set_dh_auto(ctx.native_handle(), 1);
    }
    ctx.use_certificate_file(sc->cert_fpath, asio_ssl::context::pem, ec);
    if (ec)
        return false;
    // Loading the certificate does not prove that it belongs to the key. This catches a pair of
    // which only one file has been replaced so far, and create_ssl_ctx can then keep the listener
    // on its previous context.
    if (SSL_CTX_check_private_key(ctx.native_handle()) != 1) {
        ec = error_code_t(static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category());
        return false;
    }
    return true;
}

}  // namespace zorvane::libinet::server::ssl
