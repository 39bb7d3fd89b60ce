/*
 * Finds, lists and releases the connected sessions, locking one map at a time. The maps own the
 * handles, while a session's context points back with a weak pointer, so a handle can be reached
 * from either side without a cycle keeping both alive. Results are returned as shared pointers,
 * which stay valid after the lock is released, though the session may have left the map by then.
 */
#include "session_registry.h"

#include <libcore/time/clock.h>
#include <libcore/time_str.h>

namespace zorvane::service::manager {

sess_handle_t::sess_handle_t() : created_ms(libcore::now_ms()), created_mono_ms(libcore::clock::mono_ms()) {}

session_registry_t::session_map_t* session_registry_t::map_of(int kind)
{
    if (kind == console_kind)
        return &cli_sessions;
    if (kind == idlmntr_kind)
        return &idl_sessions;
    return nullptr;
}

session_registry_t::handle_ptr_t session_registry_t::handle_of(const session_ptr_t& session)
{
    if (!session)
        return nullptr;
    std::unique_lock<std::mutex> lock(session->_ctx);
    auto ctx = std::dynamic_pointer_cast<cli_sess_ctx_t>(session->_ctx.value);
    return ctx ? ctx->handle.lock() : nullptr;
}

bool session_registry_t::any_signed_in(int kind)
{
    session_map_t* map = map_of(kind);
    if (map == nullptr)
        return false;
    std::unique_lock<std::mutex> lock(*map);
    for (const auto& [sid, h] : *map)
        if (h->signed_in && h->session)
            return true;
    return false;
}

std::vector<session_registry_t::session_ptr_t> session_registry_t::unsigned_consoles(std::uint64_t now_mono,
                                                                                     std::uint64_t timeout_ms)
{
    std::vector<session_ptr_t> late;
    std::unique_lock<std::mutex> lock(cli_sessions);
    // The limit is inclusive: a console that arrived at 1000 with a time-out of 30000 is listed
    // from 31000 on. The sessions are only collected, so the caller can close them without holding
    // the lock.
    for (const auto& [sid, h] : cli_sessions)
        if (!h->signed_in && h->session && now_mono >= h->created_mono_ms + timeout_ms)
            late.push_back(h->session);
    return late;
}

std::pair<session_registry_t::handle_ptr_t, session_registry_t::handle_ptr_t>
session_registry_t::take_client(const session_ptr_t& session)
{
    const auto sid = static_cast<std::uint32_t>(session->get_sid());
    auto take = [&](session_map_t& map) {
        handle_ptr_t handle;
        std::unique_lock<std::mutex> lock(map);
        const auto it = map.find(sid);
        // Comparing the pointers protects a different session that is registered under the same
        // id.
        if (it != map.end() && it->second->session == session) {
            handle = it->second;
            map.erase(it);
        }
        return handle;
    };
    // Each call locks and unlocks its own map, so the two locks never overlap.
    auto console = take(cli_sessions);
    auto monitor = take(idl_sessions);
    return {std::move(console), std::move(monitor)};
}

void session_registry_t::clear()
{
    // One registry lock at a time: never nest them.
    for (session_map_t* map : {&srv_sessions, &cli_sessions, &idl_sessions}) {
        std::map<std::uint32_t, handle_ptr_t> released;
        {
            std::unique_lock<std::mutex> lock(*map);
            released.swap(*map);
        }
        // Handles (and the sessions they hold) go outside the lock.
    }
}

}  // namespace zorvane::service::manager
