/*
 * Implements the recording storage and the recording client sink. The storage writes each accepted
 * call down and also applies it to `rows`, which a later engine on the same object reads at its
 * start. While `started` is false the storing methods refuse and leave their input as it was; on
 * success they empty it.
 */
#include <main_mng/alerts_mng/tests/support/recording_storage.h>

#include <algorithm>

namespace zorvane::service::manager::alerts::testing {

namespace pd = libpkt::data;

// Only keeps the completion, so a test can act while the engine is still loading and then call
// `deliver_rows`.
void recording_storage_t::select_handlers(const rows_completion_t& completion) { pending = completion; }

bool recording_storage_t::deliver_rows()
{
    if (!pending)
        return false;
    // `pending` is cleared before the call, so the completion may ask for the rows again without
    // its new request being lost.
    auto completion = std::move(pending);
    pending = nullptr;
    handler_rows_t copy;
    for (const auto& [id, row] : rows)
        copy.push_back(row);
    completion(0, copy);
    return true;
}

bool recording_storage_t::store_handler_settings(int id, int state, int tray_state, std::vector<std::uint8_t>& settings)
{
    if (!started)
        return false;
    settings_calls.push_back({id, state, tray_state, std::string(settings.begin(), settings.end())});
    auto [it, created] = rows.try_emplace(id);
    auto* h = it->second.mutable_handler();
    if (created)
        h->set_id(static_cast<pd::alert_handler_t_handlers_e>(id));
    // A 0 leaves the stored value alone: after state 1, a call with state 0 and tray state 1 gives
    // a row holding both.
    if (state != 0 && pd::alert_handler_t_state_e_IsValid(state))
        h->set_state(static_cast<pd::alert_handler_t_state_e>(state));
    if (tray_state != 0 && pd::alert_handler_t_state_e_IsValid(tray_state))
        h->set_tray_state(static_cast<pd::alert_handler_t_state_e>(tray_state));
    if (!settings.empty())
        h->set_settings(std::string(settings.begin(), settings.end()));
    settings.clear();
    return true;
}

bool recording_storage_t::store_handler_cache(int id, std::vector<std::uint8_t>& cache)
{
    if (!started)
        return false;
    cache_calls.emplace_back(id, std::string(cache.begin(), cache.end()));
    auto [it, created] = rows.try_emplace(id);
    if (created)
        it->second.mutable_handler()->set_id(static_cast<pd::alert_handler_t_handlers_e>(id));
    it->second.set_cache(std::string(cache.begin(), cache.end()));
    cache.clear();
    return true;
}

bool recording_storage_t::add_alert(pd::alert_data_t& alert)
{
    if (!started)
        return false;
    alert.set_id(++last_alert_id);
    alerts.push_back({alert, true});
    alerts_table.push_back(alert);
    alert.Clear();
    return true;
}

// Takes its id from the same counter as the stored alerts but never enters `alerts_table`.
bool recording_storage_t::add_transient_alert(pd::alert_data_t& alert)
{
    if (!started)
        return false;
    alert.set_id(++last_alert_id);
    alerts.push_back({alert, false});
    alert.Clear();
    return true;
}

bool recording_sink_t::send_to_session(std::uint64_t session_id, std::uint32_t type,
                                       const google::protobuf::MessageLite& message)
{
    // A session that is not registered gets nothing and leaves no record.
    if (std::find(registered.begin(), registered.end(), session_id) == registered.end())
        return false;
    sent.push_back({session_id, type, message.SerializeAsString()});
    return true;
}

void recording_sink_t::send_to_consoles(std::uint32_t type, const google::protobuf::MessageLite& message)
{
    sent.push_back({0, type, message.SerializeAsString()});
}

}  // namespace zorvane::service::manager::alerts::testing

#include <main_mng/alerts_mng/tests/support/probe_handler.h>
#include <libpkt/proto/alerts/alerts.pb.h>

namespace zorvane::service::manager::alerts::testing {

bool probe_handler_t::raise(std::uint32_t flags, bool with_payload)
{
    // Stays null without a payload, so tests can raise an alert that carries no data.
    handlers::payload_ptr_t payload;
    if (with_payload) {
        auto p = std::make_shared<libpkt::alerts::away_report_t>();
        p->set_begin(1);
        payload = p;
    }
    return core->raise_alert(id, 3, flags, payload);
}

}  // namespace zorvane::service::manager::alerts::testing
