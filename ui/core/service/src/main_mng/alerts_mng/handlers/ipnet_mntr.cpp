/*
 * Turns network node events into alerts, filtered by a mode held in the settings. handle() passes
 * on node events, on_node_evt() decides for each action whether the mode lets it through, and
 * raise() copies the node into a payload for the core. Settings travel as serialized bytes and are
 * read and changed under the lock of the settings variable. startup() sets the new-devices-only
 * mode, so stored settings have to be loaded after it to last.
 */
#include <main_mng/alerts_mng/handlers/ipnet_mntr.h>

#include <libpkt/alerts/handler_kinds.h>
#include <libpkt/parse_peer.h>
#include <libpkt/proto/alerts/alerts.pb.h>

namespace zorvane::service::manager::alerts::handlers {

namespace pd = libpkt::data;
namespace pa = libpkt::alerts;
using lock_t = std::unique_lock<std::mutex>;

ipnet_mntr_t::ipnet_mntr_t(std::shared_ptr<base_core_t> core_)
    : base_handler_t(id_k, events::network_node_k, std::move(core_))
{}

ipnet_mntr_t::~ipnet_mntr_t() = default;

bool ipnet_mntr_t::startup()
{
    {
        lock_t lock(settings);
        settings.value.set_mode(pa::settings::ipnet_mntr_settings_t_modes_e_new_devices_only_k);
    }
    set_state(state_off_k);
    return base_handler_t::startup();
}

void ipnet_mntr_t::shutdown() {}

void ipnet_mntr_t::on_timer(const std::uint64_t&) {}

void ipnet_mntr_t::handle(const events::event_ptr_t& event)
{
    // The kind is checked first because the static_cast verifies nothing itself; a null event is
    // ignored.
    if (event && event->kind == events::network_node_k)
        on_node_evt(static_cast<const events::network_node_evt_t&>(*event));
}

void ipnet_mntr_t::on_node_evt(const events::network_node_evt_t& event)
{
    // Held for the whole batch, so one event is judged by one mode even if the settings are
    // changed meanwhile. raise() runs under this lock and must not take it again, as std::mutex is
    // not recursive.
    lock_t lock(settings);
    const bool all = settings.value.mode() == pa::settings::ipnet_mntr_settings_t_modes_e_all_devices_k;
    for (const auto& action : event.actions) {
        switch (action.action()) {
        case pd::network_node_action_t_action_e_online_k:
            if (all)
                raise(action.node(), pa::ipnet_mntr_t_action_e_device_joined_k);
            break;
        case pd::network_node_action_t_action_e_new_k:
            raise(action.node(), pa::ipnet_mntr_t_action_e_device_new_k);
            break;
        case pd::network_node_action_t_action_e_offline_k:
            if (all)
                raise(action.node(), pa::ipnet_mntr_t_action_e_device_left_k);
            break;
        default:
            break;
        }
    }
}

void ipnet_mntr_t::raise(const pd::network_node_info_t& node, int action)
{
    auto payload = std::make_shared<pa::ipnet_mntr_t>();
    payload->set_reserved_bytes(node.reserved_bytes());
    payload->set_vendor(node.vendor());
    payload->set_mac(node.mac());
    *payload->mutable_address() = node.addr();
    payload->set_action(static_cast<pa::ipnet_mntr_t_action_e>(action));
    core->raise_alert(id_k, importance_k, 0, payload);
}

void ipnet_mntr_t::get_default_settings(bytes_t& out)
{
    lock_t lock(settings);
    out.resize(settings.value.ByteSizeLong());
    settings.value.SerializeToArray(out.data(), static_cast<int>(out.size()));
}

void ipnet_mntr_t::update_settings(const bytes_t& requested, bytes_t& applied, bytes_t& refused)
{
    lock_t lock(settings);
    // Both outputs are emptied before parsing, so a request that cannot be parsed returns with
    // neither of them holding old bytes.
    applied.clear();
    refused.clear();
    auto change = pa::apply_ipnet_mntr_change(settings.value, std::string(requested.begin(), requested.end()));
    if (!change.parsed)
        return;
    applied.resize(change.accepted.ByteSizeLong());
    change.accepted.SerializeToArray(applied.data(), static_cast<int>(applied.size()));
}

void ipnet_mntr_t::load_settings(const bytes_t& bytes)
{
    if (bytes.empty())
        return;
    // Parsed into a local first: bytes that fail to parse leave the current settings as they were,
    // and the lock is needed only for the swap.
    settings_t parsed;
    if (!libpkt::parse_peer(parsed, bytes.data(), bytes.size()))
        return;
    lock_t lock(settings);
    settings.value.Swap(&parsed);
}

int ipnet_mntr_t::get_mode()
{
    lock_t lock(settings);
    return settings.value.mode();
}

}  // namespace zorvane::service::manager::alerts::handlers
