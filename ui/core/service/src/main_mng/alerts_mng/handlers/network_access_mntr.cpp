/*
 * Gathers three pieces for each application, its record, its first new flow and the host name of
 * that flow, and raises one alert when all are there. handle() sorts events into the app, flow and
 * host paths, which fill the same entry of pending_apps, keyed by application id. A complete entry
 * goes through raise_if_complete(); when the engine takes the alert, the id is added to
 * alerted_apps and the caller erases the entry. alerted_apps is saved on the timer and at
 * shutdown, while pending entries are not saved.
 */
#include <main_mng/alerts_mng/handlers/network_access_mntr.h>

#include <libpkt/parse_peer.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>

namespace zorvane::service::manager::alerts::handlers {

namespace pd = libpkt::data;

namespace {

constexpr std::uint32_t unresolved_bit_k = pd::application_type_t_flags_e_unresolved_k;
// The system, and the service's own programs (by their path beside it).
constexpr std::uint32_t never_alerted_bit_k =
    pd::application_type_t_flags_e_system_k | pd::application_type_t_flags_e_catalogue_flag_16_k;
constexpr std::uint64_t system_process_k = 1;

std::uint32_t type_bits(const pd::application_info_t& info) { return info.app().type().type(); }

bool complete(const network_access_mntr_t::pending_info_t& entry) { return entry.app && entry.flow && entry.host; }

}  // namespace

network_access_mntr_t::network_access_mntr_t(std::shared_ptr<base_core_t> core_)
    : base_handler_t(id_k, events::app_k | events::flow_k | events::host_k, std::move(core_))
{}

network_access_mntr_t::~network_access_mntr_t() = default;

bool network_access_mntr_t::startup() { return base_handler_t::startup(); }

void network_access_mntr_t::shutdown() { save_cache(); }

void network_access_mntr_t::handle(const events::event_ptr_t& event)
{
    if (!event)
        return;
    switch (event->kind) {
    case events::app_k:
        on_app_evt(static_cast<const events::app_evt_t&>(*event));
        break;
    case events::flow_k:
        on_flow_evt(static_cast<const events::flow_evt_t&>(*event));
        break;
    case events::host_k:
        on_host_evt(static_cast<const events::host_evt_t&>(*event));
        break;
    default:
        break;
    }
}

void network_access_mntr_t::on_timer(const std::uint64_t& now_ms)
{
    // save_cache() returns at once when no application was added since the last save, so a quiet
    // minute writes nothing.
    if (save_timer.due(now_ms))
        save_cache();
}

void network_access_mntr_t::on_app_evt(const events::app_evt_t& event)
{
    for (const auto& action : event.actions) {
        if (action.action() == pd::application_action_t_action_e_added_k)
            on_app_added(action.info());
        else if (action.action() == pd::application_action_t_action_e_changed_k)
            on_app_changed(action.info());
    }
}

void network_access_mntr_t::on_flow_evt(const events::flow_evt_t& event)
{
    for (const auto& action : event.actions) {
        if (action.action() == pd::flow_action_t_action_e_added_k)
            on_flow_added(action.info());
    }
}

void network_access_mntr_t::on_host_evt(const events::host_evt_t& event)
{
    for (const auto& [key, host] : event.hosts)
        on_host_flows(host.hostname, host);
}

void network_access_mntr_t::on_app_added(const pd::application_info_t& info)
{
    const std::uint32_t id = info.app().id();
    // Tested before try_emplace, so an application that is done or exempt gets no entry from here.
    if (alerted_apps.count(id) || (type_bits(info) & never_alerted_bit_k))
        return;
    // The entry is made even for an unresolved application, only without its record:
    // on_app_changed() adds that once the unresolved bit is gone, and a flow can be stored
    // meanwhile.
    auto [it, inserted] = pending_apps.try_emplace(id);
    if (type_bits(info) & unresolved_bit_k)
        return;
    if (!inserted) {
        // The piece that came first waits for a record change; only an entry
        // whose alert was refused earlier is tried again.
        if (complete(it->second) && raise_if_complete(it->second))
            pending_apps.erase(it);
        return;
    }
    it->second.app = std::make_shared<app_info_t>();
    it->second.app->info = info;
    if (raise_if_complete(it->second))
        pending_apps.erase(it);
}

void network_access_mntr_t::on_app_changed(const pd::application_info_t& info)
{
    const std::uint32_t id = info.app().id();
    if (alerted_apps.count(id) || (type_bits(info) & never_alerted_bit_k))
        return;
    // try_emplace leaves an existing entry as it is, so a flow or host name already gathered is
    // kept.
    auto it = pending_apps.try_emplace(id).first;
    auto& entry = it->second;
    // A record already held is replaced, so the alert carries the latest data; an entry without
    // one waits until the application is resolved.
    if (entry.app) {
        entry.app->info = info;
    } else if (!(type_bits(info) & unresolved_bit_k)) {
        entry.app = std::make_shared<app_info_t>();
        entry.app->info = info;
    }
    // For an entry whose alert was refused, each later record change is another try.
    if (raise_if_complete(entry))
        pending_apps.erase(it);
}

void network_access_mntr_t::on_flow_added(const pd::flow_info_t& info)
{
    const std::uint32_t id = info.app_id();
    // Flows of the system process are dropped before an entry is made, so they cannot take the
    // place of the application's first flow.
    if (alerted_apps.count(id) || info.pid() == system_process_k)
        return;
    auto it = pending_apps.try_emplace(id).first;
    auto& entry = it->second;
    // The first flow is kept for good and a later one is only an occasion to retry a refused
    // alert. If flow 7 is stored and flow 9 arrives, the entry still waits for the host name of
    // flow 7.
    if (entry.flow) {
        if (complete(entry) && raise_if_complete(entry))
            pending_apps.erase(it);
        return;
    }
    entry.flow = std::make_shared<flow_info_t>();
    entry.flow->info = info;
    if (raise_if_complete(entry))
        pending_apps.erase(it);
}

void network_access_mntr_t::on_host_flows(const pd::hostname_t& hostname, const data::hostname_flows_t& host)
{
    for (const auto& [flow_id, shared] : host.flows) {
        if (!shared)
            continue;
        const pd::flow_info_t& flow = *shared;
        // Looked up anew for each flow, because an earlier round may have erased the entry. No
        // entry is created here: a host name counts only after the flow it belongs to has been
        // stored.
        auto it = pending_apps.find(flow.app_id());
        if (it == pending_apps.end())
            continue;
        auto& entry = it->second;
        if (entry.host || !entry.flow)
            continue;
        // Without this test the alert could pair the remote address of one flow with the host name
        // of another.
        if (flow.flow().id() != entry.flow->info.flow().id())
            continue;
        entry.host = std::make_shared<host_info_t>();
        entry.host->info = hostname;
        if (raise_if_complete(entry))
            pending_apps.erase(it);
    }
}

bool network_access_mntr_t::raise_if_complete(pending_info_t& entry)
{
    if (!complete(entry))
        return false;
    auto payload = std::make_shared<libpkt::alerts::network_access_mntr_t>();
    *payload->mutable_app() = entry.app->info.app();
    *payload->mutable_hostname() = entry.host->info;
    *payload->mutable_remote() = entry.flow->info.flow().remote();
    // An alert the engine did not take (handler off) leaves the application
    // to be alerted later.
    if (!core->raise_alert(id_k, importance_k, 0, payload))
        return false;
    // Reached only once the engine has taken the alert. The entry itself is left in place, so the
    // caller must erase it when this returns true.
    const std::uint32_t app_id = entry.app->info.app().id();
    alerted_apps[app_id].app_id = app_id;
    modified = true;
    return true;
}

void network_access_mntr_t::save_cache()
{
    if (!modified)
        return;
    libpkt::alerts::cache::network_access_cache_t cache;
    // The whole set is written each time, not just the ids added since the last save.
    for (const auto& [id, info] : alerted_apps)
        cache.add_app_ids(id);
    bytes_t bytes(cache.ByteSizeLong());
    if (cache.SerializeToArray(bytes.data(), static_cast<int>(bytes.size())))
        core->store_cache(id_k, bytes);
    modified = false;
}

void network_access_mntr_t::load_cache(const bytes_t& cache)
{
    libpkt::alerts::cache::network_access_cache_t parsed;
    if (!libpkt::parse_peer(parsed, cache.data(), cache.size()) || parsed.app_ids_size() == 0)
        return;
    // Ids are added to those already held; modified stays as it was, since the stored cache has
    // them already.
    for (const auto id : parsed.app_ids())
        alerted_apps[id].app_id = id;
}

}  // namespace zorvane::service::manager::alerts::handlers
