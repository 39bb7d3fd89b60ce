#pragma once
// One idle monitor in every active user session, started as that session's user:
// the monitors' list and their sign-in cookies, the system-wide idle mode derived
// from their reports, and the incognito periods clients open and close.
#include <libcore/common/cont/lockable_cont.h>
#include <libcore/common/cont/lockable_var.h>
#include <libcore/time/periodic.h>
#include <libpkt/proto/common/common.pb.h>
#include <libplatform/logins/logins.h>

#include <mutex>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::service::manager {

class sessions_mng_t {
public:
    using modifier_t = libpkt::data::traffic_modifier_t;

    class complete_handlers_t {
    public:
        virtual ~complete_handlers_t() = default;
        std::function<void(const modifier_t&)> idle_modifier;
        std::function<void(const modifier_t&)> pause_modifier;
    };

    class sess_info_t {
    public:
        virtual ~sess_info_t() = default;

        std::uint16_t listener_port = 0;
        std::uint64_t cookie = 0;
        std::uint64_t created_ms = 0;  // monotonic
        std::int32_t client_sid = -1;
        bool connected = false;
        bool terminal_idle = false;
        std::u16string user_name;
        std::string terminal_session_id;
        std::uint32_t uid = 0;
        std::unique_ptr<libplatform::logins::process_t> process;
    };

    // Where modifiers are stored and idle-monitor settings are pushed; the
    // service wires the modifier storage and the network manager, tests recorders.
    class links_t {
    public:
        virtual ~links_t() = default;
        std::function<void(const modifier_t&)> store_modifier;
        std::function<void(const libpkt::data::ctrl_service_config_t&)> send_idlmntr_settings_update;
    };

    using monitor_list_t = libcore::common::cont::lockable_cont_t<std::vector<std::shared_ptr<sess_info_t>>>;

    static constexpr std::uint64_t session_check_ms = 60'000;
    static constexpr std::uint64_t stale_check_ms = 5'000;
    static constexpr std::uint64_t idle_check_ms = 1'000;
    static constexpr std::uint64_t sign_in_limit_ms = 59'999;
    // A monitor asked to end gets this long before it is killed.
    static constexpr std::uint64_t end_grace_ms = 5'000;

    static sessions_mng_t& instance();

    // logind, the system launcher and the idle monitor beside the running program.
    sessions_mng_t();
    sessions_mng_t(std::shared_ptr<libplatform::logins::session_source_t> sessions,
                   std::shared_ptr<libplatform::logins::launcher_t> launcher, std::string program_path);
    virtual ~sessions_mng_t() = default;
    sessions_mng_t(const sessions_mng_t&) = delete;
    sessions_mng_t& operator=(const sessions_mng_t&) = delete;

    void set_links(const links_t& l);

    bool startup(const std::shared_ptr<complete_handlers_t>& handlers);
    // Monitors keep running until their connection ends.
    void cleanup();
    void on_timer();
    void process();

    void on_service_state(const libpkt::data::ctrl_service_state_t& state);
    void on_service_config(const libpkt::data::ctrl_service_config_t& config);

    // True when a monitor was started with this cookie for the user `peer_uid`
    // (the owner of the connection it comes over) and has not signed in yet; it
    // is then bound to `client_sid`. A cookie signs in once; another user's try
    // spends nothing.
    bool auth_by_cookie(std::uint64_t cookie, std::int32_t client_sid, std::uint32_t peer_uid);
    bool auth_by_cookie(std::uint32_t cookie_low, std::uint32_t cookie_high, std::int32_t client_sid,
                        std::uint32_t peer_uid);
    // The idle flag when the client's monitor was found, else false.
    bool set_terminal_idle(std::int32_t client_sid, bool idle);
    // The monitor's connection has ended: the entry goes and its process is ended.
    void remove_client(std::int32_t client_sid);
    // A client's incognito command (type 2). `announcement` gets the period opened
    // or closed (empty when nothing changed); `echo` a copy of a type-2 command.
    void process_modifier(const modifier_t& request, modifier_t& announcement, modifier_t& echo);

    void check_system_sessions();
    bool add_system_session(const std::shared_ptr<sess_info_t>& entry,
                            const libplatform::logins::login_session_t& session);
    void remove_stale_monitors();
    void update_idle_mode();

    bool find_by_terminal_session(const std::string& id, std::shared_ptr<sess_info_t>& out);
    bool find_by_client(std::int32_t client_sid, std::shared_ptr<sess_info_t>& out);
    bool find_by_cookie(std::uint64_t cookie, std::shared_ptr<sess_info_t>& out);

    // Monitors asked to end and not yet reaped.
    std::size_t ending_count();
    bool idle_mode_on();
    bool incognito_on();

    monitor_list_t monitors;

private:
    struct ending_t {
        std::unique_ptr<libplatform::logins::process_t> process;
        std::uint64_t kill_at_ms = 0;
        bool killed = false;
    };

    void end_process(std::unique_ptr<libplatform::logins::process_t> process);
    void work_ending();
    void reap_exited();
    void store_and_announce(const modifier_t& modifier, const std::function<void(const modifier_t&)>& slot);

    std::shared_ptr<libplatform::logins::session_source_t> sessions;
    std::shared_ptr<libplatform::logins::launcher_t> launcher;
    std::string program_path;

    std::mutex modifier_lock;
    bool idle_mode = false;
    std::int64_t idle_since = 0;
    bool incognito_active = false;
    std::int64_t incognito_since = 0;

    libcore::clock::periodic_t session_timer{session_check_ms};
    // The failure of the last session check, logged when it began (a machine without a
    // system bus would log it at every check): empty while the checks succeed.
    std::string list_failure;
    libcore::clock::periodic_t stale_timer{stale_check_ms};
    libcore::clock::periodic_t idle_timer{idle_check_ms};

    std::shared_ptr<complete_handlers_t> handlers;
    libcore::common::cont::lockable_var_t<links_t> links;
    libcore::common::cont::lockable_var_t<libpkt::data::ctrl_listener_info_t_state_t> listener_state;
    libcore::common::cont::lockable_var_t<libpkt::data::ctrl_service_config_t> service_config;
    libcore::common::cont::lockable_cont_t<std::vector<ending_t>> ending;
};

}  // namespace zorvane::service::manager
