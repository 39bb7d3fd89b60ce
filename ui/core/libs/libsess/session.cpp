/*
 * Answers a host's questions about one session by asking the record behind the handle, which must
 * be set before any getter is called. The record locks for each read alone, so two getters called
 * in turn may see different moments. Settings and details are handed out through clone, not as the
 * record's own pointers.
 */
#include <libsess/session.h>

namespace zorvane::libsess {

int session_t::get_sid() const { return sess->get_sid(); }
int session_t::get_state() const { return sess->get_state(); }
int session_t::get_sess_type() const { return sess->get_sess_type(); }
int session_t::get_dist() const { return sess->get_dist(); }
std::uint64_t session_t::get_state_time() const { return sess->get_state_time(); }

void session_t::get_cfg(std::shared_ptr<session::sess_cfg_t>& out) const
{
    // The lock covers only fetching the pointer; this local keeps the object alive while it is
    // cloned.
    if (auto cfg = sess->get_cfg())
        cfg->clone(out);
}

void session_t::get_info(std::shared_ptr<session::sess_info_t>& out) const
{
    if (auto info = sess->get_info())
        info->clone(out);
}

void session_t::get_peer_info(std::shared_ptr<session::sess_info_t>& out) const
{
    if (auto info = sess->get_peer_info())
        info->clone(out);
}

void session_t::get_local_endpoint(session::endpoint_t& out) const { out = sess->get_local_endpoint(); }
void session_t::get_remote_endpoint(session::endpoint_t& out) const { out = sess->get_remote_endpoint(); }

bool session_t::get_peer_uid(std::uint32_t& out) const
{
    const auto uid = sess->get_peer_uid();
    // Tests whether a uid is present, not its value, so uid 0 counts as known.
    if (uid)
        out = *uid;
    return uid.has_value();
}

}  // namespace zorvane::libsess
