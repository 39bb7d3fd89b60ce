// The manager as a whole: start and stop, the session events, the timer step,
// configuration changes and the reverse look-ups.
#include "network_mng.h"

#include <libcore/log/log_level.h>
#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>
#include <libcore/time_str.h>
#include <libsess/libsess.h>
#include <libsess/states/states.h>

#include <utility>

namespace zorvane::service::manager {

namespace {

using libcore::log::logger;
namespace lvl = libcore::log;

// Runs the manager from start to cleanup and routes what happens between. start installs the
// session layer's hooks and events, makes the identity, loads the configuration and opens the
// listeners; later events reach the listener handlers or sign_in through on_session_state. Look-up
// results wait in a queue until on_timer flushes them, and on_service_config replaces the settings
// and reopens the main listener if needed. The links' empty session-layer members are filled here
// with libsess's functions, while post_addr_hostnames has no default. The settings lock is not
// recursive: open_main_listener expects its caller to hold it.
void fill_session_layer(network_mng_t::links_t& l)
{
    if (!l.stop_session_layer)
        l.stop_session_layer = [] { libsess::cleanup(); };
    if (!l.send_message)
        l.send_message = [](const auto& s, const auto& m, auto t) { libsess::send_message(s, m, t); };
    if (!l.deny_client)
        l.deny_client = [](const auto& s, libpkt::data::error_type_t& e) { libsess::deny_client(s, e); };
    if (!l.close_session)
        l.close_session = [](const auto& s) { libsess::close_session(s); };
    if (!l.remove_session)
        l.remove_session = [](const auto& s) { libsess::remove_session(s); };
    if (!l.request_name_lookup)
        l.request_name_lookup = [](const auto& a) { libsess::nslookup(a); };
    if (!l.set_signed_in)
        l.set_signed_in = [](const auto& s) { libsess::set_signed_in(s); };
}

}  // namespace

// The static is built on the first call, and the language makes that safe when several threads
// call at once.
network_mng_t& network_mng_t::instance()
{
    static network_mng_t mng;
    return mng;
}

network_mng_t::network_mng_t() { fill_session_layer(links); }

// Replaces the whole set, then fills the gaps again: passing links with only send_message set
// keeps that one and gives the other session-layer members their libsess functions.
void network_mng_t::set_links(const links_t& l)
{
    links = l;
    fill_session_layer(links);
}

// The order matters: the hooks and handlers are in place before the session layer can raise
// events, and the identity exists before a listener needs it. Once startup has succeeded, each
// failing step stops the session layer again before returning false.
bool network_mng_t::start(const std::shared_ptr<complete_handlers_t>& handlers)
{
    // empty_slot gives the name of a provider that is not set, or null when none is lacking;
    // checking first means nothing has been started when this fails.
    if (const char* slot = providers.empty_slot()) {
        logger.log_msg(lvl::ERROR, "Unable to start network manager: no provider for %s", slot);
        return false;
    }
    callbacks = handlers;
    if (!peers)
        peers = libplatform::peer::make_peer_lookup();
    // Asked by the session layer as each loopback connection is accepted, before
    // it is read; later the peer's socket may be gone or another's.
    libsess::set_peer_owner_lookup([lookup = peers.get()](const libsess::session::endpoint_t& peer,
                                                          const libsess::session::endpoint_t& ours,
                                                          std::uint32_t& uid) {
        return lookup->socket_owner({peer.address().to_string(), peer.port()},
                                    {ours.address().to_string(), ours.port()}, uid);
    });
    // Those admitted without a password take no slot before sign-in either.
    libsess::set_trusted_owner([this](std::uint32_t uid) { return sign_in.is_trusted_owner(uid); });

    auto events = std::make_shared<libsess::event_handlers_t>();
    events->on_session_created = [this](const session_ptr_t& s) { on_session_created(s); };
    events->on_session_removed = [this](const session_ptr_t& s) { on_session_removed(s); };
    events->on_state_changed = [this](const session_ptr_t& s, libsess::session::sess_state_e st,
                                      const state_info_ptr_t& info) { on_session_state(s, st, info); };
    events->on_message = [this](const session_ptr_t& s, const message_ptr_t& m, pkt_type_e t) { on_packet(s, m, t); };
    events->on_nslookup_done = [this](const libsess::addr_hostnames_t& r, const boost::system::error_code&) {
        on_lookup_result(r);
    };
    if (!libsess::startup(events)) {
        logger.log_msg(lvl::ERROR, "Unable to initialize network library");
        return false;
    }
    // Must come before the settings lock below, because make_identity takes the same lock to store
    // the fingerprint.
    if (!make_identity()) {
        libsess::cleanup();
        return false;
    }

    // Held to the end of start: make_listener_cfg reads the settings record while both listeners
    // are being opened.
    std::unique_lock<std::mutex> lock(settings);
    libpkt::data::ctrl_service_config_t config;
    if (!providers.get_service_config || !providers.get_service_config(config)) {
        logger.log_msg(lvl::ERROR, "Unable to get network configuration");
        libsess::cleanup();
        return false;
    }
    settings.value.config.Swap(&config);
    // The set of allowed addresses is derived from the configuration, so it is rebuilt each time
    // the configuration is replaced, here and in on_service_config.
    settings.value.rebuild_allowed_addrs();

    const auto& s = settings.value.config.settings();
    // The type set here is what later tells the two listeners apart, in post_listener_state and in
    // close_main_listener.
    auto local_ctx = std::make_shared<srv_sess_ctx_t>();
    local_ctx->state.set_type(libpkt::data::ctrl_listener_info_t_types_e_local_k);
    local_ctx->state.set_state(libpkt::data::ctrl_listener_info_t_state_t_states_e_not_started_k);
    open_listener(make_listener_cfg(s.local_listener(), "Local listener"), local_ctx);

    if (settings_t::main_listener_wanted(settings.value.config))
        open_main_listener();
    return true;
}

// The caller holds the settings lock. Whether the listener is wanted is not checked here; both
// callers decide that first.
void network_mng_t::open_main_listener()
{
    auto ctx = std::make_shared<srv_sess_ctx_t>();
    ctx->state.set_type(libpkt::data::ctrl_listener_info_t_types_e_main_k);
    ctx->state.set_state(libpkt::data::ctrl_listener_info_t_state_t_states_e_not_started_k);
    open_listener(make_listener_cfg(settings.value.config.settings().main_listener(), "Main listener"), ctx);
}

// Does nothing when no main listener is registered. The session is only picked out under the locks
// and is closed after they are released, so a state event raised by the closing can take the
// registry lock in on_session_state.
void network_mng_t::close_main_listener()
{
    session_ptr_t old_main;
    {
        std::unique_lock<std::mutex> lock(registry.srv_sessions);
        for (const auto& [sid, h] : registry.srv_sessions) {
            if (!h->session)
                continue;
            // Lock order: the registry first, then the session's context. Code that holds a _ctx
            // lock must not go on to take the registry's, or the two could wait on each other.
            std::unique_lock<std::mutex> ctx_lock(h->session->_ctx);
            auto ctx = std::dynamic_pointer_cast<srv_sess_ctx_t>(h->session->_ctx.value);
            if (ctx && ctx->state.type() == libpkt::data::ctrl_listener_info_t_types_e_main_k) {
                old_main = h->session;
                break;
            }
        }
    }
    if (old_main) {
        links.close_session(old_main);
        links.remove_session(old_main);
    }
}

// The two hooks are removed before the session layer stops, since they reach into this manager and
// its peer look-up.
void network_mng_t::cleanup()
{
    registry.clear();
    sign_in.clear();
    libsess::set_peer_owner_lookup(nullptr);
    libsess::set_trusted_owner(nullptr);
    if (links.stop_session_layer)
        links.stop_session_layer();
}

void network_mng_t::on_timer()
{
    if (flush_timer.due())
        flush_addr_hostnames();
    // Paced on the monotonic clock; the records' times are the wall clock's.
    if (purge_timer.due()) {
        std::unique_lock<std::mutex> lock(settings);
        settings.value.purge_attempts(libcore::now_ms());
    }
    sign_in.expire_unsigned_consoles();
    sign_in.tell_late_refusals();
}

// Compares old and new under the lock, then acts on the result with the lock released. The main
// listener is closed and reopened when its record or its wanted state changed; the local listener
// is not touched.
void network_mng_t::on_service_config(const libpkt::data::ctrl_service_config_t& config)
{
    bool same_listener = false;
    bool password_changed = false;
    bool wanted = false;
    bool was_wanted = false;
    {
        std::unique_lock<std::mutex> lock(settings);
        // A reference, not a copy: the comparisons below must be finished before CopyFrom
        // overwrites what it refers to.
        const auto& current = settings.value.config;
        wanted = settings_t::main_listener_wanted(config);
        was_wanted = settings_t::main_listener_wanted(current);
        // The record alone is not enough. Switching remote access off leaves main_listener byte
        // for byte the same, but wanted goes from true to false, so same_listener is false and the
        // listener gets closed.
        same_listener = config.settings().main_listener().SerializeAsString() ==
                            current.settings().main_listener().SerializeAsString() &&
                        wanted == was_wanted;
        // Either verifier counts, the HMAC or the SCRAM one, so a change of just one of them is a
        // password change.
        password_changed = config.password_hmac().SerializeAsString() != current.password_hmac().SerializeAsString() ||
                           config.password_scram().SerializeAsString() != current.password_scram().SerializeAsString();
        settings.value.config.CopyFrom(config);
        settings.value.rebuild_allowed_addrs();
    }
    sign_in.close_unqualified_sessions(password_changed);
    // A listener that was closed and stays closed needs nothing, even if its record changed, for
    // example a new port set while remote access is off; the port is read when it is next opened.
    if (same_listener || (!wanted && !was_wanted))
        return;

    close_main_listener();
    if (!wanted) {
        // Closed with remote access: the clients learn it is no longer listening.
        libpkt::data::ctrl_listener_info_t_state_t state;
        state.set_type(libpkt::data::ctrl_listener_info_t_types_e_main_k);
        state.set_state(libpkt::data::ctrl_listener_info_t_state_t_states_e_not_started_k);
        post_listener_state(state);
        return;
    }
    // Locked again because open_main_listener reads the settings. It opens from the configuration
    // in force at this moment.
    std::unique_lock<std::mutex> lock(settings);
    open_main_listener();
}

void network_mng_t::request_name_lookup(const boost::asio::ip::address& addr) { links.request_name_lookup(addr); }

void network_mng_t::on_lookup_result(const libsess::addr_hostnames_t& result)
{
    std::unique_lock<std::mutex> lock(addr_hostnames_queue);
    addr_hostnames_queue.push_back(result);
}

// The swap empties the queue under the lock and the link is called outside it, so on_lookup_result
// can add results meanwhile. With no post_addr_hostnames link the batch is dropped, which keeps
// the queue from growing.
void network_mng_t::flush_addr_hostnames()
{
    std::vector<libsess::addr_hostnames_t> batch;
    {
        std::unique_lock<std::mutex> lock(addr_hostnames_queue);
        batch.swap(addr_hostnames_queue);
    }
    if (!batch.empty() && links.post_addr_hostnames)
        links.post_addr_hostnames(std::move(batch));
}

void network_mng_t::on_session_created(const session_ptr_t& session)
{
    logger.log_msg(lvl::EVENT, "New session: sid=%d, type='%s'", session->get_sid(),
                   libsess::session::sess_type_name(session->get_sess_type()));
}

void network_mng_t::on_session_removed(const session_ptr_t& session)
{
    logger.log_msg(lvl::EVENT, "Removed session: sid=%d, type='%s'", session->get_sid(),
                   libsess::session::sess_type_name(session->get_sess_type()));
}

// A session that becomes established is handed on and kept. Every other state runs on to the end,
// where the session is taken out of the listener registry or given to sign_in for removal.
void network_mng_t::on_session_state(const session_ptr_t& session, libsess::session::sess_state_e state,
                                     const state_info_ptr_t& info)
{
    if (!session)
        return;
    const int sid = session->get_sid();
    const int type = session->get_sess_type();
    switch (state) {
    case libsess::session::offline_k:
        logger.log_msg(lvl::EVENT, "Session state changed: sid=%d, state='offline'", sid);
        break;
    case libsess::session::connecting_k:
        logger.log_msg(lvl::EVENT, "Session state changed: sid=%d, state='connecting'", sid);
        break;
    case libsess::session::encrypting_k:
        logger.log_msg(lvl::EVENT, "Session state changed: sid=%d, state='encrypting'", sid);
        break;
    case libsess::session::authorizing_k:
        logger.log_msg(lvl::EVENT, "Session state changed: sid=%d, state='authorizing'", sid);
        break;
    case libsess::session::established_k:
        logger.log_msg(lvl::EVENT, "Session state changed: sid=%d, dist='%s', state='established'", sid,
                       libsess::session::dist_name(session->get_dist()));
        // Listeners and clients share this event; the session type decides, and a type that is
        // none of the three is only logged.
        if (type == libsess::session::server_sess_k)
            on_listener_started(session, info);
        else if (type == libsess::session::accepted_sess_k || type == libsess::session::client_sess_k)
            sign_in.on_client_established(session, info);
        // Returns instead of breaking, as the code after the switch would remove the session just
        // set up.
        return;
    case libsess::session::error_k:
        logger.log_msg(lvl::EVENT, "Session state changed: sid=%d, state='error'", sid);
        if (type == libsess::session::server_sess_k)
            on_listener_failed(session, info);
        else if (auto err = std::dynamic_pointer_cast<libsess::states::error_info_t>(info))
            logger.log_msg(lvl::EVENT, "Session state changed: sid=%d, state='error', code=%d", sid,
                           static_cast<int>(err->error.error()));
        break;
    default:
        break;
    }
    if (type == libsess::session::server_sess_k) {
        std::unique_lock<std::mutex> lock(registry.srv_sessions);
        // A listener that never started has no entry, and erasing an absent sid does nothing, so
        // the earlier states may pass through here too.
        registry.srv_sessions.erase(static_cast<std::uint32_t>(sid));
    } else {
        sign_in.remove_client_session(session);
    }
}

}  // namespace zorvane::service::manager
