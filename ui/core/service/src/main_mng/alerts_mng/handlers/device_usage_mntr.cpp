/*
 * Finds which processes hold cameras and microphones and turns the differences between scans into
 * capture and release alerts. on_timer drives it: update_watchers refreshes the device tables
 * after a change, check_watchers collects the actions of both watchers, and report_action pairs an
 * action's process id with an application before raise_use sends it. Process events fill that
 * table through resolve_process, which also lets go the captures held for a process not known
 * until then. The first check after the monitor turns on only stores the present uses, and its
 * actions are dropped. Both watchers share one round_scan_t, whose next_round must come before
 * their checks, or they would be answered from an old walk.
 */
#include <main_mng/alerts_mng/handlers/device_usage_mntr.h>
#include <main_mng/alerts_mng/handlers/monitor_settings.h>

#include <libcore/log/log_mng.h>
#include <libcore/text.h>
#include <libcore/time/clock.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <tools/fnv1a.h>

namespace zorvane::service::manager::alerts::handlers {

constexpr const char* shutdown_fn = "zorvane::service::manager::alerts::handlers::device_usage_mntr_t::shutdown";
constexpr const char* on_timer_fn = "zorvane::service::manager::alerts::handlers::device_usage_mntr_t::on_timer";
constexpr const char* handle_fn = "zorvane::service::manager::alerts::handlers::device_usage_mntr_t::handle";
constexpr const char* on_proc_evt_fn = "zorvane::service::manager::alerts::handlers::device_usage_mntr_t::on_proc_evt";

namespace {

namespace hw = libplatform::hardware;
using libcore::log::HINT;
using libcore::log::logger;

std::string narrow(const std::u16string& w) { return libcore::wstr_to_str(w); }

// The present devices of one kind by key; false keeps the caller's table (a failed list
// is not every device gone).
bool read_devices(hw::capture_source_t& source, hw::capture_kind_e kind,
                  std::map<std::uint64_t, device_usage_mntr_t::capture_info_t>& out)
{
    std::vector<hw::capture_device_t> found;
    libplatform::error_t error;
    if (!source.list(kind, found, error)) {
        logger.log_msg(HINT, "DUA >> %s list not read: %s",
                       kind == hw::capture_kind_e::camera ? "Camera" : "Microphone", error.text().c_str());
        return false;
    }
    for (const auto& d : found) {
        device_usage_mntr_t::capture_info_t info{d.node, libcore::str_to_wstr(d.display_name)};
        // The key is the hash of the node, not of the display name, so two devices with one name
        // stay apart and a device that returns at the same node gets the same key.
        out[device_usage_mntr_t::hash_wstring(libcore::str_to_wstr(d.node))] = info;
    }
    return true;
}

// The uses of the table's devices now; false when the process table could not be read.
bool find_users(hw::capture_source_t& source, const std::map<std::uint64_t, device_usage_mntr_t::capture_info_t>& table,
                std::set<device_usage_mntr_t::usage_node_t>& out)
{
    // With no devices there can be no uses: the empty result counts as a good scan, so uses still
    // known are released, and no process walk is spent.
    if (table.empty())
        return true;
    std::vector<std::string> nodes;
    std::map<std::string, std::uint64_t> by_node;
    for (const auto& [key, info] : table) {
        nodes.push_back(info.node);
        by_node[info.node] = key;
    }
    std::vector<hw::capture_use_t> uses;
    libplatform::error_t error;
    if (!source.find_users(nodes, uses, error))
        return false;
    for (const auto& u : uses) {
        auto it = by_node.find(u.node);
        // Nodes outside the table are skipped, so each key in out exists in the table, which
        // check_usage relies on to look up names. The set also folds a process reported twice for
        // one node into one use.
        if (it != by_node.end())
            out.insert({u.pid, it->second});
    }
    return true;
}

// Device 1 is a camera and 2 a microphone; action 1 is a capture and 2 a release. So action_of(1,
// 2, name, pid) is the release of a camera by that process.
device_usage_mntr_t::device_action_t action_of(std::int32_t device, std::int32_t action, const std::u16string& name,
                                               std::uint64_t pid)
{
    device_usage_mntr_t::device_action_t a;
    a.device = device;
    a.action = action;
    a.device_name = name;
    a.process_id = pid;
    return a;
}

}  // namespace

// The devices both watchers listed, and one walk of the process table per check for
// all of them: each watcher's question is answered from it.
class device_usage_mntr_t::round_scan_t : public hw::capture_source_t {
public:
    explicit round_scan_t(std::shared_ptr<hw::capture_source_t> s) : inner(std::move(s)) {}

    bool list(hw::capture_kind_e kind, std::vector<hw::capture_device_t>& out, libplatform::error_t& error) override
    {
        if (!inner->list(kind, out, error))
            return false;
        auto& nodes = listed[kind == hw::capture_kind_e::camera ? 0 : 1];
        nodes.clear();
        for (const auto& d : out)
            nodes.insert(d.node);
        return true;
    }

    bool find_users(const std::vector<std::string>& nodes, std::vector<hw::capture_use_t>& out,
                    libplatform::error_t& error) override
    {
        // The first watcher to ask pays for the walk, over its own nodes plus those listed for
        // both kinds. With a microphone node M and a camera node C, the microphone's question
        // walks {C, M} and gets only the uses of M; the camera's is then answered from found.
        if (!walked) {
            std::set<std::string> all(nodes.begin(), nodes.end());
            all.insert(listed[0].begin(), listed[0].end());
            all.insert(listed[1].begin(), listed[1].end());
            found.clear();
            walk_error = {};
            walk_ok = inner->find_users({all.begin(), all.end()}, found, walk_error);
            walked = true;
        }
        // A failed walk is remembered like a good one: both watchers see the same error in this
        // round and keep their uses, and no new walk is tried until next_round.
        if (!walk_ok) {
            error = walk_error;
            return false;
        }
        const std::set<std::string> wanted(nodes.begin(), nodes.end());
        for (const auto& u : found)
            if (wanted.count(u.node))
                out.push_back(u);
        return true;
    }

    void start() override { inner->start(); }
    void stop() override { inner->stop(); }
    std::uint64_t generation() override { return inner->generation(); }
    std::vector<hw::sound_server_t> sound_servers() override { return inner->sound_servers(); }

    void next_round() { walked = false; }

private:
    std::shared_ptr<hw::capture_source_t> inner;
    std::set<std::string> listed[2];
    // The walk's state has no lock, so list, find_users and next_round must not run on two threads
    // at once.
    bool walked = false;
    bool walk_ok = false;
    std::vector<hw::capture_use_t> found;
    libplatform::error_t walk_error;
};

std::uint64_t device_usage_mntr_t::hash_wstring(const std::u16string& text)
{
    return tools::fnv1a_hash64(text, tools::fnv1a_basis64);
}

// ---- cameras -------------------------------------------------------------------------

device_usage_mntr_t::camera_usage_watcher_t::camera_usage_watcher_t(std::shared_ptr<hw::capture_source_t> s)
    : source(std::move(s))
{}

void device_usage_mntr_t::camera_usage_watcher_t::update_cameras()
{
    std::unique_lock<std::mutex> g(lock);
    std::map<std::uint64_t, capture_info_t> fresh;
    if (!read_devices(*source, hw::capture_kind_e::camera, fresh))
        return;
    for (const auto& [key, info] : fresh)
        logger.log_msg(HINT, "DUA >> New camera found: %s", narrow(info.display_name).c_str());
    for (const auto& [key, info] : cameras) {
        if (fresh.count(key))
            continue;
        for (auto it = users.begin(); it != users.end();) {
            if (it->device_hash == key) {
                // Queued because this method has no caller's list to fill; the next check_usage
                // hands it on. The use must also leave users, or that check would miss it in the
                // scan and report a second release.
                pending_actions.push_back(action_of(1, 2, info.display_name, it->process_id));
                it = users.erase(it);
            } else {
                ++it;
            }
        }
    }
    cameras.swap(fresh);
}

// Compares the uses of the last good scan with those of now. With users {P1, P2} and a scan of
// {P2, P3}, P1 is released and P3 captured. The baseline flag has no effect here: check_watchers
// drops those actions, while users still takes the new set.
void device_usage_mntr_t::camera_usage_watcher_t::check_usage(std::vector<device_action_t>& actions, std::uint64_t,
                                                              bool)
{
    std::unique_lock<std::mutex> g(lock);
    // Handed over before the scan, so releases of unplugged cameras go out even when the scan
    // fails.
    actions.insert(actions.end(), pending_actions.begin(), pending_actions.end());
    pending_actions.clear();
    std::set<usage_node_t> now_users;
    // A failed scan keeps the uses as they were: no false release and capture pair.
    if (!find_users(*source, cameras, now_users))
        return;
    for (const auto& u : users)
        if (!now_users.count(u))
            actions.push_back(action_of(1, 2, cameras.count(u.device_hash) ? cameras[u.device_hash].display_name : u"",
                                        u.process_id));
    for (const auto& u : now_users)
        if (!users.count(u))
            actions.push_back(action_of(1, 1, cameras[u.device_hash].display_name, u.process_id));
    users.swap(now_users);
}

// ---- microphones ---------------------------------------------------------------------

device_usage_mntr_t::microphone_usage_watcher_t::microphone_usage_watcher_t(std::shared_ptr<hw::capture_source_t> s)
    : source(std::move(s))
{}

device_usage_mntr_t::device_action_t
device_usage_mntr_t::microphone_usage_watcher_t::make_action(const usage_node_t& use, std::int32_t action) const
{
    auto it = microphones.find(use.device_hash);
    return action_of(2, action, it != microphones.end() ? it->second.display_name : u"", use.process_id);
}

void device_usage_mntr_t::microphone_usage_watcher_t::update_microphones()
{
    std::unique_lock<std::mutex> g(lock);
    std::map<std::uint64_t, capture_info_t> fresh;
    if (!read_devices(*source, hw::capture_kind_e::microphone, fresh))
        return;
    for (const auto& [key, info] : fresh)
        logger.log_msg(HINT, "DUA >> New microphone found: %s", narrow(info.display_name).c_str());
    for (const auto& [key, info] : microphones) {
        if (fresh.count(key))
            continue;
        for (auto it = users.begin(); it != users.end();) {
            if (it->device_hash == key) {
                pending_actions.push_back(make_action(*it, 2));
                it = users.erase(it);
            } else {
                ++it;
            }
        }
        // A use still waiting for its microphone that is gone never becomes a capture.
        for (auto it = waiting_users.begin(); it != waiting_users.end();)
            it = it->second.device_hash == key ? waiting_users.erase(it) : std::next(it);
    }
    // Swapped last, because make_action above reads the names of gone microphones from the old
    // table.
    microphones.swap(fresh);
}

// Finds started and ended uses like the camera's check, but a start has to last more than 2500 ms
// before it counts as a capture. A start first seen at 10000 and missing from the scan at 11000
// yields neither capture nor release; one still there at 12500 waits on, and at 12501 it becomes a
// capture. users holds the waiting ones too, so a start is not found twice.
void device_usage_mntr_t::microphone_usage_watcher_t::check_usage(std::vector<device_action_t>& actions,
                                                                  std::uint64_t now, bool baseline)
{
    std::unique_lock<std::mutex> g(lock);
    std::vector<device_action_t> list;
    list.swap(pending_actions);
    std::set<usage_node_t> current;
    if (!find_users(*source, microphones, current)) {
        actions.insert(actions.end(), list.begin(), list.end());
        return;
    }
    if (baseline) {
        // Also the starting point after the monitor was off: a use that was waiting
        // then may have ended unseen.
        waiting_users.clear();
        users.swap(current);
        actions.insert(actions.end(), list.begin(), list.end());
        return;
    }
    std::vector<usage_node_t> ended, started;
    for (const auto& u : users)
        if (!current.count(u))
            ended.push_back(u);
    for (const auto& u : current)
        if (!users.count(u))
            started.push_back(u);
    for (const auto& u : started) {
        logger.log_msg(HINT, "DUA >> Mic : Pasting %llu", static_cast<unsigned long long>(now));
        waiting_users.emplace_back(now, u);
    }
    // Ended uses are settled before the waiting time is tested. A start seen at 10000 and gone by
    // a check at 13000 is removed here without an alert, though its 2500 ms have passed; the other
    // order would raise a capture for a use already over.
    for (const auto& u : ended) {
        auto it =
            std::find_if(waiting_users.begin(), waiting_users.end(), [&](const auto& w) { return w.second == u; });
        if (it != waiting_users.end()) {
            logger.log_msg(HINT, "DUA >> Mic : Removing %llu, %llu", static_cast<unsigned long long>(it->first),
                           static_cast<unsigned long long>(now));
            waiting_users.erase(it);
        } else {
            list.push_back(make_action(u, 2));
        }
    }
    for (auto it = waiting_users.begin(); it != waiting_users.end();) {
        if (it->first + 2500 < now) {
            logger.log_msg(HINT, "DUA >> Mic : Alerting from %llu, %llu (diff %llu)",
                           static_cast<unsigned long long>(it->first), static_cast<unsigned long long>(now),
                           static_cast<unsigned long long>(now - it->first));
            list.push_back(make_action(it->second, 1));
            it = waiting_users.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& a : list)
        logger.log_msg(HINT, "DUA >> Action : %s, %llu", a.action == 2 ? "Release" : "Capture",
                       static_cast<unsigned long long>(now));
    users.swap(current);
    actions.insert(actions.end(), list.begin(), list.end());
}

// ---- the monitor ---------------------------------------------------------------------

device_usage_mntr_t::device_usage_mntr_t(std::shared_ptr<base_core_t> core_)
    : device_usage_mntr_t(
          std::move(core_),
          [] {
              hw::capture_options_t opt;
              const auto m = monitor_settings();
              opt.camera_nodes = m.camera_nodes;
              opt.microphone_nodes = m.microphone_nodes;
              return hw::make_system_capture_source(opt);
          }(),
          hw::make_system_device_events({"video4linux", "sound"}))
{}

// The given source is wrapped in round_scan_t here, so it is walked at most once per round whoever
// supplies it. proc_k is the one event kind that handle acts on.
device_usage_mntr_t::device_usage_mntr_t(std::shared_ptr<base_core_t> core_, std::shared_ptr<hw::capture_source_t> s,
                                         std::unique_ptr<hw::device_events_t> e)
    : base_handler_t(id_k, events::proc_k, std::move(core_)), source(std::make_shared<round_scan_t>(std::move(s))),
      events(std::move(e))
{}

device_usage_mntr_t::~device_usage_mntr_t()
{
    if (events_running && events)
        events->stop(2000);
}

// The state is off unless the base class's startup changes it, so it is tested only after that
// call. New watchers begin with empty tables and no known uses, and both get the same source
// object, which lets one walk answer both.
bool device_usage_mntr_t::startup()
{
    state = state_off_k;
    const bool ok = base_handler_t::startup();
    first_check_at = libcore::clock::mono_ms() + 1000;
    microphone_watcher = std::make_shared<microphone_usage_watcher_t>(source);
    camera_watcher = std::make_shared<camera_usage_watcher_t>(source);
    if (state == state_on_k)
        source->start();
    return ok;
}

void device_usage_mntr_t::shutdown()
{
    source->stop();
    if (events_running && events && !events->stop(2000))
        logger.log_msg(libcore::log::ERROR, "%s: the device event thread did not end in time", shutdown_fn);
    events_running = false;
}

void device_usage_mntr_t::handle(const events::event_ptr_t& event)
{
    if (!event)
        return;
    if (event->kind == events::proc_k) {
        on_proc_evt(static_cast<const events::proc_evt_t&>(*event));
        return;
    }
    logger.log_msg(HINT, "%s unknown event type %d", handle_fn, static_cast<int>(event->kind));
}

// first_check_at tells what a call does while the monitor is on: non-zero means the starting point
// is still to be taken, zero means regular work, with overdue uses first and then a check if
// check_timer is due.
void device_usage_mntr_t::on_timer(const std::uint64_t& now)
{
    if (state != state_on_k) {
        if (active) {
            source->stop();
            // Their releases will not be seen while off.
            pending_uses.clear();
            active = false;
        }
        return;
    }
    if (!active) {
        // The sound servers get the second before the starting point to answer, so
        // that uses through them are part of it.
        active = true;
        source->start();
        if (first_check_at == 0)
            first_check_at = now + 1000;
    }
    if (first_check_at != 0) {
        if (now < first_check_at)
            return;
        // Read before the devices are listed: a change during the listing leaves the generation
        // different at a later check, which then lists them again.
        source_generation = source->generation();
        // Has to come before the check, since a scan looks only for devices in the watchers'
        // tables.
        update_watchers();
        check_watchers(now, true);
        first_check_at = 0;
        if (events_running)
            return;
        libplatform::error_t error, warning;
        // The callback only raises an atomic flag; the listing itself stays on the timer call. A
        // failed start is tried again only at the next starting point, and until then a change of
        // the source's generation still leads to a new listing.
        events_running =
            events && events->start([this](hw::device_event_e) { devices_changed = true; }, error, warning);
        if (!events_running)
            logger.log_msg(libcore::log::ERROR, "%s: device changes are not heard: %s", on_timer_fn,
                           error.text().c_str());
        return;
    }
    report_overdue(now);
    if (!check_timer.due(now))
        return;
    const std::uint64_t g = source->generation();
    if (g != source_generation) {
        source_generation = g;
        devices_changed = true;
    }
    if (devices_changed)
        update_watchers();
    check_watchers(now, false);
}

void device_usage_mntr_t::update_watchers()
{
    microphone_watcher->update_microphones();
    camera_watcher->update_cameras();
    devices_changed = false;
}

void device_usage_mntr_t::check_watchers(std::uint64_t now, bool baseline)
{
    std::vector<device_action_t> mic, cam;
    source->next_round();
    microphone_watcher->check_usage(mic, now, baseline);
    camera_watcher->check_usage(cam, now, baseline);
    if (baseline)
        return;
    for (const auto& a : mic)
        report_action(a);
    for (const auto& a : cam)
        report_action(a);
}

void device_usage_mntr_t::on_proc_evt(const events::proc_evt_t& event)
{
    for (const auto& a : event.actions) {
        // Reports of removed processes leave process_apps alone: a device held until the process
        // ended is found released only by a later check, and that release still needs the
        // application.
        if (a.action() == libpkt::data::process_action_t_action_e_added_k)
            resolve_process(a.info());
        else if (a.action() != libpkt::data::process_action_t_action_e_removed_k)
            logger.log_msg(HINT, "%s: unknown action type %d", on_proc_evt_fn, static_cast<int>(a.action()));
    }
}

void device_usage_mntr_t::resolve_process(const libpkt::data::process_info_t& info)
{
    const std::uint64_t p = info.pid();
    const std::uint32_t a = info.app_id();
    // A process id the system gave again belongs to the program reported last.
    process_apps[p] = a;
    while (process_apps.size() > max_processes)
        process_apps.erase(process_apps.begin());
    auto it = pending_uses.find(p);
    if (it == pending_uses.end())
        return;
    // Taken out of the map before reporting, as report_action can itself add to or erase from
    // pending_uses.
    auto held = std::move(it->second);
    pending_uses.erase(it);
    for (const auto& u : held) {
        logger.log_msg(HINT, "DUA >> PID %d resolved to AppID %d, alerting...", static_cast<int>(p),
                       static_cast<int>(a));
        report_action(u.action);
    }
}

// Raises at once when the process has an application; otherwise a capture is held, and a release
// cancels the matching held capture. A capture and its release both seen before the process is
// reported thus cause log lines but no alert.
void device_usage_mntr_t::report_action(const device_action_t& x)
{
    auto found = process_apps.find(x.process_id);
    if (found != process_apps.end()) {
        raise_use(x, found->second);
        return;
    }
    auto& held = pending_uses[x.process_id];
    if (x.action == 1) {
        // The entry made above is already counted in pending_uses.size(), hence the <=: at most
        // max_pending processes wait, with at most 16 uses each, and a capture beyond that is not
        // held.
        if (held.size() < 16 && pending_uses.size() <= max_pending)
            held.push_back({x, libcore::clock::mono_ms()});
        logger.log_msg(HINT, "DUA >> Attention! Device %s using by unknown PID %d", narrow(x.device_name).c_str(),
                       static_cast<int>(x.process_id));
    } else {
        // Matched by kind and name, since an action carries no device key; the process is already
        // fixed by the entry.
        auto it = std::find_if(held.begin(), held.end(), [&](const pending_use_t& u) {
            return u.action.device == x.device && u.action.device_name == x.device_name;
        });
        if (it != held.end()) {
            held.erase(it);
            logger.log_msg(HINT, "DUA >> Attention! Device %s released by unknown PID %d",
                           narrow(x.device_name).c_str(), static_cast<int>(x.process_id));
        }
    }
    if (held.empty())
        pending_uses.erase(x.process_id);
}

// A use whose process was never reported within the grace period is alerted under
// application 0; its release then follows as for any alerted use.
void device_usage_mntr_t::report_overdue(std::uint64_t)
{
    const std::uint64_t t = libcore::clock::mono_ms();
    for (auto it = pending_uses.begin(); it != pending_uses.end();) {
        auto& held = it->second;
        // Uses are appended, so the front one is the oldest, and when it is due the younger ones
        // of the same process go with it. Held since 5000 with a grace of 10000, it is passed over
        // at 14999 and alerted at 15000.
        if (held.empty() || held.front().since + grace_ms > t) {
            ++it;
            continue;
        }
        const std::uint64_t pid = it->first;
        auto uses = std::move(held);
        it = pending_uses.erase(it);
        // With 0 stored for the process, its further captures and releases are raised at once; a
        // later report through resolve_process replaces the 0.
        process_apps[pid] = 0;
        for (const auto& u : uses)
            raise_use(u.action, 0);
    }
}

// The alert names the application, the log line the process id. A device other than 2 is sent as a
// camera, and an action other than 1 as a deactivation.
void device_usage_mntr_t::raise_use(const device_action_t& x, std::uint32_t app)
{
    auto payload = std::make_shared<libpkt::alerts::device_usage_mntr_t>();
    payload->set_action(x.action == 1 ? libpkt::alerts::device_usage_mntr_t_action_e_activated_k
                                      : libpkt::alerts::device_usage_mntr_t_action_e_deactivated_k);
    payload->set_device_name(libcore::wstr_to_le_bytes(x.device_name));
    payload->set_app_id(app);
    payload->set_device(x.device == 2 ? libpkt::alerts::device_usage_mntr_t_device_e_microphone_k
                                      : libpkt::alerts::device_usage_mntr_t_device_e_camera_k);
    const char* fmt =
        x.device == 2
            ? (x.action == 1 ? "DUA >> Alert! Mphone %s captured by %d" : "DUA >> Alert! Mphone %s released by %d")
            : (x.action == 1 ? "DUA >> Alert! Camera %s captured by %d" : "DUA >> Alert! Camera %s released by %d");
    logger.log_msg(HINT, fmt, narrow(x.device_name).c_str(), static_cast<int>(x.process_id));
    core->raise_alert(id_k, importance_k, 0, payload);
}

}  // namespace zorvane::service::manager::alerts::handlers
