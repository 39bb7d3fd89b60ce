#pragma once
// Who is connected: the listeners, the consoles and the idle monitors by session id,
// and the handle a session's context points back to. Any thread: each map has a lock
// of its own, and no two of them are held at once.
#include <libcore/common/cont/lockable_cont.h>
#include <libsess/session.h>
#include <libsess/session/sess.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zorvane::service::manager {

// A console or idle monitor as the service knows it (a listener has one too, of kind 0).
class sess_handle_t {
public:
    virtual ~sess_handle_t() = default;
    sess_handle_t();

    // Written on the session layer's event thread, read by senders on any thread.
    std::atomic<bool> signed_in{false};
    // A console is sent the live traffic records after this one (under the network
    // manager's live_traffic).
    std::uint64_t live_after = 0;
    std::atomic<bool> password_required{false};
    std::uint64_t created_ms = 0;
    // Monotonic arrival time, for the sign-in time-out.
    std::uint64_t created_mono_ms = 0;
    // Admitted by the remote-access rules and the password (remote peers and
    // local users outside the trusted group): a settings change re-checks it.
    bool remote_rules = false;
    // An idle monitor proves its cookie once.
    bool cookie_proven = false;
    // The challenge of the invite that asked this console for the password: the
    // earlier form's nonce, or the service's half of the SCRAM nonce.
    std::string nonce;
    std::string scram_nonce;
    // 2 console, 3 idle monitor; 0 for a listener.
    int kind = 0;
    std::shared_ptr<libsess::session_t> session;
};

// Context of a console or idle-monitor session. Weak: the registry owns the
// handle and the handle owns the session, which owns this context.
class cli_sess_ctx_t : public libsess::session::sess_ctx_t {
public:
    std::weak_ptr<sess_handle_t> handle;
};

class session_registry_t {
public:
    using session_ptr_t = std::shared_ptr<libsess::session_t>;
    using handle_ptr_t = std::shared_ptr<sess_handle_t>;
    using session_map_t = libcore::common::cont::lockable_cont_t<std::map<std::uint32_t, handle_ptr_t>>;

    // Session kinds: the peer's declared service type.
    static constexpr int console_kind = 2;
    static constexpr int idlmntr_kind = 3;

    session_map_t cli_sessions;
    session_map_t idl_sessions;
    session_map_t srv_sessions;

    // The map of consoles or of idle monitors; null for any other kind.
    session_map_t* map_of(int kind);
    // The handle the session's context points to; null for a listener or a session
    // that was not admitted.
    static handle_ptr_t handle_of(const session_ptr_t& session);
    // Whether a signed-in session of `kind` is registered.
    bool any_signed_in(int kind);
    // The consoles that have not signed in `timeout_ms` after they arrived (monotonic clock).
    std::vector<session_ptr_t> unsigned_consoles(std::uint64_t now_mono, std::uint64_t timeout_ms);
    // Takes the session out of the consoles' and the idle monitors' maps: the handles
    // it had there (console, idle monitor), null where it had none.
    std::pair<handle_ptr_t, handle_ptr_t> take_client(const session_ptr_t& session);
    // Empties the listeners', the consoles' and the idle monitors' maps, in that order.
    void clear();
};

}  // namespace zorvane::service::manager
