// The entries from other threads: each copies its arguments into a handler for
// the "ASIO" thread, so calls from one thread take effect in their order.
#include <libsess/manager/session_mng.h>

#include <boost/asio/post.hpp>

namespace zorvane::libsess::manager {

void session_mng_t::post_close_sess(const session_ptr_t& s)
{
    boost::asio::post(get_io_service(), [this, s] { close_sess(s); });
}

void session_mng_t::post_open_session(const sess_cfg_ptr_t& cfg, const sess_info_ptr_t& info, const cfg_ptr_t& conn_cfg,
                                      const ctx_ptr_t& ctx)
{
    boost::asio::post(get_io_service(),
                      [this, cfg, info, conn_cfg, ctx] { create_sess_handler(cfg, info, conn_cfg, ctx); });
}

void session_mng_t::post_create_sess(const sess_cfg_ptr_t& cfg, const sess_info_ptr_t& info, const ctx_ptr_t& ctx)
{
    boost::asio::post(get_io_service(), [this, cfg, info, ctx] { create_sess_handler(cfg, info, ctx); });
}

void session_mng_t::post_open_sess(const session_ptr_t& s, const cfg_ptr_t& conn_cfg)
{
    boost::asio::post(get_io_service(), [this, s, conn_cfg] { open_sess_handler(s, conn_cfg); });
}

void session_mng_t::post_remove_sess(const session_ptr_t& s)
{
    // The state is read when the handler runs: a session already reported
    // offline was removed when its connection closed.
    boost::asio::post(get_io_service(), [this, s] {
        if (s->get_state() != session::offline_k)
            remove_sess(s);
    });
}

void session_mng_t::post_send_pkt(const session_ptr_t& s, const pkt_ptr_t& pkt)
{
    boost::asio::post(get_io_service(), [this, s, pkt] { send_sess_pkt(s, pkt); });
}

void session_mng_t::post_update_sess_cfg(const session_ptr_t& s, const cfg_ptr_t& conn_cfg)
{
    boost::asio::post(get_io_service(), [this, s, conn_cfg] { update_sess_cfg(s, conn_cfg); });
}

void session_mng_t::post_name_lookup(const address_t& addr)
{
    boost::asio::post(get_io_service(), [this, addr] { nslookup(addr); });
}

void session_mng_t::post_signed_in(const session_ptr_t& s)
{
    boost::asio::post(get_io_service(), [this, s] { signed_in_handler(s); });
}

void session_mng_t::signed_in_handler(const session_ptr_t& s)
{
    if (!s->sess)
        return;
    s->sess->set_signed_in(true);
    auto link = std::dynamic_pointer_cast<sess_link_t>(s->sess->conn);
    if (auto c = link ? link->conn() : nullptr)
        set_signed_in(c);
}

}  // namespace zorvane::libsess::manager
