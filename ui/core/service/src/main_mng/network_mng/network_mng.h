#pragma once
// The service's end of every client and idle-monitor session: the session
// registries, the settings in force with the sign-in attempts, and the queue of
// finished reverse look-ups.
#include "addr_order.h"

#include <libcore/common/cont/lockable_cont.h>
#include <libcore/common/cont/lockable_var.h>
#include <libpkt/proto/common/common.pb.h>
#include <libplatform/peer/peer.h>
#include <libsess/events/addr_hostnames.h>
#include <libsess/session.h>
#include <libsess/session/sess.h>

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zorvane::service::manager {

class network_mng_t {
public:
    class complete_handlers_t {
    public:
        virtual ~complete_handlers_t() = default;
        std::function<void(const libpkt::data::ctrl_service_state_t&)> on_service_state;
        std::function<void(const libpkt::data::ctrl_remote_client_action_t&)> on_remote_client_action;
    };

    class sess_handle_t {
    public:
        virtual ~sess_handle_t() = default;
        sess_handle_t();

        bool signed_in = false;
        bool password_required = false;
        std::uint64_t created_ms = 0;
        std::shared_ptr<libsess::session_t> session;
    };

    // Context of a console or idle-monitor session. Weak: the registry owns the
    // handle and the handle owns the session, which owns this context.
    class cli_sess_ctx_t : public libsess::session::sess_ctx_t {
    public:
        std::weak_ptr<sess_handle_t> handle;
    };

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

        // Outcome of admitting a client: 1 admitted, 150 not accepted, 151 blocked.
        struct admission_t {
            int error = 1;
            bool password_required = false;
        };

        libpkt::data::ctrl_service_config_t config;
        // Local users in this group (and root) sign in without a password.
        std::string trusted_group = "zorvane";
        std::set<boost::asio::ip::address, addr_less_t> allowed_remote_addrs;
        std::map<boost::asio::ip::address, addr_attempt_t, addr_less_t> addr_attempts;

        void rebuild_allowed_addrs();
        bool is_addr_allowed(const boost::asio::ip::address& addr) const;
        bool is_addr_blocked(const boost::asio::ip::address& addr, std::uint64_t now) const;
        // True when the password matches the stored verifier; a success forgets the
        // address's failures, a failure is counted and the fifth one blocks it.
        bool check_password(const std::string& password, const boost::asio::ip::address& addr, std::uint64_t now);
        // A loopback peer whose socket belongs to root or to a member of
        // trusted_group is admitted without a password; every other client, local
        // or remote, passes the remote-access rules and needs the password.
        admission_t admit(const libsess::session::endpoint_t& remote, const libsess::session::endpoint_t& local,
                          bool local_dist, libplatform::peer::peer_lookup_t& peers, std::uint64_t now) const;
        // Erases the records whose block has ended and those that aged out.
        void purge_attempts(std::uint64_t now);

    private:
        void record_failure(const boost::asio::ip::address& addr, std::uint64_t now);
        void make_room(std::uint64_t now);
    };

    using session_map_t = libcore::common::cont::lockable_cont_t<std::map<std::uint32_t, std::shared_ptr<sess_handle_t>>>;
    using lookup_queue_t = libcore::common::cont::lockable_cont_t<std::vector<libsess::addr_hostnames_t>>;

    // Where finished look-ups and the session layer's stop go; the service wires
    // the host-name manager and libsess, tests put recorders here.
    class links_t {
    public:
        virtual ~links_t() = default;
        std::function<void(std::vector<libsess::addr_hostnames_t>&&)> post_addr_hostnames;
        std::function<void()> stop_session_layer;
    };

    static network_mng_t& instance();

    network_mng_t();
    virtual ~network_mng_t() = default;
    network_mng_t(const network_mng_t&) = delete;
    network_mng_t& operator=(const network_mng_t&) = delete;

    void set_links(const links_t& l) { links = l; }

    // Stop hook: empties the listener, console and idle-monitor registries, in
    // that order, then stops the session layer.
    void cleanup();
    // WORKER's step every 250 ms: look-up results at most once a second, expired
    // attempt records once a minute; both at the first step.
    void on_timer();
    void on_lookup_result(const libsess::addr_hostnames_t& result);
    void flush_addr_hostnames();

    session_map_t cli_sessions;
    session_map_t idl_sessions;
    session_map_t srv_sessions;
    lookup_queue_t addr_hostnames_queue;
    std::uint64_t next_flush_ms = 0;
    std::uint64_t next_purge_ms = 0;
    std::shared_ptr<complete_handlers_t> callbacks;
    libcore::common::cont::lockable_var_t<settings_t> settings;
    std::int32_t remote_client_count = 0;

private:
    links_t links;
};

}  // namespace zorvane::service::manager
