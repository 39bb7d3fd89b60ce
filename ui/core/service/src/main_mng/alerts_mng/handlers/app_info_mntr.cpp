/*
 * Keeps the last accepted description of each application by id and compares later app events with
 * it. An added action fills the map silently; a changed action is compared, raises alerts through
 * the core and then replaces the stored entry. The lock of apps guards both the map and the dirty
 * flag, which marks changes not yet saved. The timer and shutdown() write the map to the cache,
 * and load_cache() reads it back; it has to run before events arrive, as it overwrites entries
 * with the same id.
 */
#include <main_mng/alerts_mng/handlers/app_info_mntr.h>

#include <libpkt/parse_peer.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>

#include <mutex>

namespace zorvane::service::manager::alerts::handlers {

namespace pd = libpkt::data;
namespace pa = libpkt::alerts;
using lock_t = std::unique_lock<std::mutex>;

namespace {

constexpr std::uint32_t incomplete_bit_k = pd::application_type_t_flags_e_unresolved_k;
constexpr std::uint32_t unwatched_bit_k = pd::application_type_t_flags_e_system_k;
constexpr std::uint32_t signed_bit_k = pd::application_type_t_flags_e_signed_k;

std::uint32_t bits(const pd::application_info_t& info) { return info.app().type().type(); }

bool same_version(const pd::version_t& a, const pd::version_t& b)
{
    return a.major() == b.major() && a.minor() == b.minor() && a.build() == b.build() && a.revision() == b.revision();
}

// Only what the comparisons need goes to the cache.
pd::application_info_t cache_entry(const pd::application_info_t& info)
{
    // The type goes along because its bits hold the incomplete and signed marks that on_changed()
    // tests after a reload.
    pd::application_info_t e;
    e.set_app_hash(info.app_hash());
    auto* app = e.mutable_app();
    app->set_id(info.app().id());
    app->set_publisher(info.app().publisher());
    *app->mutable_type() = info.app().type();
    *app->mutable_version() = info.app().version();
    return e;
}

}  // namespace

app_info_mntr_t::app_info_mntr_t(std::shared_ptr<base_core_t> core_)
    : base_handler_t(id_k, events::app_k, std::move(core_))
{}

app_info_mntr_t::~app_info_mntr_t() = default;

bool app_info_mntr_t::startup() { return base_handler_t::startup(); }

void app_info_mntr_t::shutdown() { save_cache(); }

void app_info_mntr_t::handle(const events::event_ptr_t& event)
{
    // The kind is checked first because the static_cast below does no check of its own.
    if (event && event->kind == events::app_k)
        on_app_evt(static_cast<const events::app_evt_t&>(*event));
}

void app_info_mntr_t::on_timer(const std::uint64_t& now_ms)
{
    if (save_timer.due(now_ms))
        save_cache();
}

void app_info_mntr_t::on_app_evt(const events::app_evt_t& event)
{
    // Held for the whole batch, and so also during raise_alert(). The mutex is not recursive: a
    // call from there back into a method that locks apps, on the same thread, would deadlock.
    lock_t lock(apps);
    for (const auto& action : event.actions) {
        if (action.action() == pd::application_action_t_action_e_added_k)
            on_added(action.info());
        else if (action.action() == pd::application_action_t_action_e_changed_k)
            on_changed(action.info());
    }
}

void app_info_mntr_t::on_added(const pd::application_info_t& info)
{
    if (bits(info) & unwatched_bit_k)
        return;
    const std::uint32_t id = info.app().id();
    // A known id keeps its stored entry, even if this report differs, so an entry loaded from the
    // cache remains the base for the next changed action.
    if (apps.count(id) != 0)
        return;
    auto entry = std::make_shared<app_info_t>();
    entry->info = info;
    apps.emplace(id, std::move(entry));
    dirty = true;
}

void app_info_mntr_t::on_changed(const pd::application_info_t& info)
{
    if (bits(info) & unwatched_bit_k)
        return;
    const auto found = apps.find(info.app().id());
    if (found == apps.end())
        return;
    auto& stored = found->second->info;
    // The first complete description replaces an incomplete one without an alert; otherwise fields
    // that were merely not known yet would look like changes.
    if ((bits(stored) & incomplete_bit_k) && !(bits(info) & incomplete_bit_k)) {
        stored = info;
        dirty = true;
        return;
    }
    // An incomplete report proves no change, so the stored entry stays as it is.
    if (bits(info) & incomplete_bit_k)
        return;

    bool reported = false;
    if (!same_version(info.app().version(), stored.app().version())) {
        raise(pa::app_info_mntr_t_events_e_version_changed_k, stored, info);
        reported = true;
    }
    if (info.app().publisher() != stored.app().publisher()) {
        raise(pa::app_info_mntr_t_events_e_publisher_changed_k, stored, info);
        reported = true;
    }
    if ((bits(stored) & signed_bit_k) && !(bits(info) & signed_bit_k)) {
        raise(pa::app_info_mntr_t_events_e_signature_lost_k, stored, info);
    } else if (!reported) {
        // Reached only when version, publisher and signature gave no alert, so a differing hash is
        // the sole sign of a change. With equal hashes nothing is stored or marked dirty.
        if (info.app_hash() == stored.app_hash())
            return;
        raise(pa::app_info_mntr_t_events_e_executable_changed_k, stored, info);
    }
    // Replaced only after the alerts, which read the old values from it; from now on the same
    // report raises nothing more.
    stored = info;
    dirty = true;
}

void app_info_mntr_t::raise(int event, const pd::application_info_t& stored, const pd::application_info_t& now)
{
    auto payload = std::make_shared<pa::app_info_mntr_t>();
    payload->set_event(static_cast<pa::app_info_mntr_t_events_e>(event));
    payload->set_app_id(stored.app().id());
    // Only these two events carry old and new values; the others are told by the event and the
    // application id alone.
    if (event == pa::app_info_mntr_t_events_e_publisher_changed_k) {
        payload->set_old_publisher(stored.app().publisher());
        payload->set_new_publisher(now.app().publisher());
    } else if (event == pa::app_info_mntr_t_events_e_version_changed_k) {
        *payload->mutable_old_version() = stored.app().version();
        *payload->mutable_new_version() = now.app().version();
    }
    core->raise_alert(id_k, importance_k, 0, payload);
}

void app_info_mntr_t::save_cache()
{
    // Held until dirty is cleared, so that no event can change the map between the snapshot and
    // the clearing and have its change left unsaved.
    lock_t lock(apps);
    if (!dirty)
        return;
    pa::cache::app_info_cache_t cache;
    for (const auto& [id, entry] : apps)
        *cache.add_apps() = cache_entry(entry->info);
    bytes_t bytes(cache.ByteSizeLong());
    if (cache.SerializeToArray(bytes.data(), static_cast<int>(bytes.size())))
        core->store_cache(id_k, bytes);
    dirty = false;
}

void app_info_mntr_t::load_cache(const bytes_t& bytes)
{
    if (bytes.empty())
        return;
    lock_t lock(apps);
    pa::cache::app_info_cache_t cache;
    if (!libpkt::parse_peer(cache, bytes.data(), bytes.size())) {
        // Written over with what the next events teach.
        dirty = true;
        return;
    }
    // Entries are added over what the map holds; if an id occurs twice, the later one wins.
    for (const auto& e : cache.apps()) {
        auto entry = std::make_shared<app_info_t>();
        entry->info = e;
        apps[e.app().id()] = std::move(entry);
    }
}

bool app_info_mntr_t::knows(std::uint32_t app_id)
{
    lock_t lock(apps);
    return apps.count(app_id) != 0;
}

bool app_info_mntr_t::is_dirty()
{
    lock_t lock(apps);
    return dirty;
}

}  // namespace zorvane::service::manager::alerts::handlers
