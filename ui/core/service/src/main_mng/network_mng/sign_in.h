#pragma once
// Admission and sign-in of consoles and idle monitors: who may stay once a session is
// established, the invite and its reply, the idle monitor's cookie, the refusals (some
// told later), the sign-in time-out and the re-check after a settings change. Runs on
// the session layer's event thread, and on WORKER for the timer step and settings changes.
#include "session_registry.h"

#include <libcore/common/cont/lockable_cont.h>
#include <libpkt/proto/network/network.pb.h>
#include <libsess/session.h>
#include <libsess/session/sess.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::service::manager {

class network_mng_t;

class sign_in_t {
public:
    using session_ptr_t = std::shared_ptr<libsess::session_t>;
    using state_info_ptr_t = std::shared_ptr<libsess::session::state_info_t>;

    // A refusal told later; the session has left the registries already.
    struct late_refusal_t {
        std::uint64_t due_mono_ms = 0;
        session_ptr_t session;
        int error = 0;
    };
    using late_refusals_t = libcore::common::cont::lockable_cont_t<std::vector<late_refusal_t>>;

    explicit sign_in_t(network_mng_t& owner) : mng(owner) {}
    sign_in_t(const sign_in_t&) = delete;
    sign_in_t& operator=(const sign_in_t&) = delete;

    // Registers an admitted console (and sends it the invite) or idle monitor; refuses
    // the others.
    void on_client_established(const session_ptr_t& session, const state_info_ptr_t& info);
    // Whether the local user owning a loopback peer's socket signs in without a
    // password; asked by the session layer at accept (any thread).
    bool is_trusted_owner(std::uint32_t uid);
    void on_session_auth_invite_reply(const session_ptr_t& session,
                                      const libpkt::proto::session_auth_invite_reply_t& m);
    void on_auth_by_cookie_request(const session_ptr_t& session, const libpkt::proto::auth_by_cookie_request_t& m);
    // Takes the session out of every registry, sends client_denied_t with the
    // code, closes and removes the session.
    void refuse(const session_ptr_t& session, int error);
    // Out of the consoles' and the idle monitors' registries; the terminal-sessions
    // manager forgets an idle monitor that went offline or failed.
    void remove_client_session(const session_ptr_t& session);
    // The same, told failure_delay_ms later by the timer step; out of every registry at once.
    void refuse_later(const session_ptr_t& session, int error);
    // The timer step's part: consoles that did not sign in in time, refusals whose
    // delay has run out.
    void expire_unsigned_consoles();
    void tell_late_refusals();
    // After a settings change: closes the sessions admitted by the remote-access rules
    // that no longer pass them, and the signed-in ones when the password changed.
    void close_unqualified_sessions(bool password_changed);
    // At the stop: the refusals not told yet are dropped.
    void clear();

private:
    void send_auth_invite(const session_ptr_t& session, int state);
    void send_auth_complete(const session_ptr_t& session, int status, const std::string& scram_server_final = {});
    void on_authorized(const session_ptr_t& session);

    network_mng_t& mng;
    late_refusals_t late_refusals;
};

}  // namespace zorvane::service::manager
