/*
 * Starts a monitor process in each active login session of a non-root user once the local listener
 * is up, and ties it to the connection it opens. on_timer() drives this: it collects ended
 * processes, looks for new sessions and drops entries that did not sign in. A launch hands over a
 * random cookie in the environment; auth_by_cookie() matches it and the peer's uid to an entry and
 * stores the client id, by which set_terminal_idle() and remove_client() find the entry. The
 * monitors lock guards the entries, and the find_ methods need it held. Processes asked to end
 * move to a second list with its own lock.
 */
#include <main_mng/sessions_mng/sessions_mng.h>

#include <main_mng/db_handlers/modifiers/db_modifiers.h>
#include <tools/file_names.h>

#include <libcore/log/log_mng.h>
#include <libcore/text.h>
#include <libcore/time/clock.h>
#include <libplatform/folders/folders.h>
#include <libtools/ssl/rand.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace zorvane::service::manager {

constexpr const char* startup_fn = "zorvane::service::manager::sessions_mng_t::startup";

namespace log = libcore::log;
namespace clock = libcore::clock;
namespace logins = libplatform::logins;

namespace {

constexpr const char* check_system_sessions_fn = "zorvane::service::manager::sessions_mng_t::check_system_sessions";
constexpr const char* add_system_session_fn = "zorvane::service::manager::sessions_mng_t::add_system_session";
constexpr const char* remove_stale_monitors_fn = "zorvane::service::manager::sessions_mng_t::remove_stale_monitors";

// Gives "/opt/z" for "/opt/z/mon", "/" for "/mon", and an empty string for a bare "mon".
std::string folder_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Compares all 64 bits whatever the first difference.
bool same_cookie(std::uint64_t a, std::uint64_t b)
{
    // The volatile store and reload make the compiler produce the full XOR before the test against
    // zero.
    volatile std::uint64_t diff = a ^ b;
    return diff == 0;
}

// An empty result means the program's folder is unknown; add_system_session() turns that into a
// logged failure.
std::string default_program_path()
{
    const std::string dir = libplatform::folders::executable_dir();
    if (dir.empty())
        return {};
    return dir + "/" + idlmntr_exe_name;
}

}  // namespace

sessions_mng_t& sessions_mng_t::instance()
{
    static sessions_mng_t mng;
    return mng;
}

// Delegates to the constructor that takes its parts from outside, then adds the database as the
// store for modifiers. An object built through the other constructor gets its links from
// set_links() instead.
sessions_mng_t::sessions_mng_t()
    : sessions_mng_t(logins::make_system_session_source(), logins::make_system_launcher(), default_program_path())
{
    links.value.store_modifier = [](const modifier_t& m) { db::db_modifiers_t::instance().add_modifier(m); };
}

sessions_mng_t::sessions_mng_t(std::shared_ptr<logins::session_source_t> sessions_,
                               std::shared_ptr<logins::launcher_t> launcher_, std::string program_path_)
    : sessions(std::move(sessions_)), launcher(std::move(launcher_)), program_path(std::move(program_path_))
{}

// Replaces the whole set, including the store_modifier the default constructor put in, so the
// caller must fill in each link it still wants.
void sessions_mng_t::set_links(const links_t& l)
{
    std::unique_lock<std::mutex> lock(links);
    links.value = l;
}

bool sessions_mng_t::startup(const std::shared_ptr<complete_handlers_t>& handlers_)
{
    if (!handlers_) {
        log::logger.log_msg(log::ERROR, "%s: no handler set", startup_fn);
        return false;
    }
    handlers = handlers_;
    return true;
}

// Makes a single pass and does not wait: a process still within its grace period stays in the
// ending list.
void sessions_mng_t::cleanup()
{
    // Monitors stay; only those already asked to end are collected once more.
    work_ending();
}

void sessions_mng_t::process() {}

void sessions_mng_t::on_timer()
{
    const std::uint64_t now = clock::mono_ms();
    // Ending and reaping run on each tick, without a timer of their own, because the kill deadline
    // is checked nowhere but in work_ending() and cleanup().
    work_ending();
    reap_exited();
    if (session_timer.due(now))
        check_system_sessions();
    if (stale_timer.due(now))
        remove_stale_monitors();
    if (idle_timer.due(now))
        update_idle_mode();
}

void sessions_mng_t::check_system_sessions()
{
    std::vector<logins::login_session_t> list;
    libplatform::error_t error;
    if (!sessions || !sessions->list_sessions(list, error)) {
        // Logs a lasting failure once. The text and code form the key, so "open" with code 2 gives
        // "open/2"; a repeat is silent, while another code is logged again. Success clears the
        // key.
        const std::string failure = error.what + "/" + std::to_string(error.code);
        if (failure != list_failure)
            log::logger.log_msg(log::ERROR, "%s: %s() failed, error %d", check_system_sessions_fn, error.what.c_str(),
                                error.code);
        list_failure = failure;
        return;
    }
    if (!list_failure.empty())
        log::logger.log_msg(log::HINT, "%s: the login sessions can be read again", check_system_sessions_fn);
    list_failure.clear();
    // Held over the whole loop, launches included, so two checks at once cannot both find a
    // session without an entry and start two monitors. The lock order is monitors, then
    // listener_state.
    std::unique_lock<std::mutex> lock(monitors);
    for (const auto& s : list) {
        // Greeters and lock screens have no user to watch; root is never a target.
        if (s.state != logins::session_state_e::active || s.session_class != "user" || s.user_name.empty() ||
            s.uid == 0)
            continue;
        std::shared_ptr<sess_info_t> found;
        // One entry per session id. A session whose monitor has exited is not given another until
        // the old entry is removed.
        if (find_by_terminal_session(s.id, found))
            continue;
        auto entry = std::make_shared<sess_info_t>();
        // The sign-in limit in remove_stale_monitors() counts from here, before the launch.
        entry->created_ms = clock::mono_ms();
        entry->terminal_session_id = s.id;
        entry->user_name = libcore::str_to_wstr(s.user_name);
        entry->uid = s.uid;
        std::unique_lock<std::mutex> state_lock(listener_state);
        const auto& state = listener_state.value;
        // The monitor needs a port to connect to. Until the listener is listening the new entry is
        // simply dropped, and a later check takes the session up again.
        if (state.type() != 0 && state.state() == libpkt::data::ctrl_listener_info_t_state_t::listening_k) {
            entry->listener_port = static_cast<std::uint16_t>(state.port());
            // Stored after a successful launch and not otherwise, so a failed one is tried again
            // at the next check.
            if (add_system_session(entry, s))
                monitors.push_back(std::move(entry));
        }
    }
}

bool sessions_mng_t::add_system_session(const std::shared_ptr<sess_info_t>& entry,
                                        const logins::login_session_t& session)
{
    std::uint8_t bytes[8];
    // No launch without random bytes: besides the uid, the cookie is what links an incoming
    // connection to this entry.
    if (!libtools::ssl::rand_bytes(bytes, sizeof bytes)) {
        log::logger.log_msg(log::ERROR, "%s: %s() failed, error %d", add_system_session_fn, "rand_bytes", 0);
        return false;
    }
    std::memcpy(&entry->cookie, bytes, sizeof bytes);
    if (program_path.empty()) {
        log::logger.log_msg(log::ERROR, "%s: %s() failed, error %d", add_system_session_fn, "executable_dir", ENOENT);
        return false;
    }

    libplatform::process::start_options_t request;
    request.argv = {program_path, "--port", std::to_string(entry->listener_port)};
    request.switch_user = true;
    // The monitor runs as the session's user, the same uid that auth_by_cookie() later demands of
    // the peer.
    request.user.uid = session.uid;
    request.working_dir = folder_of(program_path);
    // Builds entries of the form name=value. In the signed form used for the cookie,
    // 0xffffffffffffffff becomes "-1", which converts back to the same 64 bits.
    const auto set_env = [&](const std::string& name, const std::string& value) {
        request.env.push_back(name + "=" + value);
    };
    // The cookie in the signed form the monitor reads back; kept off the command line.
    set_env(logins::cookie_env_name, std::to_string(static_cast<std::int64_t>(entry->cookie)));
    // Forked by the service, the monitor is in no login session of its own.
    set_env("XDG_SESSION_ID", session.id);
    if (!session.display.empty())
        set_env("DISPLAY", session.display);
    if (!session.xauthority.empty())
        set_env("XAUTHORITY", session.xauthority);
    if (!session.runtime_dir.empty())
        set_env("XDG_RUNTIME_DIR", session.runtime_dir);
    // A Wayland desktop gives idle time only over the session bus.
    if (!session.wayland_display.empty())
        set_env("WAYLAND_DISPLAY", session.wayland_display);
    // Without a known bus address the usual socket in the runtime folder is used: "/run/user/1000"
    // gives "unix:path=/run/user/1000/bus".
    if (!session.session_bus.empty())
        set_env("DBUS_SESSION_BUS_ADDRESS", session.session_bus);
    else if (!session.runtime_dir.empty())
        set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + session.runtime_dir + "/bus");
    // A service run under a prefix has its state file, and so its certificate, there.
    if (const char* root = getenv("ZORVANE_ROOT"); root && *root)
        set_env("ZORVANE_ROOT", root);

    logins::launch_error_t error;
    // A null launcher takes the same path as a failed launch.
    auto started = launcher ? launcher->launch(request, error) : nullptr;
    if (!started) {
        log::logger.log_msg(log::ERROR, "%s: %s() failed, error %d", add_system_session_fn, error.what.c_str(),
                            error.code);
        return false;
    }
    entry->process = std::move(started);
    log::logger.log_msg(log::EVENT, "Process started: session_id = '%s', user = '%s', path = '%s'",
                        entry->terminal_session_id.c_str(), session.user_name.c_str(), program_path.c_str());
    return true;
}

void sessions_mng_t::remove_stale_monitors()
{
    const std::uint64_t now = clock::mono_ms();
    std::unique_lock<std::mutex> lock(monitors);
    for (auto it = monitors.begin(); it != monitors.end();) {
        sess_info_t& e = **it;
        // now is read before the lock, so another thread may have added an entry since. With now
        // 1000 and created_ms 1005 the unsigned difference would wrap to a huge age; the
        // comparison before it prevents that.
        if (!e.connected && now > e.created_ms && now - e.created_ms > sign_in_limit_ms) {
            log::logger.log_msg(log::HINT, "%s: no sign-in from the monitor of session '%s', ending it",
                                remove_stale_monitors_fn, e.terminal_session_id.c_str());
            // The process is moved out before the erase destroys the entry. If the session is
            // still active, the next check starts a new monitor for it.
            end_process(std::move(e.process));
            it = monitors.erase(it);
        } else {
            ++it;
        }
    }
}

// Marking the entry connected uses up its cookie. A wrong uid changes nothing, so the real monitor
// can still sign in with the same cookie.
bool sessions_mng_t::auth_by_cookie(std::uint64_t cookie, std::int32_t client_sid, std::uint32_t peer_uid)
{
    std::unique_lock<std::mutex> lock(monitors);
    std::shared_ptr<sess_info_t> entry;
    if (!find_by_cookie(cookie, entry) || entry->uid != peer_uid)
        return false;
    entry->connected = true;
    entry->client_sid = client_sid;
    return true;
}

bool sessions_mng_t::auth_by_cookie(std::uint32_t cookie_low, std::uint32_t cookie_high, std::int32_t client_sid,
                                    std::uint32_t peer_uid)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 0x0000000100000002.
    return auth_by_cookie((std::uint64_t(cookie_high) << 32) | cookie_low, client_sid, peer_uid);
}

// True means that a signed-in monitor reported idle; an unknown client and a report of activity
// both give false.
bool sessions_mng_t::set_terminal_idle(std::int32_t client_sid, bool idle)
{
    std::unique_lock<std::mutex> lock(monitors);
    std::shared_ptr<sess_info_t> entry;
    if (!find_by_client(client_sid, entry))
        return false;
    entry->terminal_idle = idle;
    return idle;
}

void sessions_mng_t::remove_client(std::int32_t client_sid)
{
    std::unique_lock<std::mutex> lock(monitors);
    // Entries that have not signed in are passed over, as their client_sid has not been set by a
    // sign-in yet.
    const auto it = std::find_if(monitors.begin(), monitors.end(),
                                 [&](const auto& e) { return e->connected && e->client_sid == client_sid; });
    if (it == monitors.end())
        return;
    // Its connection is gone: a monitor that lingers would only hold a stale cookie.
    end_process(std::move((*it)->process));
    monitors.erase(it);
}

void sessions_mng_t::on_service_state(const libpkt::data::ctrl_service_state_t& state)
{
    // A state without listener data keeps the last known one. The inner block frees listener_state
    // before check_system_sessions(), which locks the same non-recursive mutex itself.
    if (state.has_local_listener()) {
        std::unique_lock<std::mutex> lock(listener_state);
        listener_state.value = state.local_listener();
    }
    check_system_sessions();
}

// Leaves out untouched when nothing matches, as the other two lookups do.
bool sessions_mng_t::find_by_terminal_session(const std::string& id, std::shared_ptr<sess_info_t>& out)
{
    for (const auto& e : monitors)
        if (e->terminal_session_id == id) {
            out = e;
            return true;
        }
    return false;
}

bool sessions_mng_t::find_by_client(std::int32_t client_sid, std::shared_ptr<sess_info_t>& out)
{
    for (const auto& e : monitors)
        if (e->connected && e->client_sid == client_sid) {
            out = e;
            return true;
        }
    return false;
}

bool sessions_mng_t::find_by_cookie(std::uint64_t cookie, std::shared_ptr<sess_info_t>& out)
{
    // A cookie is good for one sign-in: a signed-in entry's cookie matches nothing.
    for (const auto& e : monitors)
        if (same_cookie(e->cookie, cookie) && !e->connected) {
            out = e;
            return true;
        }
    return false;
}

std::size_t sessions_mng_t::ending_count()
{
    std::unique_lock<std::mutex> lock(ending);
    return ending.size();
}

// Called with the monitors lock held, so ending is always locked second; code holding ending must
// not take monitors.
void sessions_mng_t::end_process(std::unique_ptr<logins::process_t> process)
{
    // A process that has already exited is collected here and needs no place in the ending list.
    if (!process || process->reap())
        return;
    process->terminate();
    ending_t item;
    item.process = std::move(process);
    // Starts the grace period; work_ending() kills on its first pass at or after this time.
    item.kill_at_ms = clock::mono_ms() + end_grace_ms;
    std::unique_lock<std::mutex> lock(ending);
    ending.push_back(std::move(item));
}

void sessions_mng_t::work_ending()
{
    const std::uint64_t now = clock::mono_ms();
    std::unique_lock<std::mutex> lock(ending);
    for (auto it = ending.begin(); it != ending.end();) {
        // Reaping comes first, so a process that left in time is not killed. A killed one stays
        // listed until a later pass collects it, and the killed flag keeps the kill to one.
        if (it->process->reap()) {
            it = ending.erase(it);
            continue;
        }
        // It did not go when asked: it goes now.
        if (!it->killed && now >= it->kill_at_ms) {
            it->process->kill();
            it->killed = true;
        }
        ++it;
    }
}

void sessions_mng_t::reap_exited()
{
    // A monitor that ended by itself is collected at once; its entry follows the
    // usual rules (sign-in limit, end of its connection).
    std::unique_lock<std::mutex> lock(monitors);
    // The process object stays in its entry after the reap, so end_process() can still be given it
    // later.
    for (const auto& e : monitors)
        if (e->process)
            e->process->reap();
}

}  // namespace zorvane::service::manager
