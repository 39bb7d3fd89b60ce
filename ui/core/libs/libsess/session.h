#pragma once
// The handle a host holds for one session; every session callback carries it.
#include <libcore/common/cont/lockable_var.h>
#include <libsess/session/sess.h>

#include <memory>

namespace zorvane::libsess {

class session_t {
public:
    virtual ~session_t() = default;

    // The host's context; the library writes it only before announcing the session.
    libcore::common::cont::lockable_var_t<std::shared_ptr<session::sess_ctx_t>> _ctx;
    std::shared_ptr<session::sess_t> sess;

    // Each getter reads the record once under its lock; after removal the
    // record keeps its last values.
    int get_sid() const;
    int get_state() const;
    int get_sess_type() const;
    int get_dist() const;
    std::uint64_t get_state_time() const;
    // Copies into `out`; `out` is left alone when the record has none.
    void get_cfg(std::shared_ptr<session::sess_cfg_t>& out) const;
    void get_info(std::shared_ptr<session::sess_info_t>& out) const;
    void get_peer_info(std::shared_ptr<session::sess_info_t>& out) const;
    void get_local_endpoint(session::endpoint_t& out) const;
    void get_remote_endpoint(session::endpoint_t& out) const;
    // True, with the uid, when the owner of a loopback peer's socket was learnt
    // at accept (see set_peer_owner_lookup); false for anything unclear.
    bool get_peer_uid(std::uint32_t& out) const;
};

}  // namespace zorvane::libsess
