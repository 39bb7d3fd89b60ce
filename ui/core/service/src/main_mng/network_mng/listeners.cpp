// The two listeners: their connection configurations, their opening and
// their started and failed states; the service's TLS identity they present.
#include "network_mng.h"

#include <libcore/log/log_level.h>
#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>
#include <libcore/time_str.h>
#include <libinet/server/ssl/fingerprint.h>
#include <libinet/server/ssl/service_cert.h>
#include <libplatform/state/state.h>
#include <libsess/libsess.h>
#include <libsess/states/states.h>
#include <libsess/zvtp_sess_cfg.h>
#include <libsess/zvtp_sess_info.h>
#include <tools/file_names.h>

#include <boost/make_shared.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zorvane::service::manager {

// Prepares the service's TLS identity, opens the listeners and reports what becomes of them.
// make_identity has to succeed before a listener opens, because it sets key_path_ and cert_path_,
// which make_listener_cfg copies into each connection configuration. open_listener hands the
// session layer a context holding the listener's state; the outcome returns as a session event to
// on_listener_started or on_listener_failed. Both update that context under the session's _ctx
// lock, copy the state out and give the copy to post_listener_state, so the callbacks run with no
// lock held.
constexpr const char* make_identity_fn = "zorvane::service::manager::network_mng_t::make_identity";

namespace {

using libcore::log::logger;
namespace lvl = libcore::log;
namespace fs = std::filesystem;

constexpr const char* key_file_name = "service.key";
constexpr const char* cert_file_name = "service.crt";

// A file that is missing, unreadable or empty gives an empty string, so callers cannot tell these
// cases apart; publish_cert treats an empty source as a failure and an empty target as one to be
// written.
std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return in ? out.str() : std::string();
}

// Writes a world-readable copy of the certificate, replaced atomically.
bool publish_cert(const std::string& cert, const std::string& target)
{
    const std::string bytes = read_all(cert);
    if (bytes.empty())
        return false;
    // An unchanged certificate leaves the published file untouched, so a restart with the same
    // pair does no write.
    if (read_all(target) == bytes)
        return true;
    std::error_code ec;
    fs::create_directories(fs::path(target).parent_path(), ec);
    // The temporary file lies in the target's own folder, since a rename replaces a file in one
    // step only within a single file system.
    const std::string tmp = target + ".tmp";
    {
        // The inner scope closes the stream before the mode is set and the file renamed. A folder
        // that could not be created also ends here: the open fails, and the flush reports it.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out.flush())
            return false;
    }
    // Sets mode 0644 explicitly, whatever the process's umask, and before the rename, so no reader
    // meets the target with narrower rights.
    fs::permissions(
        tmp, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, ec);
    if (ec)
        return false;
    fs::rename(tmp, target, ec);
    return !ec;
}

}  // namespace

// Keeps the state file's folder and swaps the file name: a state file "dir/state" gives
// "dir/service.crt". Without a state path the result is empty, which make_identity takes as a
// failure to publish.
std::string published_cert_path()
{
    const std::string state = libplatform::state::state_file_path();
    if (state.empty())
        return {};
    return (fs::path(state).parent_path() / cert_file_name).string();
}

// Goes from folder to key pair to published copy to fingerprint, and stops with false at the first
// step that fails. It takes the settings lock itself at the end, so the caller must not hold it;
// start calls it before locking.
bool network_mng_t::make_identity()
{
    std::string folder = providers.get_data_folder ? providers.get_data_folder() : std::string();
    if (folder.empty())
        folder = service::get_data_folder();
    if (folder.empty()) {
        logger.log_msg(lvl::ERROR, "%s: no data folder for the service's key", make_identity_fn);
        return false;
    }
    // The file names are appended as plain text below, so the folder must end in a slash.
    if (folder.back() != '/')
        folder += '/';
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        // Only a folder made here is narrowed to its owner; the mode of one that already exists is
        // left as it is.
        fs::permissions(folder, fs::perms::owner_all, ec);
    }
    key_path_ = folder + key_file_name;
    cert_path_ = folder + cert_file_name;
    // symlink_status looks at the link itself, so a dangling link counts as present and is moved
    // aside with the rest instead of staying in the way of the new pair.
    const bool key_there = fs::exists(fs::symlink_status(key_path_, ec));
    const bool cert_there = fs::exists(fs::symlink_status(cert_path_, ec));
    std::string reason;
    if ((key_there || cert_there) && !libinet::server::ssl::check_service_cert(key_path_, cert_path_, reason)) {
        // A pair no listener can use would leave a service that nobody reaches: a new
        // one is made, and remote clients refuse its changed certificate until their
        // users accept it.
        const std::int64_t now = libcore::clock::wall_seconds();
        // One suffix, computed once, serves both files, so a key and certificate set aside
        // together can be matched later.
        const std::string suffix = libcore::time_to_str(&now, 0, ".%d%02d%02d%02d%02d%02d.backup");
        for (const std::string* path : {&key_path_, &cert_path_}) {
            if (!fs::exists(fs::symlink_status(*path, ec)))
                continue;
            fs::rename(*path, *path + suffix, ec);
            if (ec) {
                logger.log_msg(lvl::ERROR, "%s: cannot move '%s' aside: %s", make_identity_fn, path->c_str(),
                               ec.message().c_str());
                return false;
            }
        }
        logger.log_msg(lvl::ERROR,
                       "%s: the service's key and certificate cannot be used (%s): '%s' and '%s' moved to '%s%s' "
                       "and '%s%s', a new pair is made",
                       make_identity_fn, reason.c_str(), key_path_.c_str(), cert_path_.c_str(), key_path_.c_str(),
                       suffix.c_str(), cert_path_.c_str(), suffix.c_str());
    }
    // Reached on a first start, when neither file exists, and after an unusable pair was moved
    // aside. The two are created together, as a certificate serves only with its own key.
    if (!fs::exists(key_path_, ec) || !fs::exists(cert_path_, ec)) {
        if (!libinet::server::ssl::create_service_cert(key_path_, cert_path_)) {
            logger.log_msg(lvl::ERROR, "%s: could not create the service's key and certificate", make_identity_fn);
            return false;
        }
        logger.log_msg(lvl::EVENT, "Service key and certificate created: %s", cert_path_.c_str());
    }
    // Local clients verify the service against the published copy.
    const std::string published = published_cert_path();
    if (published.empty() || !publish_cert(cert_path_, published)) {
        logger.log_msg(lvl::ERROR, "%s: could not publish the service certificate", make_identity_fn);
        return false;
    }
    // Sign-in proofs are bound to the certificate the clients verify.
    const std::string fp = libinet::server::ssl::fingerprint::of_file(cert_path_);
    if (fp.empty()) {
        logger.log_msg(lvl::ERROR, "%s: could not read the service certificate", make_identity_fn);
        return false;
    }
    std::unique_lock<std::mutex> lock(settings);
    settings.value.cert_sha256 = fp;
    return true;
}

// Reads key_path_ and cert_path_, so make_identity must have run. With no address in the record,
// bind_addr_ip keeps the default of the configuration type.
boost::shared_ptr<network_mng_t::listener_cfg_t>
network_mng_t::make_listener_cfg(const libpkt::data::ctrl_listener_info_t_config_t& l, const char* name) const
{
    auto cfg = boost::make_shared<listener_cfg_t>();
    cfg->conn_name = name;
    cfg->bind_addr_port = static_cast<std::uint16_t>(l.port());
    cfg->port_range_high = static_cast<std::uint16_t>(l.high_port());
    cfg->port_range_low = static_cast<std::uint16_t>(l.low_port());
    if (l.has_address())
        cfg->bind_addr_ip = l.address();
    cfg->send_buffer_size = 10485760;
    // A burst of connections (one user's idle ones among them) must not overflow the
    // kernel's queue before they are accepted and judged.
    cfg->backlog = listen_backlog;
    cfg->private_key_path = key_path_;
    cfg->cert_fpath = cert_path_;
    return cfg;
}

// Returns no result: success or failure arrives later through on_session_state, and ctx is where
// the handlers then find which listener it was.
void network_mng_t::open_listener(const boost::shared_ptr<listener_cfg_t>& cfg,
                                  const std::shared_ptr<srv_sess_ctx_t>& ctx)
{
    cfg->recover_conn = false;
    cfg->secured_conn = true;
    auto sess_cfg = std::make_shared<libsess::zvtp_sess_cfg_t>();
    sess_cfg->kind = 1;
    sess_cfg->auth_timeout = 60;
    sess_cfg->ping_interval = 60;
    auto info = std::make_shared<libsess::zvtp_sess_info_t>(1, 1, 1, 1, 1, 21, 1050);
    libsess::open_session(sess_cfg, info, cfg, ctx);
}

// Does nothing unless the event carries a started state and the session a listener context. The
// registry and _ctx locks are taken one after the other, never nested here, because
// close_main_listener takes _ctx while holding the registry's.
void network_mng_t::on_listener_started(const session_ptr_t& session, const state_info_ptr_t& info)
{
    auto started = std::dynamic_pointer_cast<libsess::states::sess_srv_started_t>(info);
    std::shared_ptr<srv_sess_ctx_t> ctx;
    {
        std::unique_lock<std::mutex> lock(session->_ctx);
        ctx = std::dynamic_pointer_cast<srv_sess_ctx_t>(session->_ctx.value);
    }
    if (!started || !ctx)
        return;
    auto handle = std::make_shared<sess_handle_t>();
    handle->session = session;
    {
        std::unique_lock<std::mutex> lock(registry.srv_sessions);
        // close_main_listener finds the listener to close through this entry.
        registry.srv_sessions[static_cast<std::uint32_t>(session->get_sid())] = handle;
    }
    libpkt::data::ctrl_listener_info_t_state_t state;
    {
        std::unique_lock<std::mutex> lock(session->_ctx);
        // The port reported is that of the started endpoint, not the one in the settings record.
        ctx->state.set_port(started->endpoint.port());
        ctx->state.set_state(libpkt::data::ctrl_listener_info_t_state_t_states_e_listening_k);
        state = ctx->state;
    }
    logger.log_msg(lvl::EVENT, "Listener started: sid=%d, port=%u", session->get_sid(), state.port());
    post_listener_state(state);
}

// Works from the session's own context and not from the registry, so a listener that failed before
// it ever started is reported too. Erasing the registry entry is left to on_session_state, after
// this returns.
void network_mng_t::on_listener_failed(const session_ptr_t& session, const state_info_ptr_t& info)
{
    auto err = std::dynamic_pointer_cast<libsess::states::error_info_t>(info);
    std::shared_ptr<srv_sess_ctx_t> ctx;
    {
        std::unique_lock<std::mutex> lock(session->_ctx);
        ctx = std::dynamic_pointer_cast<srv_sess_ctx_t>(session->_ctx.value);
    }
    if (!err || !ctx)
        return;
    libpkt::data::ctrl_listener_info_t_state_t state;
    {
        std::unique_lock<std::mutex> lock(session->_ctx);
        ctx->state.set_state(libpkt::data::ctrl_listener_info_t_state_t_states_e_failed_k);
        state = ctx->state;
    }
    post_listener_state(state);
}

// Fills only the part for the listener concerned; the other stays unset, so a receiver can tell
// "no news" from a changed state.
void network_mng_t::post_listener_state(const libpkt::data::ctrl_listener_info_t_state_t& state)
{
    libpkt::data::ctrl_service_state_t s;
    if (state.type() == libpkt::data::ctrl_listener_info_t_types_e_local_k)
        s.mutable_local_listener()->CopyFrom(state);
    else if (state.type() == libpkt::data::ctrl_listener_info_t_types_e_main_k)
        s.mutable_remote_listener()->CopyFrom(state);
    if (callbacks && callbacks->on_service_state)
        callbacks->on_service_state(s);
}

}  // namespace zorvane::service::manager
