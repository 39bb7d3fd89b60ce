#pragma once
// Turns the TLS connections of the transport into sessions: numbers and files
// them, binds each connection to its session, moves sessions through their
// states and hands bytes and ticks to their parsers. Everything runs on the
// "ASIO" thread; the post_* operations are the only entry from other threads.
#include <libcore/time/periodic.h>
#include <libinet/server/context.h>
#include <libinet/server/ssl/ssl_conn_mng.h>
#include <libpkt/proto/network/network.pb.h>
#include <libsess/events/event_mng.h>
#include <libsess/manager/sess_conn.h>
#include <libsess/manager/session_mng_cfg.h>
#include <libsess/parser/parser_factory.h>
#include <libsess/session.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace zorvane::libsess::manager {

class session_mng_t : public libinet::server::ssl::ssl_conn_mng_t {
public:
    using session_ptr_t = std::shared_ptr<session_t>;
    using sess_cfg_ptr_t = std::shared_ptr<session::sess_cfg_t>;
    using sess_info_ptr_t = std::shared_ptr<session::sess_info_t>;
    using ctx_ptr_t = std::shared_ptr<session::sess_ctx_t>;
    using pkt_ptr_t = std::shared_ptr<libpkt::proto::zvtp_pkt_t>;

    // Placed in a connection configuration so the transport's hooks lead back to the session.
    class conn_cfg_ctx_t : public libinet::server::context_t {
    public:
        std::weak_ptr<session_t> session;
    };

    using peer_owner_lookup_t =
        std::function<bool(const session::endpoint_t&, const session::endpoint_t&, std::uint32_t&)>;

    // Any thread; one for the process, read at every accepted loopback connection.
    static void set_peer_owner_lookup(peer_owner_lookup_t lookup);
    // Which local users the host trusts: their connections take no admission slot
    // before sign-in, so other users' idle connections cannot shut them out. Any
    // thread; asked on the "ASIO" thread at accept.
    using trusted_owner_t = std::function<bool(std::uint32_t uid)>;
    static void set_trusted_owner(trusted_owner_t trusted);

    session_mng_t(boost::shared_ptr<session_mng_cfg_t> cfg, std::shared_ptr<events::event_mng_t> event_mng);
    ~session_mng_t() override;

    // Any thread.
    void post_close_sess(const session_ptr_t& s);
    void post_open_session(const sess_cfg_ptr_t& cfg, const sess_info_ptr_t& info, const cfg_ptr_t& conn_cfg,
                           const ctx_ptr_t& ctx);
    void post_create_sess(const sess_cfg_ptr_t& cfg, const sess_info_ptr_t& info, const ctx_ptr_t& ctx);
    void post_open_sess(const session_ptr_t& s, const cfg_ptr_t& conn_cfg);
    void post_remove_sess(const session_ptr_t& s);
    void post_send_pkt(const session_ptr_t& s, const pkt_ptr_t& pkt);
    void post_update_sess_cfg(const session_ptr_t& s, const cfg_ptr_t& conn_cfg);
    void post_name_lookup(const address_t& addr);
    void post_signed_in(const session_ptr_t& s);

    // "ASIO" thread.
    void create_sess_handler(const sess_cfg_ptr_t& cfg, const sess_info_ptr_t& info, const cfg_ptr_t& conn_cfg,
                             const ctx_ptr_t& ctx);
    void create_sess_handler(const sess_cfg_ptr_t& cfg, const sess_info_ptr_t& info, const ctx_ptr_t& ctx);
    void open_sess_handler(const session_ptr_t& s, const cfg_ptr_t& conn_cfg);
    virtual void create_sess(const sess_cfg_ptr_t& cfg, const sess_info_ptr_t& info, int type, session_ptr_t& out,
                             const ctx_ptr_t& ctx);
    void set_sess_proto(const session_ptr_t& s);
    void set_sess_state_info(const session_ptr_t& s, int state, const std::shared_ptr<session::state_info_t>& info);
    void set_sess_state(const session_ptr_t& s, int state);
    void set_sess_error(const session_ptr_t& s, int code);
    void set_sess_started(const session_ptr_t& s, const session::endpoint_t& ep);
    bool find_sess_by_cfg(const cfg_ptr_t& conn_cfg, session_ptr_t& out);
    void close_sess(const session_ptr_t& s);
    virtual void remove_sess(const session_ptr_t& s);
    void send_sess_pkt(const session_ptr_t& s, const pkt_ptr_t& pkt);
    void update_sess_cfg(const session_ptr_t& s, const cfg_ptr_t& conn_cfg);
    void close_all_sess();
    void signed_in_handler(const session_ptr_t& s);

    void on_startup() override;
    void on_cleanup() override;
    void on_timer(std::int64_t now) override;
    void create_conn_obj(const cfg_ptr_t& cfg, std::int32_t kind, const trnsp_ptr_t& trnsp, conn_ptr_t& conn) override;
    void on_client_conn_failed(const cfg_ptr_t& cfg, const error_code_t& ec) override;
    void on_server_conn_failed(const cfg_ptr_t& cfg, const error_code_t& ec) override;
    void on_conn_opened(const conn_ptr_t& conn) override;
    libinet::server::admission_key_t admission_key_of(const trnsp_ptr_t& peer, const address_t& addr,
                                                      std::optional<std::uint32_t>& owner) override;
    void on_conn_closed(const conn_ptr_t& conn) override;
    void on_data_received(const conn_ptr_t& conn) override;
    void on_nslookup_done(const address_t& addr, const resolver_t::results_type& results) override;
    void on_nslookup_error(const address_t& addr, const error_code_t& ec) override;
    void on_handshake_done(const conn_ptr_t& conn) override;
    void on_handshake_failed(const conn_ptr_t& conn, const error_code_t& ec) override;

protected:
    // The session a connection serves, or none.
    session_ptr_t session_of(const conn_ptr_t& conn);
    // The record's link to this connection (the record may have moved on to another one).
    std::shared_ptr<session::conn_link_t> link_of(const session_ptr_t& s, const conn_ptr_t& conn);
    bool is_filed(const session_ptr_t& s) const;
    // The owner of an accepted loopback peer, asked before the connection is read.
    static std::optional<std::uint32_t> peer_owner_of(const trnsp_ptr_t& trnsp);

    std::shared_ptr<parser::parser_factory_t> parser_factory;
    std::shared_ptr<events::event_mng_t> event_mng;
    std::shared_ptr<parser::complete_handlers_t> handlers;
    std::map<std::int32_t, session_ptr_t> sessions;
    std::int32_t next_sid = 0;
    libcore::clock::periodic_t tick_timer{60};
};

}  // namespace zorvane::libsess::manager
