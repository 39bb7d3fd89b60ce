// Admission of incoming sessions, the console sign-in (invite, reply,
// completion), the idle monitor's cookie, and the removal of client sessions.
#include "network_mng.h"

#include <iptools/iptools.h>
#include <libcore/log/log_level.h>
#include <libcore/log/log_mng.h>
#include <libcore/time_str.h>
#include <libsess/zvtp_sess_info.h>
#include <libtools/ssl/rand.h>
#include <libtools/ssl/sign_in.h>

#include <libcore/time/clock.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace zorvane::service::manager {

namespace {

using libcore::log::logger;
namespace lvl = libcore::log;
namespace pd = libpkt::data;
namespace pp = libpkt::proto;

// Implements the part of network_mng_t that admits sessions, signs them in and removes them,
// working directly on the manager's own registries, settings and links. on_client_established()
// files a handle in cli_sessions or idl_sessions; the invite reply or the cookie request then
// marks that handle signed in. Failures end in refuse(), directly or through late_refusals, which
// has to be drained by calls to tell_late_refusals(). Each registry, the settings and the queue
// have a lock of their own, and a session's _ctx lock is taken before the settings lock where both
// are held.
int declared_type(const network_mng_t::session_ptr_t& s)
{
    std::shared_ptr<libsess::session::sess_info_t> info;
    s->get_peer_info(info);
    auto zi = std::dynamic_pointer_cast<libsess::zvtp_sess_info_t>(info);
    return zi ? zi->service_type : -1;
}

// Drops the port, since the loopback test and the address rules of the settings judge the address
// alone.
boost::asio::ip::address remote_addr(const network_mng_t::session_ptr_t& s)
{
    libsess::session::endpoint_t ep;
    s->get_remote_endpoint(ep);
    return ep.address();
}

// Converts an asio endpoint to its packet form; the nested host and address messages are created
// on first access.
void fill_endpoint(const libsess::session::endpoint_t& ep, pd::endpoint_t& out)
{
    out.mutable_host()->mutable_addr()->CopyFrom(iptools::to_pkt_addr(ep.address()));
    out.set_port(ep.port());
}

}  // namespace

// Yields null for a null session, for a context that is missing or of another type, and for a
// handle that no longer exists because its registry entry was dropped. It locks session->_ctx, a
// plain mutex, so a caller must not hold that lock already.
std::shared_ptr<network_mng_t::sess_handle_t> network_mng_t::handle_of(const session_ptr_t& session) const
{
    if (!session)
        return nullptr;
    std::unique_lock<std::mutex> lock(session->_ctx);
    auto ctx = std::dynamic_pointer_cast<cli_sess_ctx_t>(session->_ctx.value);
    return ctx ? ctx->handle.lock() : nullptr;
}

// Gathers what the session knows about its peer before locking, then lets the settings decide. The
// result pairs an error code, where 1 means admitted, with whether a password is needed.
network_mng_t::settings_t::admission_t network_mng_t::check_remote_admission(const session_ptr_t& session)
{
    if (session->get_sess_type() != libsess::session::accepted_sess_k)
        return {1, false};
    libsess::session::endpoint_t remote;
    session->get_remote_endpoint(remote);
    const bool local_dist = session->get_dist() == libsess::session::dist_local_k;
    // An unknown owner stays empty instead of becoming 0, since 0 would name root.
    std::optional<std::uint32_t> owner;
    if (std::uint32_t uid = 0; session->get_peer_uid(uid))
        owner = uid;
    // Guards peers as well as the settings: the lookup is created on first use and then shared by
    // later admissions.
    std::unique_lock<std::mutex> lock(settings);
    if (!peers)
        peers = libplatform::peer::make_peer_lookup();
    return settings.value.admit(remote, local_dist, owner, *peers, libcore::now_ms());
}

// A session passes through here once: the handle attached below makes a second call end in a
// refusal. For an admitted console, the order is context, registry entry, invite, as each step
// relies on the one before.
void network_mng_t::on_client_established(const session_ptr_t& session, const state_info_ptr_t&)
{
    if (handle_of(session)) {
        // Registered already: a session declares itself once.
        logger.log_msg(lvl::EVENT, "Closing incoming remote session: sid=%d with error %d", session->get_sid(),
                       static_cast<int>(pd::error_type_t_error_e_refused_k));
        refuse(session, pd::error_type_t_error_e_refused_k);
        return;
    }
    const int type = declared_type(session);
    // An idle monitor runs as the desktop user, who is rarely root or in the trusted
    // group; on loopback its one-time cookie, given by the user it was started for,
    // is what proves it, so it skips the remote-access rules and waits for that cookie.
    const bool local_monitor = type == idlmntr_kind && session->get_dist() == libsess::session::dist_local_k &&
                               remote_addr(session).is_loopback();
    // Example: a monitor on loopback gets {1, false} and is filed to wait for its cookie, while
    // the same monitor from another machine is judged by the remote-access rules and filed only if
    // these ask for no password.
    const auto adm = local_monitor ? settings_t::admission_t{1, false} : check_remote_admission(session);
    int result = adm.error;
    const bool p = adm.password_required;
    const auto sid = static_cast<std::uint32_t>(session->get_sid());
    if (result == 1) {
        auto handle = std::make_shared<sess_handle_t>();
        // Strong from handle to session, weak from the session's context back to the handle.
        // Dropping the registry entry therefore lets the handle go, and handle_of() then returns
        // null.
        handle->session = session;
        auto ctx = std::make_shared<cli_sess_ctx_t>();
        ctx->handle = handle;
        {
            std::unique_lock<std::mutex> lock(session->_ctx);
            session->_ctx.value = ctx;
        }
        if (type == console_kind) {
            handle->kind = console_kind;
            // Both flags start equal but part ways: a correct password clears password_required,
            // while remote_rules stays set and marks the session for re-checking after a settings
            // change.
            handle->password_required = p;
            handle->remote_rules = p;
            {
                std::unique_lock<std::mutex> lock(cli_sessions);
                cli_sessions[sid] = handle;
            }
            send_auth_invite(session, p ? pp::session_auth_invite_t::password_required_k
                                        : pp::session_auth_invite_t::no_password_k);
        } else if (type == idlmntr_kind && !p) {
            // Registered, but signed in only once its cookie is proven.
            handle->kind = idlmntr_kind;
            std::unique_lock<std::mutex> lock(idl_sessions);
            idl_sessions[sid] = handle;
        } else {
            // For undeclared or unknown types and for monitors that would need a password. The
            // handle made above is in no registry and ends with this call.
            result = pd::error_type_t_error_e_refused_k;
        }
    }
    if (result == 1)
        return;
    logger.log_msg(lvl::EVENT, "Closing incoming remote session: sid=%d with error %d", session->get_sid(), result);
    refuse(session, result);
}

// The state decides whether a challenge is added. Failing to find the handle or to draw random
// bytes refuses the session instead of sending an invite.
void network_mng_t::send_auth_invite(const session_ptr_t& session, int state)
{
    auto msg = std::make_shared<pp::session_auth_invite_t>();
    msg->set_state(static_cast<pp::session_auth_invite_t::state_e>(state));
    msg->set_scram_credentials(1);
    if (state == pp::session_auth_invite_t::password_required_k) {
        // A challenge of its own for every session: an answer is good once.
        auto handle = handle_of(session);
        if (!handle) {
            refuse(session, pd::error_type_t_error_e_refused_k);
            return;
        }
        // Held while the verifier is chosen and the challenge built, so both come from the same
        // password. It also guards the nonces in the handle, which the reply empties under this
        // lock.
        std::unique_lock<std::mutex> lock(settings);
        bool made = false;
        if (settings.value.has_legacy_verifier()) {
            // Kept in the earlier form until the password is set again: the earlier challenge.
            std::string nonce;
            made = libtools::ssl::rand_bytes(nonce, libtools::ssl::sign_in_nonce_size);
            handle->nonce = nonce;
            msg->set_nonce(nonce);
            msg->set_salt(settings.value.invite_salt());
        } else {
            std::string nonce;
            made = libtools::ssl::scram::make_nonce(nonce);
            // Filling this one and leaving handle->nonce empty is what tells the reply handler to
            // check by SCRAM.
            handle->scram_nonce = nonce;
            msg->set_scram_challenge(
                libtools::ssl::scram::server_t(settings.value.scram_credential(), {}, nonce).challenge());
        }
        // Tested before anything is sent, so a challenge without proper random bytes never leaves.
        // The settings are unlocked first because refuse() does registry and link work.
        if (!made) {
            lock.unlock();
            refuse(session, pd::error_type_t_error_e_refused_k);
            return;
        }
    }
    send_to_session(session, console_kind, libpkt::types::session_auth_invite_k, msg);
}

// An empty server final is not set in the message, so the field appears only after a SCRAM sign-in
// that produced one.
void network_mng_t::send_auth_complete(const session_ptr_t& session, int status, const std::string& scram_server_final)
{
    auto msg = std::make_shared<pp::session_auth_complete_t>();
    msg->set_status(static_cast<pp::session_auth_complete_t::status_e>(status));
    if (!scram_server_final.empty())
        msg->set_scram_server_final(scram_server_final);
    send_to_session(session, console_kind, libpkt::types::session_auth_complete_k, msg);
}

// Works in two stages: under the context lock it checks the reply and marks the handle, then
// without that lock it announces the client or refuses it. Example: a wrong password turns the
// error from 1 to invalid_password_k, skips the sign-in block and ends in refuse_later(); a
// console with password_required false keeps 1 and is signed in.
void network_mng_t::on_session_auth_invite_reply(const session_ptr_t& session, const pp::session_auth_invite_reply_t& m)
{
    int error = pd::error_type_t_error_e_refused_k;
    std::string server_final;
    {
        // Kept for the whole check, so two replies on one session are handled one after the other.
        // handle_of() can't be used under it, as it locks the same mutex.
        std::unique_lock<std::mutex> ctx_lock(session->_ctx);
        auto ctx = std::dynamic_pointer_cast<cli_sess_ctx_t>(session->_ctx.value);
        auto handle = ctx ? ctx->handle.lock() : nullptr;
        if (handle && handle->kind == console_kind) {
            if (handle->signed_in) {
                // One sign-in per session: a repeated reply would count the client twice.
                logger.log_msg(lvl::HINT, "Sign-in reply ignored on a signed-in session: sid=%d", session->get_sid());
                return;
            }
            error = 1;
            if (handle->password_required) {
                const auto addr = remote_addr(session);
                const auto now = libcore::now_ms();
                std::unique_lock<std::mutex> lock(settings);
                // Sessions opened before the block came in are held to it as well.
                // The challenge is spent by this reply, whatever it holds.
                const std::string nonce = std::exchange(handle->nonce, std::string());
                const std::string scram_nonce = std::exchange(handle->scram_nonce, std::string());
                // Comes before the password check, so a right answer from a blocked address is
                // still turned away and the check itself isn't run.
                if (settings.value.is_addr_blocked(addr, now) || settings.value.is_backing_off())
                    error = pd::error_type_t_error_e_address_blocked_k;
                else if (!scram_nonce.empty()
                             ? settings.value.check_scram(m.scram_client_first(), m.scram_client_final(), scram_nonce,
                                                          addr, now, server_final)
                             : settings.value.check_password(m.proof(), nonce, addr, now))
                    handle->password_required = false;
                else
                    error = pd::error_type_t_error_e_invalid_password_k;
            }
            if (error == 1) {
                {
                    // Sets the traffic mark and the flag as one step for whoever reads them under
                    // live_traffic. The mark falls back to 0 when no provider supplies a sequence.
                    std::unique_lock<std::mutex> live(live_traffic);
                    handle->live_after = providers.live_traffic_seq ? providers.live_traffic_seq() : 0;
                    handle->signed_in = true;
                }
                links.set_signed_in(session);
                send_auth_complete(session, pp::session_auth_complete_t::auth_complete_k, server_final);
            }
        }
    }
    // Only the two password-related failures wait; a session that has no console handle is refused
    // immediately.
    if (error == 1)
        on_authorized(session);
    else if (error == pd::error_type_t_error_e_invalid_password_k ||
             error == pd::error_type_t_error_e_address_blocked_k)
        refuse_later(session, error);
    else
        refuse(session, error);
}

// Called after the completion has been sent, with the context lock released. Local consoles skip
// the joined notice but receive the rest.
void network_mng_t::on_authorized(const session_ptr_t& session)
{
    if (session->get_dist() == libsess::session::dist_remote_k)
        remote_client_joined(session);
    request_proto_info(session);
    send_service_state_to_session(session);
}

// A cookie on a session that isn't a registered monitor is dropped without a reply and without
// asking the provider. A rejected one ends the session with invalid_cookie_k.
void network_mng_t::on_auth_by_cookie_request(const session_ptr_t& session, const pp::auth_by_cookie_request_t& m)
{
    auto handle = handle_of(session);
    if (handle && handle->cookie_proven) {
        logger.log_msg(lvl::HINT, "Cookie ignored on a signed-in session: sid=%d", session->get_sid());
        return;
    }
    // Only an idle monitor's session may spend a monitor's cookie.
    if (!handle || handle->kind != idlmntr_kind)
        return;
    const auto sid = static_cast<std::uint32_t>(session->get_sid());
    // The cookie counts only from the user the monitor was started for, as the
    // owner of the peer's socket at accept tells it.
    std::uint32_t uid = 0;
    // Evaluated left to right: the uid must be known before the provider sees the cookie, and the
    // provider gets that uid to judge by. A missing provider means refusal.
    const bool accepted =
        session->get_peer_uid(uid) && providers.auth_by_cookie && providers.auth_by_cookie(m.cookie(), sid, uid);
    if (!accepted) {
        refuse(session, pd::error_type_t_error_e_invalid_cookie_k);
        return;
    }
    auto reply = std::make_shared<pp::auth_by_cookie_reply_t>();
    reply->set_result(pp::auth_by_cookie_reply_t::cookie_accepted_k);
    {
        std::unique_lock<std::mutex> lock(settings);
        const auto& s = settings.value.config.settings();
        reply->set_idle_timeout(s.idle_timeout());
        reply->set_state(static_cast<pp::auth_by_cookie_reply_t::states_e>(s.idle_state()));
    }
    // Taken only now, after the provider call and the settings copy, so neither runs under the
    // registry lock. The entry may have gone meanwhile, hence the new lookup; then nothing is
    // marked or sent.
    std::unique_lock<std::mutex> lock(idl_sessions);
    const auto it = idl_sessions.find(sid);
    if (it == idl_sessions.end() || it->second->session != session)
        return;
    it->second->cookie_proven = true;
    it->second->signed_in = true;
    links.set_signed_in(session);
    links.send_message(session, reply, libpkt::types::auth_by_cookie_reply_k);
}

void network_mng_t::remove_client_session(const session_ptr_t& session)
{
    // By session id from every registry, whatever the peer declared itself to be.
    const auto sid = static_cast<std::uint32_t>(session->get_sid());
    // Takes the entry only when it belongs to this very session, so another session filed under
    // the same id stays. The handle is returned so that the caller can use it after the map has
    // been unlocked.
    auto take = [&](session_map_t& map) {
        std::shared_ptr<sess_handle_t> handle;
        std::unique_lock<std::mutex> lock(map);
        const auto it = map.find(sid);
        if (it != map.end() && it->second->session == session) {
            handle = it->second;
            map.erase(it);
        }
        return handle;
    };
    const auto console = take(cli_sessions);
    const auto monitor = take(idl_sessions);
    // Only a call that really took a console entry reports the departure, so removing a session
    // twice reports it once.
    if (console)
        on_remote_client_left(session, console);
    const int state = session->get_state();
    // Needs both a monitor and a dead connection. The declared type covers a monitor whose entry
    // was taken out by an earlier refusal and which goes offline only now.
    if ((monitor || declared_type(session) == idlmntr_kind) &&
        (state == libsess::session::offline_k || state == libsess::session::error_k) && providers.remove_client)
        providers.remove_client(sid);
}

// Tells the registered callback which client the action concerns, naming it by both ends of its
// connection. The kind is cast unchecked, so callers must pass a value of action_e; without a
// callback the action is dropped.
void network_mng_t::post_remote_client_action(const session_ptr_t& session, int kind)
{
    pd::ctrl_remote_client_action_t action;
    action.set_action(static_cast<pd::ctrl_remote_client_action_t::action_e>(kind));
    libsess::session::endpoint_t remote, local;
    session->get_remote_endpoint(remote);
    session->get_local_endpoint(local);
    fill_endpoint(remote, *action.mutable_client()->mutable_remote());
    fill_endpoint(local, *action.mutable_client()->mutable_local());
    if (callbacks && callbacks->on_remote_client_action)
        callbacks->on_remote_client_action(action);
}

// Leaves the registries first, then sends the denial, and removes the session last because the
// denial still needs it.
void network_mng_t::refuse(const session_ptr_t& session, int error)
{
    remove_client_session(session);
    pd::error_type_t e;
    e.set_error(static_cast<pd::error_type_t_error_e>(error));
    links.deny_client(session, e);
    links.remove_session(session);
}

// The session loses its registry entry now and hears of it failure_delay_ms later; until then the
// queue entry keeps it alive.
void network_mng_t::refuse_later(const session_ptr_t& session, int error)
{
    remove_client_session(session);
    std::unique_lock<std::mutex> lock(late_refusals);
    late_refusals.push_back({libcore::clock::mono_ms() + failure_delay_ms, session, error});
}

// Picks the due entries under the lock and refuses them after releasing it. The second pass
// through remove_client_session() inside refuse() finds no registry entry left.
void network_mng_t::tell_late_refusals()
{
    const std::uint64_t now = libcore::clock::mono_ms();
    std::vector<late_refusal_t> due;
    {
        std::unique_lock<std::mutex> lock(late_refusals);
        // An entry due exactly now counts as due: at now = 2000, entries for 1500 and 2000 are
        // told and one for 2001 stays. The stable partition keeps both groups in queue order.
        const auto split = std::stable_partition(late_refusals.begin(), late_refusals.end(),
                                                 [now](const late_refusal_t& r) { return r.due_mono_ms > now; });
        due.assign(std::make_move_iterator(split), std::make_move_iterator(late_refusals.end()));
        late_refusals.erase(split, late_refusals.end());
    }
    for (const auto& r : due)
        refuse(r.session, r.error);
}

// Takes a snapshot under the registry lock, since remove_client_session() locks and changes the
// same map. The shared pointers keep the handles valid after they leave it.
void network_mng_t::close_unqualified_sessions(bool password_changed)
{
    std::vector<std::shared_ptr<sess_handle_t>> checked;
    {
        std::unique_lock<std::mutex> lock(cli_sessions);
        for (const auto& [sid, h] : cli_sessions)
            if (h->remote_rules && h->session)
                checked.push_back(h);
    }
    for (const auto& h : checked) {
        int code = 1;
        {
            // Held for one question at a time and released before the removal, so the settings
            // aren't locked while a session is being closed.
            std::unique_lock<std::mutex> lock(settings);
            code = settings.value.still_qualifies(remote_addr(h->session));
        }
        // A session that signed in with the old password holds nothing the new one proves.
        if (code == 1 && password_changed && h->signed_in)
            code = pd::error_type_t_error_e_invalid_password_k;
        if (code == 1)
            continue;
        logger.log_msg(lvl::EVENT, "Closing incoming remote session: sid=%d with error %d", h->session->get_sid(),
                       code);
        remove_client_session(h->session);
        refuse(h->session, code);
    }
}

}  // namespace zorvane::service::manager
