#pragma once
// The record behind a session handle. The I/O thread writes it; the host's
// threads read it through the handle's getters, so every field below `lock`
// is reached only through an accessor that holds it.
#include <libsess/session/conn_link.h>
#include <libsess/session/sess_cfg.h>
#include <libsess/session/sess_state.h>

#include <libcore/threads/mutex.h>

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace zorvane::libsess {
class session_t;
namespace parser {
class proto_parser_t;
}
}  // namespace zorvane::libsess

namespace zorvane::libsess::session {

using endpoint_t = boost::asio::ip::tcp::endpoint;

// Base of the host programs' per-session contexts.
class sess_ctx_t {
public:
    virtual ~sess_ctx_t() = default;
};

// Base of the details that travel with a state change.
class state_info_t {
public:
    virtual ~state_info_t() = default;
};

class sess_t {
public:
    virtual ~sess_t() = default;

    // Touched on the I/O thread only.
    std::shared_ptr<conn_link_t> conn;
    std::shared_ptr<parser::proto_parser_t> parser;
    std::weak_ptr<session_t> session;

    std::shared_ptr<sess_info_t> get_peer_info() const { return locked(&sess_t::peer_info_); }
    void set_peer_info(std::shared_ptr<sess_info_t> v) { store(&sess_t::peer_info_, std::move(v)); }
    std::shared_ptr<sess_info_t> get_info() const { return locked(&sess_t::info_); }
    void set_info(std::shared_ptr<sess_info_t> v) { store(&sess_t::info_, std::move(v)); }
    std::shared_ptr<sess_cfg_t> get_cfg() const { return locked(&sess_t::cfg_); }
    void set_cfg(std::shared_ptr<sess_cfg_t> v) { store(&sess_t::cfg_, std::move(v)); }
    endpoint_t get_remote_endpoint() const { return locked(&sess_t::remote_endpoint_); }
    void set_remote_endpoint(const endpoint_t& v) { store(&sess_t::remote_endpoint_, v); }
    endpoint_t get_local_endpoint() const { return locked(&sess_t::local_endpoint_); }
    void set_local_endpoint(const endpoint_t& v) { store(&sess_t::local_endpoint_, v); }
    // When the state last changed: the monotonic clock's milliseconds.
    std::uint64_t get_state_time() const { return locked(&sess_t::state_time_); }
    void set_state_time(std::uint64_t v) { store(&sess_t::state_time_, v); }
    int get_state() const { return locked(&sess_t::state_); }
    void set_state(int v) { store(&sess_t::state_, v); }
    int get_sess_type() const { return locked(&sess_t::sess_type_); }
    void set_sess_type(int v) { store(&sess_t::sess_type_, v); }
    int get_dist() const { return locked(&sess_t::dist_); }
    void set_dist(int v) { store(&sess_t::dist_, v); }
    int get_sid() const { return locked(&sess_t::sid_); }
    void set_sid(int v) { store(&sess_t::sid_, v); }
    // The local user owning the peer's socket, taken once when the connection
    // was accepted; empty when it is not known (remote peer, or unclear).
    std::optional<std::uint32_t> get_peer_uid() const { return locked(&sess_t::peer_uid); }
    void set_peer_uid(std::optional<std::uint32_t> v) { store(&sess_t::peer_uid, v); }
    // The host has signed the peer in; until then its frames are held small.
    bool get_signed_in() const { return locked(&sess_t::signed_in_); }
    void set_signed_in(bool v) { store(&sess_t::signed_in_, v); }

private:
    // Through a member pointer, which the analysis does not follow: the lock is taken here.
    template <class T>
    T locked(T sess_t::*field) const
    {
        libcore::threads::lock_guard_t g(lock);
        return this->*field;
    }
    template <class T, class V>
    void store(T sess_t::*field, V&& v)
    {
        libcore::threads::lock_guard_t g(lock);
        this->*field = std::forward<V>(v);
    }

    mutable libcore::threads::mutex_t lock;
    std::shared_ptr<sess_info_t> peer_info_ GUARDED_BY(lock);
    std::shared_ptr<sess_info_t> info_ GUARDED_BY(lock);
    endpoint_t remote_endpoint_ GUARDED_BY(lock){boost::asio::ip::address_v4::any(), 0};
    endpoint_t local_endpoint_ GUARDED_BY(lock){boost::asio::ip::address_v4::any(), 0};
    std::shared_ptr<sess_cfg_t> cfg_ GUARDED_BY(lock);
    std::uint64_t state_time_ GUARDED_BY(lock) = 0;
    int state_ GUARDED_BY(lock) = offline_k;
    int sess_type_ GUARDED_BY(lock) = unknown_sess_k;
    int dist_ GUARDED_BY(lock) = dist_not_defined_k;
    int sid_ GUARDED_BY(lock) = -1;
    std::optional<std::uint32_t> peer_uid GUARDED_BY(lock);
    bool signed_in_ GUARDED_BY(lock) = false;
};

}  // namespace zorvane::libsess::session
