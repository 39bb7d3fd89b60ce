// Admission of incoming sessions, the console sign-in (invite, reply,
// completion), the idle monitor's cookie, the refusals and the removal of client
// sessions.
#include "sign_in.h"

#include "network_mng.h"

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

// Takes a session from the moment it is established until it is signed in or turned away.
// Admission looks at the declared type, the distance and the settings; an admitted console then
// answers an invite, an admitted idle monitor proves itself with a cookie. The sign-in state sits
// in a handle owned by the registry, which the session's context reaches through a weak reference.
// Refusals go through refuse(), at once or by way of the late_refusals queue. The settings lock
// also guards mng.peers and the pending challenges; where a session's _ctx lock is held with it,
// _ctx is taken first.
int declared_type(const network_mng_t::session_ptr_t& s)
{
    std::shared_ptr<libsess::session::sess_info_t> info;
    s->get_peer_info(info);
    auto zi = std::dynamic_pointer_cast<libsess::zvtp_sess_info_t>(info);
    return zi ? zi->service_type : -1;
}

// The address alone, without the port: the loopback test, the address block and the re-check after
// a settings change all work on it.
boost::asio::ip::address remote_addr(const network_mng_t::session_ptr_t& s)
{
    libsess::session::endpoint_t ep;
    s->get_remote_endpoint(ep);
    return ep.address();
}

// The remote-access rules and the trusted owner, for a session the service accepted.
network_mng_t::settings_t::admission_t
check_remote_admission(libcore::common::cont::lockable_var_t<network_mng_t::settings_t>& settings,
                       std::unique_ptr<libplatform::peer::peer_lookup_t>& peers,
                       const network_mng_t::session_ptr_t& session)
{
    // In the pair, 1 is the value this code takes for "no error", and false means that no password
    // is asked.
    if (session->get_sess_type() != libsess::session::accepted_sess_k)
        return {1, false};
    libsess::session::endpoint_t remote;
    session->get_remote_endpoint(remote);
    const bool local_dist = session->get_dist() == libsess::session::dist_local_k;
    // Left empty when the session can't tell the uid, so admit() can tell an unknown owner from
    // uid 0, which is root.
    std::optional<std::uint32_t> owner;
    if (std::uint32_t uid = 0; session->get_peer_uid(uid))
        owner = uid;
    // The lock covers the lazy creation of the peer lookup as well as its use by admit(), so two
    // sessions arriving together can't create it twice.
    std::unique_lock<std::mutex> lock(settings);
    if (!peers)
        peers = libplatform::peer::make_peer_lookup();
    return settings.value.admit(remote, local_dist, owner, *peers, libcore::now_ms());
}

}  // namespace

// Decides admission first, then creates the handle, files it by kind and starts the sign-in that
// fits. An outcome other than 1 falls through to the refusal at the end. A console admitted with
// {1, true} is registered with both flags set and invited with password_required_k; one admitted
// with {1, false} gets no_password_k.
void sign_in_t::on_client_established(const session_ptr_t& session, const state_info_ptr_t&)
{
    if (session_registry_t::handle_of(session)) {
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
    const bool local_monitor = type == network_mng_t::idlmntr_kind &&
                               session->get_dist() == libsess::session::dist_local_k &&
                               remote_addr(session).is_loopback();
    // The exempted monitor gets {1, false} so that it also passes the !p test below. A monitor
    // that isn't on loopback goes through the ordinary rules, and is refused if they ask for a
    // password.
    const auto adm = local_monitor ? network_mng_t::settings_t::admission_t{1, false}
                                   : check_remote_admission(mng.settings, mng.peers, session);
    int result = adm.error;
    const bool p = adm.password_required;
    const auto sid = static_cast<std::uint32_t>(session->get_sid());
    if (result == 1) {
        // The handle holds the session strongly, while the context attached to the session refers
        // back weakly, so the two don't keep each other alive. Once this local pointer is gone,
        // the registry entry is what keeps the handle.
        auto handle = std::make_shared<network_mng_t::sess_handle_t>();
        handle->session = session;
        auto ctx = std::make_shared<network_mng_t::cli_sess_ctx_t>();
        ctx->handle = handle;
        {
            // Must precede the invite: send_auth_invite() finds the handle through this context
            // and refuses the session when there is none.
            std::unique_lock<std::mutex> lock(session->_ctx);
            session->_ctx.value = ctx;
        }
        if (type == network_mng_t::console_kind) {
            handle->kind = network_mng_t::console_kind;
            handle->password_required = p;
            // Kept apart from password_required, which a successful sign-in clears:
            // close_unqualified_sessions() still has to know later that this session came in under
            // the remote-access rules.
            handle->remote_rules = p;
            {
                // Filed before the invite goes out, so that a refusal inside send_auth_invite()
                // finds the entry and takes it out again.
                std::unique_lock<std::mutex> lock(mng.registry.cli_sessions);
                mng.registry.cli_sessions[sid] = handle;
            }
            send_auth_invite(session, p ? pp::session_auth_invite_t::password_required_k
                                        : pp::session_auth_invite_t::no_password_k);
        } else if (type == network_mng_t::idlmntr_kind && !p) {
            // Registered, but signed in only once its cookie is proven.
            handle->kind = network_mng_t::idlmntr_kind;
            std::unique_lock<std::mutex> lock(mng.registry.idl_sessions);
            mng.registry.idl_sessions[sid] = handle;
        } else {
            // Reached by a type that is neither console nor idle monitor, including the -1 of a
            // peer with no zvtp info, and by a monitor that would need a password. The handle was
            // not filed in a registry.
            result = pd::error_type_t_error_e_refused_k;
        }
    }
    if (result == 1)
        return;
    logger.log_msg(lvl::EVENT, "Closing incoming remote session: sid=%d with error %d", session->get_sid(), result);
    refuse(session, result);
}

// Fills one of two kinds of challenge, depending on the stored verifier, and leaves the nonce in
// the handle for the reply to be checked against. With no password required, the message carries
// no challenge at all.
void sign_in_t::send_auth_invite(const session_ptr_t& session, int state)
{
    auto msg = std::make_shared<pp::session_auth_invite_t>();
    msg->set_state(static_cast<pp::session_auth_invite_t::state_e>(state));
    msg->set_scram_credentials(1);
    if (state == pp::session_auth_invite_t::password_required_k) {
        // A challenge of its own for every session: an answer is good once.
        auto handle = session_registry_t::handle_of(session);
        if (!handle) {
            refuse(session, pd::error_type_t_error_e_refused_k);
            return;
        }
        // The lock is held from the choice of verifier to the end of the challenge, so the
        // password can't change in between. The reply takes the nonces out of the handle under the
        // same lock.
        std::unique_lock<std::mutex> lock(mng.settings);
        bool made = false;
        if (mng.settings.value.has_legacy_verifier()) {
            // Kept in the earlier form until the password is set again: the earlier challenge.
            std::string nonce;
            made = libtools::ssl::rand_bytes(nonce, libtools::ssl::sign_in_nonce_size);
            handle->nonce = nonce;
            msg->set_nonce(nonce);
            msg->set_salt(mng.settings.value.invite_salt());
        } else {
            std::string nonce;
            made = libtools::ssl::scram::make_nonce(nonce);
            // Only one of the two nonces is filled for a session; a non-empty scram_nonce is what
            // later selects check_scram() over check_password().
            handle->scram_nonce = nonce;
            msg->set_scram_challenge(
                libtools::ssl::scram::server_t(mng.settings.value.scram_credential(), {}, nonce).challenge());
        }
        if (!made) {
            // The lock is given up first, because refuse() goes on into the registries and the
            // links, which should not run under the settings lock.
            lock.unlock();
            refuse(session, pd::error_type_t_error_e_refused_k);
            return;
        }
    }
    mng.send_to_session(session, network_mng_t::console_kind, libpkt::types::session_auth_invite_k, msg);
}

// The server's final SCRAM message is left out when empty, as it is after a sign-in without a
// password or with the earlier challenge.
void sign_in_t::send_auth_complete(const session_ptr_t& session, int status, const std::string& scram_server_final)
{
    auto msg = std::make_shared<pp::session_auth_complete_t>();
    msg->set_status(static_cast<pp::session_auth_complete_t::status_e>(status));
    if (!scram_server_final.empty())
        msg->set_scram_server_final(scram_server_final);
    mng.send_to_session(session, network_mng_t::console_kind, libpkt::types::session_auth_complete_k, msg);
}

// Checks the answer under the session's context lock, and acts on the outcome once that lock is
// released. The error starts as refused_k, so a session without a console handle is refused; it
// turns to 1 as soon as the handle is found, and only a failed password check changes it again. A
// console that needs no password therefore signs in with whatever reply it sends.
void sign_in_t::on_session_auth_invite_reply(const session_ptr_t& session, const pp::session_auth_invite_reply_t& m)
{
    int error = pd::error_type_t_error_e_refused_k;
    std::string server_final;
    {
        // The context is read here directly instead of through handle_of(), which locks the same
        // non-recursive mutex. Holding it across the check makes a second reply wait and then find
        // signed_in set.
        std::unique_lock<std::mutex> ctx_lock(session->_ctx);
        auto ctx = std::dynamic_pointer_cast<network_mng_t::cli_sess_ctx_t>(session->_ctx.value);
        auto handle = ctx ? ctx->handle.lock() : nullptr;
        if (handle && handle->kind == network_mng_t::console_kind) {
            if (handle->signed_in) {
                // One sign-in per session: a repeated reply would count the client twice.
                logger.log_msg(lvl::HINT, "Sign-in reply ignored on a signed-in session: sid=%d", session->get_sid());
                return;
            }
            error = 1;
            if (handle->password_required) {
                const auto addr = remote_addr(session);
                const auto now = libcore::now_ms();
                std::unique_lock<std::mutex> lock(mng.settings);
                // Sessions opened before the block came in are held to it as well.
                // The challenge is spent by this reply, whatever it holds.
                const std::string nonce = std::exchange(handle->nonce, std::string());
                const std::string scram_nonce = std::exchange(handle->scram_nonce, std::string());
                // The block is tested before the password, so a blocked address learns nothing
                // about whether its answer was right. The back-off is asked without an address and
                // so applies whoever is calling.
                if (mng.settings.value.is_addr_blocked(addr, now) || mng.settings.value.is_backing_off())
                    error = pd::error_type_t_error_e_address_blocked_k;
                else if (!scram_nonce.empty()
                             ? mng.settings.value.check_scram(m.scram_client_first(), m.scram_client_final(),
                                                              scram_nonce, addr, now, server_final)
                             : mng.settings.value.check_password(m.proof(), nonce, addr, now))
                    handle->password_required = false;
                else
                    error = pd::error_type_t_error_e_invalid_password_k;
            }
            if (error == 1) {
                {
                    // live_after and signed_in change together under the live_traffic lock, so a
                    // reader holding it never sees a signed-in session without its starting point.
                    // With no provider set, the starting point is 0.
                    std::unique_lock<std::mutex> live(mng.live_traffic);
                    handle->live_after = mng.providers.live_traffic_seq ? mng.providers.live_traffic_seq() : 0;
                    handle->signed_in = true;
                }
                // The links learn of the sign-in before the completion goes out; on_authorized()
                // sends its messages after that.
                mng.links.set_signed_in(session);
                send_auth_complete(session, pp::session_auth_complete_t::auth_complete_k, server_final);
            }
        }
    }
    // A wrong password and a block are told with a delay, which slows down guessing; other
    // failures are told at once.
    if (error == 1)
        on_authorized(session);
    else if (error == pd::error_type_t_error_e_invalid_password_k ||
             error == pd::error_type_t_error_e_address_blocked_k)
        refuse_later(session, error);
    else
        refuse(session, error);
}

// Runs once per session, since a repeated reply returns before reaching it. Only a remote session
// is announced as a joined client; the protocol request and the service state go to local consoles
// too.
void sign_in_t::on_authorized(const session_ptr_t& session)
{
    if (session->get_dist() == libsess::session::dist_remote_k)
        mng.remote_client_joined(session);
    mng.request_proto_info(session);
    mng.send_service_state_to_session(session);
}

void sign_in_t::on_auth_by_cookie_request(const session_ptr_t& session, const pp::auth_by_cookie_request_t& m)
{
    auto handle = session_registry_t::handle_of(session);
    if (handle && handle->cookie_proven) {
        logger.log_msg(lvl::HINT, "Cookie ignored on a signed-in session: sid=%d", session->get_sid());
        return;
    }
    // Only an idle monitor's session may spend a monitor's cookie.
    if (!handle || handle->kind != network_mng_t::idlmntr_kind)
        return;
    const auto sid = static_cast<std::uint32_t>(session->get_sid());
    // The cookie counts only from the user the monitor was started for, as the
    // owner of the peer's socket at accept tells it.
    std::uint32_t uid = 0;
    // The order matters: without a known uid the provider isn't asked at all, so the cookie isn't
    // presented on behalf of an unknown user. With no provider set, every cookie is refused.
    const bool accepted = session->get_peer_uid(uid) && mng.providers.auth_by_cookie &&
                          mng.providers.auth_by_cookie(m.cookie(), sid, uid);
    if (!accepted) {
        refuse(session, pd::error_type_t_error_e_invalid_cookie_k);
        return;
    }
    auto reply = std::make_shared<pp::auth_by_cookie_reply_t>();
    reply->set_result(pp::auth_by_cookie_reply_t::cookie_accepted_k);
    {
        // Copies the two values in a block of its own, so the settings lock is released before the
        // registry lock is taken.
        std::unique_lock<std::mutex> lock(mng.settings);
        const auto& s = mng.settings.value.config.settings();
        reply->set_idle_timeout(s.idle_timeout());
        reply->set_state(static_cast<pp::auth_by_cookie_reply_t::states_e>(s.idle_state()));
    }
    std::unique_lock<std::mutex> lock(mng.registry.idl_sessions);
    // Looked up again because the session may have been removed while the provider was deciding.
    // Comparing the session as well as the id keeps the flags off another session filed under the
    // same sid; in either case no reply is sent.
    const auto it = mng.registry.idl_sessions.find(sid);
    if (it == mng.registry.idl_sessions.end() || it->second->session != session)
        return;
    it->second->cookie_proven = true;
    it->second->signed_in = true;
    mng.links.set_signed_in(session);
    mng.links.send_message(session, reply, libpkt::types::auth_by_cookie_reply_k);
}

// Can be called more than once for a session: a later call finds no console entry, so the
// departure isn't reported twice.
void sign_in_t::remove_client_session(const session_ptr_t& session)
{
    // By session id from every registry, whatever the peer declared itself to be.
    const auto [console, monitor] = mng.registry.take_client(session);
    if (console)
        mng.on_remote_client_left(session, console);
    const int state = session->get_state();
    // The declared type is tested too, because a monitor refused earlier has already left the
    // registry when it goes offline. A monitor refused while its connection is still up doesn't
    // reach the provider here.
    if ((monitor || declared_type(session) == network_mng_t::idlmntr_kind) &&
        (state == libsess::session::offline_k || state == libsess::session::error_k) && mng.providers.remove_client)
        mng.providers.remove_client(static_cast<std::uint32_t>(session->get_sid()));
}

// The denial is sent before the session is removed, as it needs the session to travel on.
void sign_in_t::refuse(const session_ptr_t& session, int error)
{
    remove_client_session(session);
    pd::error_type_t e;
    e.set_error(static_cast<pd::error_type_t_error_e>(error));
    mng.links.deny_client(session, e);
    mng.links.remove_session(session);
}

// The queue entry holds the session, which keeps it alive until the refusal is told, although the
// registries have let go of it.
void sign_in_t::refuse_later(const session_ptr_t& session, int error)
{
    remove_client_session(session);
    std::unique_lock<std::mutex> lock(late_refusals);
    late_refusals.push_back({libcore::clock::mono_ms() + network_mng_t::failure_delay_ms, session, error});
}

void sign_in_t::tell_late_refusals()
{
    const std::uint64_t now = libcore::clock::mono_ms();
    std::vector<late_refusal_t> due;
    {
        std::unique_lock<std::mutex> lock(late_refusals);
        // Entries not yet due move to the front and stay queued; the rest are told in the order
        // they were queued. With now at 5000 and due times 4000, 6000 and 5000, 6000 stays while
        // 4000 and 5000 are told.
        const auto split = std::stable_partition(late_refusals.begin(), late_refusals.end(),
                                                 [now](const late_refusal_t& r) { return r.due_mono_ms > now; });
        due.assign(std::make_move_iterator(split), std::make_move_iterator(late_refusals.end()));
        late_refusals.erase(split, late_refusals.end());
    }
    // Told after the lock is released, so refuse() doesn't hold up other threads that queue a
    // refusal.
    for (const auto& r : due)
        refuse(r.session, r.error);
}

// Collects the handles first and judges them afterwards, because removal changes the very map
// being walked. Consoles admitted without a password have remote_rules false and are left alone.
void sign_in_t::close_unqualified_sessions(bool password_changed)
{
    std::vector<std::shared_ptr<network_mng_t::sess_handle_t>> checked;
    {
        std::unique_lock<std::mutex> lock(mng.registry.cli_sessions);
        for (const auto& [sid, h] : mng.registry.cli_sessions)
            if (h->remote_rules && h->session)
                checked.push_back(h);
    }
    // The collected pointers keep each handle, and through it the session, usable after the
    // removal below has taken it out of the map.
    for (const auto& h : checked) {
        int code = 1;
        {
            std::unique_lock<std::mutex> lock(mng.settings);
            code = mng.settings.value.still_qualifies(remote_addr(h->session));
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

bool sign_in_t::is_trusted_owner(std::uint32_t uid)
{
    std::unique_lock<std::mutex> lock(mng.settings);
    // The lookup is created by the first admission that goes through the remote-access rules;
    // until then only root counts as trusted here.
    if (!mng.peers)
        return uid == 0;
    return mng.settings.value.is_trusted(uid, *mng.peers);
}

void sign_in_t::expire_unsigned_consoles()
{
    const auto late = mng.registry.unsigned_consoles(libcore::clock::mono_ms(), network_mng_t::sign_in_timeout_ms);
    for (const auto& s : late) {
        logger.log_msg(lvl::EVENT, "Closing incoming remote session: sid=%d with error %d", s->get_sid(), 2);
        // Out of the map at once, so the next step does not refuse it again.
        remove_client_session(s);
        refuse(s, libpkt::data::error_type_t_error_e_refused_k);
    }
}

void sign_in_t::clear()
{
    // Declared before the lock and so destroyed after it is released: the last references to the
    // dropped sessions go away outside the lock.
    std::vector<late_refusal_t> dropped;
    std::unique_lock<std::mutex> lock(late_refusals);
    dropped.swap(late_refusals);
}

}  // namespace zorvane::service::manager
