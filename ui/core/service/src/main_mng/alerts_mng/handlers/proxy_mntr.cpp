/*
 * Compares the proxy settings read from the system with the last ones known and raises an alert
 * when they differ. A timer pass takes finished reads from the reader, sends them through the
 * machine or user check, and asks for the next read at its own interval. The checks deal with
 * failed reads and convert the text; the update methods compare, alert and store the new baseline.
 * load_cache() has to run before the first pass for changes made during a stop to be noticed, and
 * save_cache() writes the baselines back when they have changed.
 */
#include <main_mng/alerts_mng/handlers/proxy_mntr.h>
#include <main_mng/alerts_mng/handlers/monitor_settings.h>

#include <libcore/log/log_mng.h>
#include <libcore/text.h>
#include <libpkt/parse_peer.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>

namespace zorvane::service::manager::alerts::handlers {

namespace {

constexpr const char* check_default_proxy_fn =
    "zorvane::service::manager::alerts::handlers::proxy_mntr_t::check_default_proxy";
constexpr const char* check_users_proxy_fn =
    "zorvane::service::manager::alerts::handlers::proxy_mntr_t::check_users_proxy";

std::u16string wide(const std::string& s) { return libcore::str_to_wstr(s); }

}  // namespace

// Sets name and key together, so that a record is filed under its uid while alerts and the cache
// show the name: uid 1000 gives the key "1000".
void proxy_mntr_t::usr_proxy_params_t::set_user(const std::u16string& name, std::uint32_t uid)
{
    user = name;
    key = wide(std::to_string(uid));
}

// Builds the system source from the monitor settings' environment file and folder, then goes
// through the next constructor, which wraps a source in a reader.
proxy_mntr_t::proxy_mntr_t(std::shared_ptr<base_core_t> core_)
    : proxy_mntr_t(std::move(core_), [] {
          libplatform::proxy::linux_options_t opt;
          opt.environment_file = monitor_settings().environment_file;
          opt.environment_dir = monitor_settings().environment_dir;
          return libplatform::proxy::make_system_proxy_source(opt);
      }())
{}

proxy_mntr_t::proxy_mntr_t(std::shared_ptr<base_core_t> core_,
                           std::shared_ptr<libplatform::proxy::proxy_source_t> source_)
    : proxy_mntr_t(std::move(core_), std::make_shared<libplatform::proxy::proxy_reader_t>(std::move(source_)))
{}

// The other two constructors end here. The event kinds are 0 and handle() is empty, because the
// work is driven by on_timer().
proxy_mntr_t::proxy_mntr_t(std::shared_ptr<base_core_t> core_,
                           std::shared_ptr<libplatform::proxy::proxy_reader_t> reader_)
    : base_handler_t(id_k, 0, std::move(core_)), reader(std::move(reader_))
{}

proxy_mntr_t::~proxy_mntr_t() = default;

// Saves without waiting for the save timer, so changes since the last periodic save are kept; with
// nothing modified it writes nothing.
void proxy_mntr_t::shutdown() { save_cache(); }

void proxy_mntr_t::handle(const events::event_ptr_t&) {}

void proxy_mntr_t::on_timer(const std::uint64_t& now)
{
    // What the reader finished since the last pass; nothing here waits for it.
    libplatform::proxy::machine_read_t machine_read;
    // Results are taken before a new read is requested, so what this pass asks for is handled by a
    // later one. The machine's and the users' reads are taken separately, and one can arrive
    // without the other.
    if (reader->take(machine_read)) {
        check_default_proxy(machine_read);
        checked = true;
    }
    libplatform::proxy::users_read_t users_read;
    if (reader->take(users_read)) {
        check_users_proxy(users_read);
        checked = true;
    }
    check_overdue();
    if (check_timer.due(now))
        reader->request();
    // The first save waits for the first values read, so they are stored in the pass that takes them.
    if (checked && save_timer.due(now))
        save_cache();
}

void proxy_mntr_t::check_default_proxy(const libplatform::proxy::machine_read_t& read)
{
    // A failed read leaves the stored values alone. A change made while reads fail is therefore
    // still found by the first good read, and a failure is not mistaken for a proxy that was
    // removed.
    if (!read.ok) {
        if (!machine_failing)
            libcore::log::logger.log_msg(libcore::log::ERROR, "%s: %s", check_default_proxy_fn,
                                         read.error.text().c_str());
        machine_failing = true;
        return;
    }
    if (machine_failing)
        libcore::log::logger.log_msg(libcore::log::HINT, "%s: the machine's proxy settings are readable again",
                                     check_default_proxy_fn);
    machine_failing = false;
    proxy_params_t values;
    values.proxy = wide(read.values.proxy);
    values.bypass = wide(read.values.bypass);
    update_default_proxy(values);
}

void proxy_mntr_t::update_default_proxy(const proxy_params_t& read)
{
    // Bit 1 stands for the proxy and bit 2 for the bypass list, so a change of both gives 3. Users
    // have bits 4 and 8, which lets one field of the alert tell the two sources apart.
    std::uint32_t mask = 0;
    if (read.proxy != machine.proxy)
        mask |= 1;
    if (read.bypass != machine.bypass)
        mask |= 2;
    if (mask == 0)
        return;
    raise_proxy_alert({}, mask);
    // The values just reported become the baseline; without this the same change would alert again
    // at the next read.
    machine.proxy = read.proxy;
    machine.bypass = read.bypass;
    modified = true;
}

void proxy_mntr_t::check_users_proxy(libplatform::proxy::users_read_t& read)
{
    // Here the whole list failed, so no user is compared and the reasons in failing_users stay.
    // Failures of single users come in read.errors of a good read and don't stop the others.
    if (!read.ok) {
        if (!sessions_failing)
            libcore::log::logger.log_msg(libcore::log::ERROR, "%s: %s failed, error %d", check_users_proxy_fn,
                                         read.error.what.c_str(), read.error.code);
        sessions_failing = true;
        return;
    }
    if (sessions_failing)
        libcore::log::logger.log_msg(libcore::log::HINT, "%s: the session list is readable again",
                                     check_users_proxy_fn);
    sessions_failing = false;
    // A user whose files cannot be read is reported once for each reason, not at every read.
    std::map<std::uint32_t, std::string> failing;
    for (const auto& e : read.errors) {
        const std::string why = e.error.text();
        const auto was = failing_users.find(e.uid);
        if (was == failing_users.end() || was->second != why)
            libcore::log::logger.log_msg(libcore::log::ERROR,
                                         "%s: cannot read the proxy settings of user %s (uid %u): %s",
                                         check_users_proxy_fn, e.user_name.c_str(), e.uid, why.c_str());
        failing.emplace(e.uid, why);
    }
    // Runs before the swap, while failing_users still holds the previous read's failures: a uid
    // found there and now among the users has recovered.
    for (const auto& u : read.users)
        if (failing_users.count(u.uid))
            libcore::log::logger.log_msg(libcore::log::HINT,
                                         "%s: the proxy settings of user %s (uid %u) are readable again",
                                         check_users_proxy_fn, u.user_name.c_str(), u.uid);
    // The new map replaces the old one whole, so a uid without an error in this read is forgotten
    // and a later failure is logged again, even for the same reason.
    failing_users.swap(failing);
    for (const auto& u : read.users) {
        usr_proxy_params_t rec;
        rec.set_user(wide(u.user_name), u.uid);
        rec.params.proxy = wide(u.values.proxy);
        rec.params.bypass = wide(u.values.bypass);
        // The values a cached user had before the restart are what this read is compared with.
        if (!users.count(rec.key)) {
            if (auto cached = cached_by_name.find(rec.user); cached != cached_by_name.end()) {
                // Takes name and key from this read but the settings from the cache, so
                // update_user_proxy() finds an older record to compare with instead of treating
                // the user as new. Erasing the name afterwards keeps save_cache() from writing the
                // user twice.
                usr_proxy_params_t before = rec;
                before.params = cached->second;
                users.emplace(rec.key, before);
                cached_by_name.erase(cached);
            }
        }
        update_user_proxy(rec);
    }
}

void proxy_mntr_t::check_overdue()
{
    // A home folder on a network file system that stops answering holds the users' read.
    constexpr std::uint64_t overdue_ms = 30000;
    std::uint64_t running_ms = 0;
    const bool running = reader->users_running(running_ms);
    // Logs once per overdue read: at 31500 ms it reports 31 s, then stays silent until the read
    // ends, when the other branch logs that and clears the flag.
    if (running && running_ms >= overdue_ms && !overdue_logged) {
        libcore::log::logger.log_msg(libcore::log::ERROR,
                                     "%s: the read of the users' proxy settings has not finished after %llu s",
                                     check_users_proxy_fn, static_cast<unsigned long long>(running_ms / 1000));
        overdue_logged = true;
    } else if (!running && overdue_logged) {
        libcore::log::logger.log_msg(libcore::log::HINT, "%s: the read of the users' proxy settings has finished",
                                     check_users_proxy_fn);
        overdue_logged = false;
    }
}

void proxy_mntr_t::update_user_proxy(const usr_proxy_params_t& read)
{
    auto it = users.find(read.key);
    if (it == users.end()) {
        // The first values seen for a user are what the user had; nothing changed.
        users.emplace(read.key, read);
        modified = true;
        return;
    }
    // Bit 4 is the proxy and bit 8 the bypass list; both changed gives 12, and 0 means there is
    // nothing to report or store.
    std::uint32_t mask = 0;
    if (read.params.proxy != it->second.params.proxy)
        mask |= 4;
    if (read.params.bypass != it->second.params.bypass)
        mask |= 8;
    if (mask == 0)
        return;
    raise_proxy_alert(read.user, mask);
    it->second = read;
    modified = true;
}

void proxy_mntr_t::raise_proxy_alert(const std::u16string& user, std::uint32_t mask)
{
    auto payload = std::make_shared<libpkt::alerts::proxy_mntr_t>();
    payload->set_changes(mask);
    // The name is left out for the machine's own settings, for which update_default_proxy() passes
    // an empty user.
    if (!user.empty())
        payload->set_user_name(libcore::wstr_to_le_bytes(user));
    core->raise_alert(id_k, importance_k, 0, payload);
}

void proxy_mntr_t::save_cache()
{
    if (!modified)
        return;
    libpkt::alerts::cache::proxy_cache_t msg;
    // The machine's entry is written even when both values are empty, so the next load finds it.
    // Users are stored without their uid, which load_cache() doesn't need.
    msg.mutable_system()->set_proxy(libcore::wstr_to_le_bytes(machine.proxy));
    msg.mutable_system()->set_bypass(libcore::wstr_to_le_bytes(machine.bypass));
    for (const auto& [key, u] : users) {
        auto* e = msg.add_users();
        e->set_proxy(libcore::wstr_to_le_bytes(u.params.proxy));
        e->set_bypass(libcore::wstr_to_le_bytes(u.params.bypass));
        e->set_user_name(libcore::wstr_to_le_bytes(u.user));
    }
    // Users not signed in since the start keep their values.
    for (const auto& [name, params] : cached_by_name) {
        auto* e = msg.add_users();
        e->set_proxy(libcore::wstr_to_le_bytes(params.proxy));
        e->set_bypass(libcore::wstr_to_le_bytes(params.bypass));
        e->set_user_name(libcore::wstr_to_le_bytes(name));
    }
    bytes_t bytes(msg.ByteSizeLong());
    if (msg.SerializeToArray(bytes.data(), static_cast<int>(bytes.size())))
        core->store_cache(id_k, bytes);
    modified = false;
}

void proxy_mntr_t::load_cache(const bytes_t& bytes)
{
    libpkt::alerts::cache::proxy_cache_t msg;
    // A cache that can't be parsed changes nothing: the handler goes on with the values it has,
    // and users are then taken as new at their first read.
    if (!libpkt::parse_peer(msg, bytes.data(), bytes.size()))
        return;
    if (msg.has_system()) {
        machine.proxy = libcore::le_bytes_to_wstr(msg.system().proxy());
        machine.bypass = libcore::le_bytes_to_wstr(msg.system().bypass());
    }
    // The cache keeps names; each is matched with its uid when a read first lists the user,
    // so no user database look-up (which may go to the network) runs on the engine's thread.
    for (const auto& e : msg.users()) {
        proxy_params_t params;
        params.proxy = libcore::le_bytes_to_wstr(e.proxy());
        params.bypass = libcore::le_bytes_to_wstr(e.bypass());
        // If a name occurs twice in the cache, the later entry wins.
        cached_by_name[libcore::le_bytes_to_wstr(e.user_name())] = params;
    }
}

}  // namespace zorvane::service::manager::alerts::handlers
