// What the service sends after a session is established: the three delivery
// primitives, the request completions, the pushed updates and the pushes that
// follow a sign-in.
#include "network_mng.h"

#include <iptools/iptools.h>
#include <libpkt/data/service_settings.h>

#include <utility>

namespace zorvane::service::manager {

namespace {

namespace pd = libpkt::data;
namespace pp = libpkt::proto;
namespace pt = libpkt::types;

// Appends to the field, leaving the source untouched, so callers can send the same list again or
// hand it to move_into afterwards. The size is cast to int because protobuf counts repeated
// elements in int.
template <typename R, typename V>
void copy_into(R* repeated, const V& items)
{
    repeated->Reserve(static_cast<int>(items.size()));
    for (const auto& i : items)
        *repeated->Add() = i;
}

// Swaps each element with a freshly added empty one, which avoids copying its contents. The
// caller's vector keeps its length but holds blank elements afterwards, so its items must not be
// read again. Three alerts moved this way leave a vector of three empty alerts.
template <typename R, typename V>
void move_into(R* repeated, V& items)
{
    repeated->Reserve(static_cast<int>(items.size()));
    for (auto& i : items)
        repeated->Add()->Swap(&i);
}

// Converts a session endpoint to packet form. The address goes through iptools, and the port is
// stored unchanged.
void fill_endpoint(const libsess::session::endpoint_t& ep, pd::endpoint_t& out)
{
    out.mutable_host()->mutable_addr()->CopyFrom(iptools::to_pkt_addr(ep.address()));
    out.set_port(ep.port());
}

}  // namespace

// Delivers to one session only while it is still registered under that kind. Sign-in is not
// checked here, unlike in the two broadcast primitives, so a caller that needs a signed-in peer
// must check for itself. A null session, an unknown kind or a session that has left drops the
// message silently.
void network_mng_t::send_to_session(const session_ptr_t& session, int kind, pkt_type_e type,
                                    const message_ptr_t& message)
{
    session_map_t* map = registry.map_of(kind);
    if (map == nullptr || !session)
        return;
    // Held through the send, so the session cannot leave the map between the lookup and the
    // hand-over. The mutex is not recursive: nothing called from here may lock the same map again.
    std::unique_lock<std::mutex> lock(*map);
    const auto it = map->find(static_cast<std::uint32_t>(session->get_sid()));
    // The id alone is not enough: if another session is registered under the same id, comparing
    // the pointers keeps a late reply from reaching the wrong peer.
    if (it != map->end() && it->second->session == session)
        links.send_message(session, message, type);
}

// Broadcasts to the signed-in sessions of one kind. Every recipient is given the same message
// object, so the caller must not change it after this call.
void network_mng_t::send_to_sessions(int kind, pkt_type_e type, const message_ptr_t& message)
{
    session_map_t* map = registry.map_of(kind);
    if (map == nullptr)
        return;
    std::unique_lock<std::mutex> lock(*map);
    for (const auto& [sid, h] : *map)
        if (h->signed_in && h->session)
            links.send_message(h->session, message, type);
}

bool network_mng_t::any_signed_in(int kind) { return registry.any_signed_in(kind); }

// Tells the other consoles about a change that origin made, since origin gets its own reply. A
// null origin excludes nobody, because entries without a session are skipped anyway. Kinds other
// than console are ignored.
void network_mng_t::send_to_others(int kind, pkt_type_e type, const message_ptr_t& message, const session_ptr_t& origin)
{
    if (kind != console_kind)
        return;
    std::unique_lock<std::mutex> lock(registry.cli_sessions);
    for (const auto& [sid, h] : registry.cli_sessions)
        if (h->signed_in && h->session && h->session != origin)
            links.send_message(h->session, message, type);
}

// --- update senders -----------------------------------------------------------

void network_mng_t::send_app_list_update(const std::vector<pd::application_action_t>& actions)
{
    // An empty change list would tell the consoles nothing, so no message is built.
    if (actions.empty())
        return;
    auto msg = std::make_shared<pp::app_list_update_t>();
    copy_into(msg->mutable_actions(), actions);
    send_to_sessions(console_kind, pt::app_list_update_k, msg);
}

// Sends one finished traffic record to the consoles that do not already have it in their history.
// A seq of 0 means the record is unnumbered and goes to every signed-in console. Otherwise it must
// be above the console's live_after: with live_after at 41, record 41 is skipped and record 42 is
// sent.
void network_mng_t::send_traffic_data_update(std::uint32_t resolution, std::int64_t timestamp, const std::string& block,
                                             std::uint64_t seq)
{
    auto msg = std::make_shared<pp::traffic_data_update_t>();
    auto* d = msg->mutable_data();
    d->set_type(static_cast<pd::traffic_data_t_types_e>(resolution));
    // The packet field takes 32 bits, so the 64-bit time is narrowed here.
    d->set_timestamp(static_cast<std::uint32_t>(timestamp));
    d->set_block(block);
    // A console that signed in after this record was counted finds it among the rows it asks for.
    std::unique_lock<std::mutex> live(live_traffic);
    // Taken after live_traffic. Code that needs both locks must keep this order, or two threads
    // could each wait for the other. The loop is written out here instead of using
    // send_to_sessions because the live_after test differs for each console.
    std::unique_lock<std::mutex> lock(registry.cli_sessions);
    for (const auto& [sid, h] : registry.cli_sessions)
        if (h->signed_in && h->session && (seq == 0 || seq > h->live_after))
            links.send_message(h->session, msg, pt::traffic_data_update_k);
}

// Turns the raw bytes into a string, the type protobuf uses for byte fields, and passes them on.
// Zero bytes survive because the string is built from a range and not from a C string.
void network_mng_t::send_traffic_data_update(std::uint32_t resolution, std::int64_t timestamp,
                                             const std::vector<std::uint8_t>& block, std::uint64_t seq)
{
    send_traffic_data_update(resolution, timestamp, std::string(block.begin(), block.end()), seq);
}

// Reads the last record number the console is taken to have already; send_traffic_data_update
// sends it only later ones. The result is 0 when the session has no handle, the same as for a
// handle whose mark was never set.
std::uint64_t network_mng_t::live_traffic_after(const session_ptr_t& session) const
{
    // Looked up before live_traffic is taken, because handle_of locks the session's context and
    // the two locks need not be held together.
    const auto handle = registry.handle_of(session);
    std::unique_lock<std::mutex> live(live_traffic);
    return handle ? handle->live_after : 0;
}

// Takes the contents of data by swapping, so the caller's object is empty on return.
void network_mng_t::send_hostname_data_update(pd::hostname_data_t& data)
{
    auto msg = std::make_shared<pp::hostname_data_update_t>();
    msg->mutable_data()->Swap(&data);
    send_to_sessions(console_kind, pt::hostname_data_update_k, msg);
}

// The sign-in check is only a shortcut, made under a lock that is released before the send. If the
// last console leaves in between, the copy is wasted; send_to_sessions checks each session again.
void network_mng_t::send_flow_list_update(const std::vector<pd::flow_action_t>& actions)
{
    // A copy of every flow each second: made only when a client is there to read it.
    if (actions.empty() || !any_signed_in(console_kind))
        return;
    auto msg = std::make_shared<pp::flow_list_update_t>();
    copy_into(msg->mutable_actions(), actions);
    send_to_sessions(console_kind, pt::flow_list_update_k, msg);
}

// The actions are swapped into the message, so a caller that still needs them must copy them
// first.
void network_mng_t::send_alerts_data_update(std::vector<pd::alert_data_action_t>& actions)
{
    auto msg = std::make_shared<pp::alerts_data_update_t>();
    move_into(msg->mutable_actions(), actions);
    send_to_sessions(console_kind, pt::alerts_data_update_k, msg);
}

void network_mng_t::send_traffic_modifiers_update(const pd::traffic_modifier_t& modifier)
{
    auto msg = std::make_shared<pp::traffic_modifiers_update_t>();
    msg->mutable_modifier()->CopyFrom(modifier);
    send_to_sessions(console_kind, pt::traffic_modifiers_update_k, msg);
}

void network_mng_t::send_service_state_update(const pd::ctrl_service_state_t& state)
{
    auto msg = std::make_shared<pp::service_state_update_t>();
    msg->mutable_data()->CopyFrom(state);
    send_to_sessions(console_kind, pt::service_state_update_k, msg);
}

void network_mng_t::send_filter_info_update(const std::vector<pd::filter_action_t>& actions)
{
    if (actions.empty())
        return;
    auto msg = std::make_shared<pp::filter_info_update_t>();
    msg->mutable_action()->CopyFrom(actions.front());
    send_to_sessions(console_kind, pt::filter_info_update_k, msg);
}

void network_mng_t::send_filter_rules_list_update(const std::vector<pd::filter_rule_action_t>& actions)
{
    if (actions.empty())
        return;
    auto msg = std::make_shared<pp::filter_rules_list_update_t>();
    copy_into(msg->mutable_actions(), actions);
    send_to_sessions(console_kind, pt::filter_rules_list_update_k, msg);
}

// Takes the contents of the actions, unlike the filter rules sender above, which copies from a
// const list.
void network_mng_t::send_blocked_flow_list_update(std::vector<pd::blocked_flow_action_t>& actions)
{
    if (actions.empty())
        return;
    auto msg = std::make_shared<pp::blocked_flow_list_update_t>();
    move_into(msg->mutable_actions(), actions);
    send_to_sessions(console_kind, pt::blocked_flow_list_update_k, msg);
}

void network_mng_t::send_network_info_update(const std::vector<pd::network_interface_action_t>& interfaces,
                                             const std::vector<pd::network_node_action_t>& nodes)
{
    // Returns only when both lists are empty. A change on one side alone is still sent, with the
    // other list left empty in the message.
    if (interfaces.empty() && nodes.empty())
        return;
    auto msg = std::make_shared<pp::network_info_update_t>();
    copy_into(msg->mutable_interface_actions(), interfaces);
    copy_into(msg->mutable_node_actions(), nodes);
    send_to_sessions(console_kind, pt::network_info_update_k, msg);
}

// Goes to the idle monitors, not to the consoles. The config may hold just a partial change, so
// presence is tested field by field: a change to other settings sends nothing, while either the
// idle state or the time-out is enough.
void network_mng_t::send_idlmntr_settings_update(const pd::ctrl_service_config_t& config)
{
    const auto& s = config.settings();
    if (!s.has_idle_state() && !s.has_idle_timeout())
        return;
    auto msg = std::make_shared<pp::idlmntr_settings_upd_t>(pd::idle_settings_update(s));
    send_to_sessions(idlmntr_kind, pt::idlmntr_settings_upd_k, msg);
}

// --- completions ----------------------------------------------------------------

namespace {

// Modify completion: the update with copies of the applied actions to the
// other consoles, then the reply with both lists to the requester.
template <typename Reply, typename Update, typename A, typename Others, typename Requester, typename FA, typename FF>
void modify_reply(std::uint32_t value, std::vector<A>& applied, std::vector<A>& failed, pt::pkt_type_e update_type,
                  pt::pkt_type_e reply_type, const Others& send_others, const Requester& send_requester,
                  FA reply_applied, FF reply_failed)
{
    // Built even when nothing was applied, because the requester is waiting for an answer to its
    // request id. With three actions applied and one failed, the other consoles get three, and the
    // requester gets three plus one.
    auto reply = std::make_shared<Reply>();
    reply->set_request_id(value);
    if (!applied.empty()) {
        auto update = std::make_shared<Update>();
        // Must be a copy, and must come before the move below: the same actions go out twice, and
        // move_into leaves blanks behind.
        copy_into(update->mutable_actions(), applied);
        send_others(update_type, update);
        // The field is reached through a caller-supplied function because the reply types do not
        // all use the same names for their lists.
        move_into(reply_applied(*reply), applied);
    }
    // Done outside the condition, so a request that failed entirely still reports which actions
    // were turned down.
    move_into(reply_failed(*reply), failed);
    send_requester(reply_type, reply);
}

}  // namespace

// The argument names a session to capture by reference, which parentheses would not allow.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZV_SENDERS(s)                                                                                                  \
    auto to_others = [this, &s](pt::pkt_type_e t, const message_ptr_t& m) { send_to_others(console_kind, t, m, s); };  \
    auto to_requester = [this, &s](pt::pkt_type_e t, const message_ptr_t& m) { send_to_session(s, console_kind, t, m); }
// NOLINTEND(bugprone-macro-parentheses)

void network_mng_t::send_app_list_reply(const session_ptr_t& s, std::uint32_t value,
                                        std::vector<pd::application_info_t>& apps)
{
    // The request id given as value is echoed in the reply, here and in the other completions that
    // take one, so that the client can match it to its request.
    auto msg = std::make_shared<pp::app_list_reply_t>();
    msg->set_request_id(value);
    msg->mutable_apps()->Reserve(static_cast<int>(apps.size()));
    // Only the inner app message is sent. It is swapped out of each info, so the caller's entries
    // lose their app and keep whatever else they hold.
    for (auto& a : apps)
        msg->add_apps()->Swap(a.mutable_app());
    send_to_session(s, console_kind, pt::app_list_reply_k, msg);
}

void network_mng_t::send_app_list_modify_reply(const session_ptr_t& s, std::uint32_t value,
                                               std::vector<pd::application_action_t>& applied,
                                               std::vector<pd::application_action_t>& failed)
{
    // Defines the two local senders, to_others and to_requester, that modify_reply calls. They
    // capture the session by reference, which holds because modify_reply uses them before this
    // method returns.
    ZV_SENDERS(s);
    modify_reply<pp::app_list_modify_reply_t, pp::app_list_update_t>(
        value, applied, failed, pt::app_list_update_k, pt::app_list_modify_reply_k, to_others, to_requester,
        [](auto& r) { return r.mutable_applied(); }, [](auto& r) { return r.mutable_failed(); });
}

// Splits the rows over as many replies as needed, each with at most reply_rows rows. If reply_rows
// were 100, then 250 rows would go out as 100, 100 and 50. The messages carry the resolution but
// no request id.
void network_mng_t::send_traffic_data_reply(const session_ptr_t& s, std::uint32_t resolution,
                                            std::vector<traffic_row_t>& rows)
{
    // No rows means no message at all, so a client gets no empty reply for this resolution.
    if (rows.empty())
        return;
    // Every resolution is cut at the same size: a day of 1-second rows in one
    // message would be far beyond any frame a client accepts.
    std::shared_ptr<pp::traffic_data_reply_t> reply;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!reply) {
            reply = std::make_shared<pp::traffic_data_reply_t>();
            reply->set_type(resolution);
        }
        auto* d = reply->add_data();
        d->set_type(static_cast<pd::traffic_data_t_types_e>(resolution));
        d->set_timestamp(static_cast<std::uint32_t>(rows[i].time));
        // Passed as pointer and length because the block is binary and may contain zero bytes.
        d->set_block(rows[i].block.data(), rows[i].block.size());
        // The second test flushes the remainder. When the last row also fills the batch, both
        // tests are true at once and the batch is still sent just once, with no empty message
        // after it.
        if (static_cast<std::size_t>(reply->data_size()) == reply_rows || i + 1 == rows.size()) {
            send_to_session(s, console_kind, pt::traffic_data_reply_k, reply);
            // Makes the next row start a new message. The one just sent may still be shared with
            // the sending side, so it must not be added to or reused.
            reply.reset();
        }
    }
}

void network_mng_t::send_hostname_data_reply(const session_ptr_t& s, std::uint32_t value,
                                             std::vector<pd::hostname_data_t>& hosts)
{
    auto msg = std::make_shared<pp::hostname_data_reply_t>();
    msg->set_request_id(value);
    move_into(msg->mutable_data(), hosts);
    send_to_session(s, console_kind, pt::hostname_data_reply_k, msg);
}

// The flows arrive as a const list and are copied, so the caller's list stays usable.
void network_mng_t::send_flow_list_reply(const session_ptr_t& s, std::uint32_t value,
                                         const std::vector<pd::flow_info_t>& flows)
{
    auto msg = std::make_shared<pp::flow_list_reply_t>();
    msg->set_request_id(value);
    copy_into(msg->mutable_flows(), flows);
    send_to_session(s, console_kind, pt::flow_list_reply_k, msg);
}

void network_mng_t::send_alerts_data_reply(const session_ptr_t& s, std::uint32_t value,
                                           std::vector<pd::alert_data_t>& alerts)
{
    auto msg = std::make_shared<pp::alerts_data_reply_t>();
    msg->set_request_id(value);
    move_into(msg->mutable_alerts(), alerts);
    send_to_session(s, console_kind, pt::alerts_data_reply_k, msg);
}

void network_mng_t::send_alerts_data_modify_reply(const session_ptr_t& s, std::uint32_t value,
                                                  std::vector<pd::alert_data_action_t>& applied,
                                                  std::vector<pd::alert_data_action_t>& failed)
{
    ZV_SENDERS(s);
    // The failed actions go into a field called rejected in this reply, hence the different second
    // selector. The update type is the same one send_alerts_data_update uses, so the other
    // consoles handle both alike.
    modify_reply<pp::alerts_data_modify_reply_t, pp::alerts_data_update_t>(
        value, applied, failed, pt::alerts_data_update_k, pt::alerts_data_modify_reply_k, to_others, to_requester,
        [](auto& r) { return r.mutable_applied(); }, [](auto& r) { return r.mutable_rejected(); });
}

void network_mng_t::send_alert_handlers_reply(const session_ptr_t& s, std::uint32_t value,
                                              std::vector<pd::alert_handler_info_t>& handlers)
{
    auto msg = std::make_shared<pp::alert_handlers_reply_t>();
    msg->set_request_id(value);
    msg->mutable_handlers()->Reserve(static_cast<int>(handlers.size()));
    // As with the app list, only the inner handler is swapped out of each info; the wrapper stays
    // with the caller.
    for (auto& h : handlers)
        msg->add_handlers()->Swap(h.mutable_handler());
    send_to_session(s, console_kind, pt::alert_handlers_reply_k, msg);
}

void network_mng_t::send_alert_handlers_modify_reply(const session_ptr_t& s, std::uint32_t value,
                                                     std::vector<pd::alert_handler_action_t>& applied,
                                                     std::vector<pd::alert_handler_action_t>& failed)
{
    ZV_SENDERS(s);
    // Uses the rejected field for the failed actions too, like the alerts reply.
    modify_reply<pp::alert_handlers_modify_reply_t, pp::alert_handlers_update_t>(
        value, applied, failed, pt::alert_handlers_update_k, pt::alert_handlers_modify_reply_k, to_others, to_requester,
        [](auto& r) { return r.mutable_applied(); }, [](auto& r) { return r.mutable_rejected(); });
}

void network_mng_t::send_traffic_modifiers_reply(const session_ptr_t& s, std::uint32_t value,
                                                 std::vector<pd::traffic_modifier_t>& modifiers)
{
    auto msg = std::make_shared<pp::traffic_modifiers_reply_t>();
    msg->set_request_id(value);
    move_into(msg->mutable_modifiers(), modifiers);
    send_to_session(s, console_kind, pt::traffic_modifiers_reply_k, msg);
}

// Takes the contents of both the current and the built-in settings, so the caller must pass copies
// it can give up, never the settings in force.
void network_mng_t::send_service_settings_reply(const session_ptr_t& s, std::uint32_t value,
                                                pd::ctrl_service_settings_t& current,
                                                pd::ctrl_service_settings_t& builtin)
{
    auto msg = std::make_shared<pp::service_settings_reply_t>();
    msg->set_request_id(value);
    msg->mutable_settings()->Swap(&current);
    msg->mutable_defaults()->Swap(&builtin);
    send_to_session(s, console_kind, pt::service_settings_reply_k, msg);
}

void network_mng_t::send_service_settings_modify_reply(const session_ptr_t& s, std::uint32_t value,
                                                       pd::ctrl_service_settings_t& applied,
                                                       pd::ctrl_service_settings_t& failed)
{
    auto update = std::make_shared<pp::service_settings_update_t>();
    // Copied here because the same settings are swapped into the reply below. Moving the swap
    // ahead of this line would send the other consoles an empty update.
    update->mutable_settings()->CopyFrom(applied);
    // The other consoles are told before the requester is answered, the same order as in
    // modify_reply.
    send_to_others(console_kind, pt::service_settings_update_k, update, s);
    auto msg = std::make_shared<pp::service_settings_modify_reply_t>();
    msg->set_request_id(value);
    msg->mutable_applied()->Swap(&applied);
    msg->mutable_failed()->Swap(&failed);
    send_to_session(s, console_kind, pt::service_settings_modify_reply_k, msg);
}

void network_mng_t::send_filter_info_reply(const session_ptr_t& s, std::uint32_t value, pd::filter_info_t& info)
{
    auto msg = std::make_shared<pp::filter_info_reply_t>();
    msg->set_request_id(value);
    msg->mutable_info()->Swap(&info);
    send_to_session(s, console_kind, pt::filter_info_reply_k, msg);
}

// Written out instead of using modify_reply because these messages hold a single action and not a
// list.
void network_mng_t::send_filter_info_modify_reply(const session_ptr_t& s, std::uint32_t value,
                                                  std::vector<pd::filter_action_t>& applied,
                                                  std::vector<pd::filter_action_t>& failed)
{
    auto reply = std::make_shared<pp::filter_info_modify_reply_t>();
    reply->set_request_id(value);
    if (!applied.empty()) {
        auto update = std::make_shared<pp::filter_info_update_t>();
        // Folds the applied actions into the one action the update can hold. By protobuf's merge
        // rules a later action overrides the single fields it sets and leaves the others: if the
        // first sets one field and the second another, the update carries both.
        for (const auto& a : applied)
            update->mutable_action()->MergeFrom(a);
        // Sent before the swap below, while the applied actions are still intact.
        send_to_others(console_kind, pt::filter_info_update_k, update, s);
        reply->mutable_applied()->Swap(&applied.back());
    }
    if (!failed.empty())
        reply->mutable_failed()->Swap(&failed.front());
    send_to_session(s, console_kind, pt::filter_info_modify_reply_k, reply);
}

void network_mng_t::send_filter_rules_list_reply(const session_ptr_t& s, std::uint32_t value,
                                                 std::vector<pd::filter_rule_t>& rules)
{
    auto msg = std::make_shared<pp::filter_rules_list_reply_t>();
    msg->set_request_id(value);
    move_into(msg->mutable_rules(), rules);
    send_to_session(s, console_kind, pt::filter_rules_list_reply_k, msg);
}

void network_mng_t::send_filter_rules_list_modify_reply(const session_ptr_t& s, std::uint32_t value,
                                                        std::vector<pd::filter_rule_action_t>& applied,
                                                        std::vector<pd::filter_rule_action_t>& failed)
{
    ZV_SENDERS(s);
    modify_reply<pp::filter_rules_list_modify_reply_t, pp::filter_rules_list_update_t>(
        value, applied, failed, pt::filter_rules_list_update_k, pt::filter_rules_list_modify_reply_k, to_others,
        to_requester, [](auto& r) { return r.mutable_applied(); }, [](auto& r) { return r.mutable_failed(); });
}

void network_mng_t::send_network_info_reply(const session_ptr_t& s, std::uint32_t value,
                                            std::vector<pd::network_interface_info_t>& interfaces,
                                            std::vector<pd::network_node_info_t>& nodes)
{
    // Both lists travel in one reply, and either may be empty: the request is answered in any
    // case.
    auto msg = std::make_shared<pp::network_info_reply_t>();
    msg->set_request_id(value);
    move_into(msg->mutable_interfaces(), interfaces);
    move_into(msg->mutable_nodes(), nodes);
    send_to_session(s, console_kind, pt::network_info_reply_k, msg);
}

// Sent to a single session and not broadcast, and without a request id, because it answers
// request_proto_info and not a client's numbered request. An empty protocol list sends nothing.
void network_mng_t::send_proto_info_update(const session_ptr_t& s, std::vector<pd::protocol_t>& protocols)
{
    if (protocols.empty())
        return;
    auto msg = std::make_shared<pp::proto_info_update_t>();
    move_into(msg->mutable_protocols(), protocols);
    send_to_session(s, console_kind, pt::proto_info_update_k, msg);
}

// --- pushes tied to sign-in --------------------------------------------------------

void network_mng_t::request_proto_info(const session_ptr_t& session)
{
    // The provider is optional, and without one the session simply gets no protocol list. The
    // callback holds a shared pointer, so the session object stays alive until the answer comes.
    // If it has left the registry by then, send_to_session drops the message. The callback also
    // uses this, so the manager must outlive it.
    if (providers.get_protocols)
        providers.get_protocols(
            [this, session](std::vector<pd::protocol_t>& p) { send_proto_info_update(session, p); });
}

void network_mng_t::send_service_state_to_session(const session_ptr_t& session)
{
    pd::ctrl_service_state_t state;
    {
        // The inner block releases the listeners' lock before send_to_session takes the consoles'
        // lock, since no two registry maps may be locked at once.
        std::unique_lock<std::mutex> lock(registry.srv_sessions);
        for (const auto& [sid, h] : registry.srv_sessions) {
            if (!h->session)
                continue;
            // Guards the context pointer and stays held while its state is read and copied below.
            // It is taken inside the map lock, so code holding a context lock must not go on to
            // lock the listeners' map.
            std::unique_lock<std::mutex> ctx_lock(h->session->_ctx);
            // Null when the listener has no context yet or one of another type; such a listener is
            // left out of the state.
            auto ctx = std::dynamic_pointer_cast<srv_sess_ctx_t>(h->session->_ctx.value);
            if (!ctx)
                continue;
            // CopyFrom replaces what was there, so of two listeners of the same type the one with
            // the higher session id is reported. A type other than local or main is ignored.
            if (ctx->state.type() == pd::ctrl_listener_info_t_types_e_local_k)
                state.mutable_local_listener()->CopyFrom(ctx->state);
            else if (ctx->state.type() == pd::ctrl_listener_info_t_types_e_main_k)
                state.mutable_remote_listener()->CopyFrom(ctx->state);
        }
    }
    // Read after the listeners' lock is released, so the count may already be newer than the
    // listener states.
    state.mutable_remote_clients()->set_count(static_cast<std::uint32_t>(remote_client_count.load()));
    auto msg = std::make_shared<pp::service_state_update_t>();
    msg->mutable_data()->Swap(&state);
    send_to_session(session, console_kind, pt::service_state_update_k, msg);
}

void network_mng_t::remote_client_joined(const session_ptr_t& session)
{
    // Uses the value returned by the atomic increment and not a second read, so two clients
    // joining at once publish two different counts.
    const std::int32_t count = ++remote_client_count;
    publish_remote_count(session, pd::ctrl_remote_client_action_t::connected_k, count);
}

// Undoes remote_client_joined, so it must apply to exactly the sessions counted there. A local
// session, or a remote one that never signed in, changes nothing. The handle is passed in and not
// looked up, so this also works once the registry entry is gone, but signed_in must not have been
// cleared before the call.
void network_mng_t::on_remote_client_left(const session_ptr_t& session, const std::shared_ptr<sess_handle_t>& handle)
{
    if (session->get_dist() != libsess::session::dist_remote_k || !handle || !handle->signed_in)
        return;
    const std::int32_t count = --remote_client_count;
    publish_remote_count(session, pd::ctrl_remote_client_action_t::disconnected_k, count);
}

// Announces a new count in three steps: to the service state callback, as a client action with
// endpoints, then to the other consoles. The session that caused the change is left out of the
// last step. Here kind is the connect or disconnect action, not a session kind.
void network_mng_t::publish_remote_count(const session_ptr_t& session, int kind, std::int32_t count)
{
    pd::ctrl_service_state_t state;
    // Only the count is set, so receivers get a partial state without listener fields. The full
    // picture comes from send_service_state_to_session.
    state.mutable_remote_clients()->set_count(static_cast<std::uint32_t>(count));
    if (callbacks && callbacks->on_service_state)
        callbacks->on_service_state(state);
    post_remote_client_action(session, kind);
    auto msg = std::make_shared<pp::service_state_update_t>();
    msg->mutable_data()->CopyFrom(state);
    send_to_others(console_kind, pt::service_state_update_k, msg, session);
}

// Reports who joined or left, with both ends of the connection, to the callback only; no packet is
// sent. The endpoints are asked of the session itself, so the caller must pass one that is not
// null.
void network_mng_t::post_remote_client_action(const session_ptr_t& session, int kind)
{
    pd::ctrl_remote_client_action_t action;
    action.set_action(static_cast<pd::ctrl_remote_client_action_t::action_e>(kind));
    libsess::session::endpoint_t remote, local;
    session->get_remote_endpoint(remote);
    session->get_local_endpoint(local);
    fill_endpoint(remote, *action.mutable_client()->mutable_remote());
    fill_endpoint(local, *action.mutable_client()->mutable_local());
    if (callbacks && callbacks->on_remote_client_action)
        callbacks->on_remote_client_action(action);
}

}  // namespace zorvane::service::manager
