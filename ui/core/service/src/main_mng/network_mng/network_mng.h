#pragma once
// The service's end of every client and idle-monitor session: the two
// listeners, the packet gate and the request handlers, the replies and the pushed
// updates, the settings in force with the sign-in attempts, and the queue of
// finished reverse look-ups. Admission and sign-in (sign_in_t) and the session
// registries (session_registry_t) are members of their own.
#include "addr_order.h"
#include "providers.h"
#include "session_registry.h"
#include "sign_in.h"

#include <libcore/common/cont/lockable_cont.h>
#include <libcore/common/cont/lockable_var.h>
#include <libcore/time/periodic.h>
#include <libinet/server/ssl/ssl_conn_cfg.h>
#include <libpkt/proto/common/common.pb.h>
#include <libpkt/proto/network/network.pb.h>
#include <libpkt/types/pkt_type.h>
#include <libplatform/peer/peer.h>
#include <libsess/events/addr_hostnames.h>
#include <libsess/session.h>
#include <libsess/session/sess.h>
#include <libtools/ssl/scram.h>

#include <boost/asio/ip/address.hpp>
#include <boost/shared_ptr.hpp>
#include <google/protobuf/message_lite.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorvane::service::manager {

// Where the service's certificate is published for local clients to verify
// the service against: beside the state file, world-readable.
std::string published_cert_path();

class network_mng_t {
public:
    using session_ptr_t = std::shared_ptr<libsess::session_t>;
    using message_ptr_t = std::shared_ptr<google::protobuf::MessageLite>;
    using state_info_ptr_t = std::shared_ptr<libsess::session::state_info_t>;
    using pkt_type_e = libpkt::types::pkt_type_e;
    using listener_cfg_t = libinet::server::ssl::ssl_srv_conn_cfg_t;

    // Session kinds: the peer's declared service type.
    static constexpr int console_kind = session_registry_t::console_kind;
    static constexpr int idlmntr_kind = session_registry_t::idlmntr_kind;

    // A console that has not signed in this long after its arrival is refused.
    static constexpr std::uint64_t sign_in_timeout_ms = 60000;
    // Largest reply of stored rows, of every resolution.
    static constexpr std::size_t reply_rows = 1000;
    // A wrong password (or one tried from a blocked address) is answered this
    // much later, so guesses cannot follow each other at the speed of the link.
    static constexpr std::uint64_t failure_delay_ms = 1000;
    // Listen queue of both listeners.
    static constexpr std::uint32_t listen_backlog = 128;

    class complete_handlers_t {
    public:
        virtual ~complete_handlers_t() = default;
        std::function<void(const libpkt::data::ctrl_service_state_t&)> on_service_state;
        std::function<void(const libpkt::data::ctrl_remote_client_action_t&)> on_remote_client_action;
    };

    using sess_handle_t = manager::sess_handle_t;
    using cli_sess_ctx_t = manager::cli_sess_ctx_t;

    class srv_sess_ctx_t : public libsess::session::sess_ctx_t {
    public:
        libpkt::data::ctrl_listener_info_t_state_t state;
    };

    class settings_t {
    public:
        class addr_attempt_t {
        public:
            virtual ~addr_attempt_t() = default;
            std::int32_t failed_attempts = 0;
            std::uint64_t blocked_until_ms = 0;  // 0: not blocked
            std::uint64_t last_failed_ms = 0;    // for ageing out records that never blocked
        };

        virtual ~settings_t() = default;

        static constexpr std::int32_t max_failed_attempts = 5;
        static constexpr std::uint64_t block_ms = 1800000;
        // A record that never reached a block is forgotten this long after its last failure.
        static constexpr std::uint64_t attempt_ttl_ms = 1800000;
        // Bound on the records kept, whatever number of addresses tries.
        static constexpr std::size_t max_attempt_records = 4096;
        // Over all addresses: this many failures pass, each one more doubles a wait
        // (from 1 s up to the maximum) in which no password is checked; a quiet spell
        // or a success starts again.
        static constexpr std::uint32_t global_free_failures = 10;
        static constexpr std::uint64_t global_backoff_max_ms = 300000;
        static constexpr std::uint64_t global_quiet_ms = 600000;

        // Failures over every address, on the monotonic clock.
        struct global_attempts_t {
            std::uint32_t failures = 0;
            std::uint64_t last_failure_mono = 0;
            std::uint64_t backoff_until_mono = 0;  // 0: none
        };

        // Outcome of admitting a client: 1 admitted, 150 not accepted, 151 blocked.
        struct admission_t {
            int error = 1;
            bool password_required = false;
        };

        libpkt::data::ctrl_service_config_t config;
        // Local users in this group (and root) sign in without a password; taken
        // from the configuration record when it names one.
        std::string trusted_group = "zorvane";
        // Lower-case hex SHA-256 of the service's certificate.
        std::string cert_sha256;
        std::string decoy_salt;
        libtools::ssl::scram::credential_t decoy_scram;
        std::set<boost::asio::ip::address, addr_less_t> allowed_remote_addrs;
        // Keyed by attempt_key: failures count per address, per 127/8 and per IPv6 /64.
        std::map<boost::asio::ip::address, addr_attempt_t, addr_less_t> addr_attempts;
        global_attempts_t global;

        // The record an address's failures count in: an IPv4 address itself, 127.0.0.0
        // for all of 127/8, the /64 of an IPv6 address (v4-mapped ones as IPv4).
        static boost::asio::ip::address attempt_key(const boost::asio::ip::address& addr);
        static std::string attempt_key_text(const boost::asio::ip::address& key);

        // Also takes the trusted group from the configuration.
        void rebuild_allowed_addrs();
        bool is_addr_allowed(const boost::asio::ip::address& addr) const;
        bool is_addr_blocked(const boost::asio::ip::address& addr, std::uint64_t now) const;
        // Too many failures over all addresses lately: no password is checked now.
        bool is_backing_off() const;
        // True when `proof` answers `nonce` for the stored verifier and this service's
        // certificate (libtools/ssl/sign_in.h); a success forgets the failures of the
        // address's record, a failure is counted and the fifth one blocks the record.
        bool check_password(const std::string& proof, const std::string& nonce, const boost::asio::ip::address& addr,
                            std::uint64_t now);
        // The salt an invite carries: the verifier's, or while no password is set a
        // random one kept for the run, so the invite tells nothing either way.
        std::string invite_salt();
        // The password is kept in the earlier form (an HMAC-SHA1 verifier): only then
        // is the earlier challenge offered and answered.
        bool has_legacy_verifier() const;
        // The SCRAM credential in force; while no password is set, a decoy of random
        // keys kept for the run (no proof fits it, and the challenge looks the same).
        libtools::ssl::scram::credential_t scram_credential();
        // Checks a SCRAM reply for the challenge made with `server_nonce` against the
        // credential in force; counted like check_password. On success `server_final`
        // holds the service's proof.
        bool check_scram(const std::string& client_first, const std::string& client_final,
                         const std::string& server_nonce, const boost::asio::ip::address& addr, std::uint64_t now,
                         std::string& server_final);
        // A loopback peer whose socket belonged at accept to root or to a member of
        // trusted_group (`owner`, empty when not known) is admitted without a
        // password; every other client, local or remote, passes the remote-access
        // rules and needs the password.
        admission_t admit(const libsess::session::endpoint_t& remote, bool local_dist,
                          std::optional<std::uint32_t> owner, libplatform::peer::peer_lookup_t& peers,
                          std::uint64_t now) const;
        // Root, or a member of trusted_group.
        bool is_trusted(std::uint32_t uid, libplatform::peer::peer_lookup_t& peers) const;
        // The main listener is open only while remote access is on and its own
        // status setting is on: a default install listens on loopback alone.
        static bool main_listener_wanted(const libpkt::data::ctrl_service_config_t& config);
        // The remote-access rules alone, for a session already signed in: 1 while it
        // still qualifies, else the code it is closed with.
        int still_qualifies(const boost::asio::ip::address& addr) const;
        // Erases the records whose block has ended and those that aged out.
        void purge_attempts(std::uint64_t now);

    private:
        void record_failure(const boost::asio::ip::address& addr, std::uint64_t now);
        void record_global_failure();
        void make_room(std::uint64_t now);
    };

    using session_map_t = session_registry_t::session_map_t;
    using lookup_queue_t = libcore::common::cont::lockable_cont_t<std::vector<libsess::addr_hostnames_t>>;

    // The session layer and the host-name manager as this manager reaches them.
    // start() fills the empty session-layer members with libsess's functions;
    // tests put recorders here.
    class links_t {
    public:
        virtual ~links_t() = default;
        std::function<void(std::vector<libsess::addr_hostnames_t>&&)> post_addr_hostnames;
        std::function<void()> stop_session_layer;
        std::function<void(const session_ptr_t&, const message_ptr_t&, pkt_type_e)> send_message;
        std::function<void(const session_ptr_t&, libpkt::data::error_type_t&)> deny_client;
        std::function<void(const session_ptr_t&)> close_session;
        std::function<void(const session_ptr_t&)> remove_session;
        std::function<void(const boost::asio::ip::address&)> request_name_lookup;
        std::function<void(const session_ptr_t&)> set_signed_in;
    };

    static network_mng_t& instance();

    network_mng_t();
    virtual ~network_mng_t() = default;
    network_mng_t(const network_mng_t&) = delete;
    network_mng_t& operator=(const network_mng_t&) = delete;

    // Set before start.
    void set_links(const links_t& l);
    void set_providers(const providers_t& p) { providers = p; }
    // Who owns a loopback peer's socket (asked by the session layer at accept) and
    // who is in the trusted group; the platform's look-up when none is set.
    void set_peer_lookup(std::unique_ptr<libplatform::peer::peer_lookup_t> p) { peers = std::move(p); }

    // --- lifecycle and listeners ---------------------------------------------
    // Starts the session layer, makes the service's TLS identity when missing,
    // reads the service configuration and opens both listeners. False when
    // any of these fails.
    bool start(const std::shared_ptr<complete_handlers_t>& handlers);
    // Stop hook: empties the listener, console and idle-monitor registries, in
    // that order, then stops the session layer.
    void cleanup();
    // WORKER's step every 250 ms: look-up results at most once a second, expired
    // attempt records once a minute (both at the first step), consoles that did
    // not sign in in time, refusals whose delay has run out.
    void on_timer();
    // A changed service configuration: reopens the main listener when its
    // settings changed, closes remote sessions that no longer qualify.
    void on_service_config(const libpkt::data::ctrl_service_config_t& config);
    void request_name_lookup(const boost::asio::ip::address& addr);
    void on_lookup_result(const libsess::addr_hostnames_t& result);
    void flush_addr_hostnames();

    void on_session_created(const session_ptr_t& session);
    void on_session_removed(const session_ptr_t& session);
    void on_session_state(const session_ptr_t& session, libsess::session::sess_state_e state,
                          const state_info_ptr_t& info);
    void on_listener_started(const session_ptr_t& session, const state_info_ptr_t& info);
    void on_listener_failed(const session_ptr_t& session, const state_info_ptr_t& info);
    void open_listener(const boost::shared_ptr<listener_cfg_t>& cfg, const std::shared_ptr<srv_sess_ctx_t>& ctx);
    void post_listener_state(const libpkt::data::ctrl_listener_info_t_state_t& state);
    // The connection configuration of a listener, from its settings record; the caller holds the settings lock.
    boost::shared_ptr<listener_cfg_t> make_listener_cfg(const libpkt::data::ctrl_listener_info_t_config_t& cfg,
                                                        const char* name) const;

    // The service's key (0600) and certificate in the data folder, the
    // certificate also published world-readable beside the state file.
    const std::string& key_path() const { return key_path_; }
    const std::string& cert_path() const { return cert_path_; }

    // --- packet gate and handlers ----------------------------------------------
    // The gate, then the handler of the type from one table; a type without one is ignored.
    void on_packet(const session_ptr_t& session, const message_ptr_t& message, pkt_type_e type);
    bool is_packet_allowed(const session_ptr_t& session, pkt_type_e type);
    static bool has_handler(pkt_type_e type);

    // --- delivery -------------------------------------------------------------
    void send_to_session(const session_ptr_t& session, int kind, pkt_type_e type, const message_ptr_t& message);
    void send_to_sessions(int kind, pkt_type_e type, const message_ptr_t& message);
    // Whether a signed-in session of `kind` would receive a send_to_sessions now.
    bool any_signed_in(int kind);
    void send_to_others(int kind, pkt_type_e type, const message_ptr_t& message, const session_ptr_t& origin);

    // --- update senders (the service core calls them) ------------------------
    void send_app_list_update(const std::vector<libpkt::data::application_action_t>& actions);
    void send_traffic_data_update(std::uint32_t resolution, std::int64_t timestamp, const std::string& block,
                                  std::uint64_t seq = 0);
    // The live traffic record a console signed in at: it is sent the later ones.
    std::uint64_t live_traffic_after(const session_ptr_t& session) const;
    void send_traffic_data_update(std::uint32_t resolution, std::int64_t timestamp,
                                  const std::vector<std::uint8_t>& block, std::uint64_t seq = 0);
    void send_hostname_data_update(libpkt::data::hostname_data_t& data);
    void send_flow_list_update(const std::vector<libpkt::data::flow_action_t>& actions);
    void send_alerts_data_update(std::vector<libpkt::data::alert_data_action_t>& actions);
    void send_traffic_modifiers_update(const libpkt::data::traffic_modifier_t& modifier);
    void send_service_state_update(const libpkt::data::ctrl_service_state_t& state);
    void send_filter_info_update(const std::vector<libpkt::data::filter_action_t>& actions);
    void send_filter_rules_list_update(const std::vector<libpkt::data::filter_rule_action_t>& actions);
    void send_blocked_flow_list_update(std::vector<libpkt::data::blocked_flow_action_t>& actions);
    void send_network_info_update(const std::vector<libpkt::data::network_interface_action_t>& interfaces,
                                  const std::vector<libpkt::data::network_node_action_t>& nodes);
    void send_idlmntr_settings_update(const libpkt::data::ctrl_service_config_t& config);

    // --- completions ----------------------------------------------------------
    void send_app_list_reply(const session_ptr_t& s, std::uint32_t value,
                             std::vector<libpkt::data::application_info_t>& apps);
    void send_app_list_modify_reply(const session_ptr_t& s, std::uint32_t value,
                                    std::vector<libpkt::data::application_action_t>& applied,
                                    std::vector<libpkt::data::application_action_t>& failed);
    void send_traffic_data_reply(const session_ptr_t& s, std::uint32_t resolution, std::vector<traffic_row_t>& rows);
    void send_hostname_data_reply(const session_ptr_t& s, std::uint32_t value,
                                  std::vector<libpkt::data::hostname_data_t>& hosts);
    void send_flow_list_reply(const session_ptr_t& s, std::uint32_t value,
                              const std::vector<libpkt::data::flow_info_t>& flows);
    void send_alerts_data_reply(const session_ptr_t& s, std::uint32_t value,
                                std::vector<libpkt::data::alert_data_t>& alerts);
    void send_alerts_data_modify_reply(const session_ptr_t& s, std::uint32_t value,
                                       std::vector<libpkt::data::alert_data_action_t>& applied,
                                       std::vector<libpkt::data::alert_data_action_t>& failed);
    void send_alert_handlers_reply(const session_ptr_t& s, std::uint32_t value,
                                   std::vector<libpkt::data::alert_handler_info_t>& handlers);
    void send_alert_handlers_modify_reply(const session_ptr_t& s, std::uint32_t value,
                                          std::vector<libpkt::data::alert_handler_action_t>& applied,
                                          std::vector<libpkt::data::alert_handler_action_t>& failed);
    void send_traffic_modifiers_reply(const session_ptr_t& s, std::uint32_t value,
                                      std::vector<libpkt::data::traffic_modifier_t>& modifiers);
    void send_service_settings_reply(const session_ptr_t& s, std::uint32_t value,
                                     libpkt::data::ctrl_service_settings_t& current,
                                     libpkt::data::ctrl_service_settings_t& builtin);
    void send_service_settings_modify_reply(const session_ptr_t& s, std::uint32_t value,
                                            libpkt::data::ctrl_service_settings_t& applied,
                                            libpkt::data::ctrl_service_settings_t& failed);
    void send_filter_info_reply(const session_ptr_t& s, std::uint32_t value, libpkt::data::filter_info_t& info);
    void send_filter_info_modify_reply(const session_ptr_t& s, std::uint32_t value,
                                       std::vector<libpkt::data::filter_action_t>& applied,
                                       std::vector<libpkt::data::filter_action_t>& failed);
    void send_filter_rules_list_reply(const session_ptr_t& s, std::uint32_t value,
                                      std::vector<libpkt::data::filter_rule_t>& rules);
    void send_filter_rules_list_modify_reply(const session_ptr_t& s, std::uint32_t value,
                                             std::vector<libpkt::data::filter_rule_action_t>& applied,
                                             std::vector<libpkt::data::filter_rule_action_t>& failed);
    void send_network_info_reply(const session_ptr_t& s, std::uint32_t value,
                                 std::vector<libpkt::data::network_interface_info_t>& interfaces,
                                 std::vector<libpkt::data::network_node_info_t>& nodes);
    void send_proto_info_update(const session_ptr_t& s, std::vector<libpkt::data::protocol_t>& protocols);

    // --- pushes tied to sign-in -----------------------------------------------
    void request_proto_info(const session_ptr_t& session);
    void send_service_state_to_session(const session_ptr_t& session);
    void on_remote_client_left(const session_ptr_t& session, const std::shared_ptr<sess_handle_t>& handle);
    void post_remote_client_action(const session_ptr_t& session, int kind);

    session_registry_t registry;
    sign_in_t sign_in{*this};
    lookup_queue_t addr_hostnames_queue;
    libcore::clock::periodic_t flush_timer{1000};
    libcore::clock::periodic_t purge_timer{60000};
    std::shared_ptr<complete_handlers_t> callbacks;
    libcore::common::cont::lockable_var_t<settings_t> settings;
    // Changed on the session layer's event thread, and on WORKER when a settings
    // change closes a signed-in remote session.
    std::atomic<std::int32_t> remote_client_count{0};

private:
    // The handlers of the request types, one per type (packets.cpp).
    friend struct request_handlers_t;
    // Admission and sign-in reach the links, the providers and the peer look-up.
    friend class sign_in_t;

    bool make_identity();
    void remote_client_joined(const session_ptr_t& session);
    void publish_remote_count(const session_ptr_t& session, int kind, std::int32_t count);
    void open_main_listener();
    void close_main_listener();
    // Orders a console's sign-in against the live traffic sends: the record it signs
    // in at is the last one it was not sent.
    mutable std::mutex live_traffic;

    links_t links;
    providers_t providers;
    std::unique_ptr<libplatform::peer::peer_lookup_t> peers;
    std::string key_path_;
    std::string cert_path_;
};

}  // namespace zorvane::service::manager
