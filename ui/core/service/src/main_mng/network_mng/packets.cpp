// What a client may send, and the handler of each request type: most hand the
// request to the manager that owns the data with a completion for the reply.
// One table from packet type to typed handler; a type without one is ignored.
// Each handler names the function that answers it; the provider slot it calls is
// filled with that function in main_mng_wiring.cpp (tests fill it with recorders).
#include "network_mng.h"

#include <libcore/log/log_level.h>
#include <libcore/log/log_mng.h>

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <vector>

namespace zorvane::service::manager {

namespace {

using libcore::log::logger;
namespace lvl = libcore::log;
namespace pd = libpkt::data;
namespace pp = libpkt::proto;
namespace pt = libpkt::types;

template <typename T, typename R>
std::vector<T> to_vector(const R& repeated)
{
    return std::vector<T>(repeated.begin(), repeated.end());
}

// A change of nothing is still answered; anything else goes to the owner of the data.
template <typename T, typename Post>
void post_changes(std::uint32_t value, std::vector<T>& actions, const Post& post,
                  const providers_t::change_done_t<T>& done)
{
    if (actions.empty()) {
        std::vector<T> none;
        done(value, none, none);
        return;
    }
    post(value, actions, done);
}

// The completion that hands a provider's results for request value `v` to the
// reply sender `send`, for the requester only.
template <auto send>
auto reply_to(network_mng_t& mng, const network_mng_t::session_ptr_t& s)
{
    return [&mng, s](std::uint32_t v, auto&... results) { (mng.*send)(s, v, results...); };
}

}  // namespace

// One handler per request type; a handler queues the request with its owner and
// returns, the reply leaves later through the completion.
struct request_handlers_t {
    using n_t = network_mng_t;
    using session_ptr_t = network_mng_t::session_ptr_t;
    using p_t = providers_t;

    // A request that carries only its value.
    template <typename M, auto slot, auto send>
    static void ask(n_t& n, const session_ptr_t& s, const M& m)
    {
        (n.providers.*slot)(m.request_id(), reply_to<send>(n, s));
    }
    // A request for the stored records of a time span.
    template <typename M, auto slot, auto send>
    static void ask_span(n_t& n, const session_ptr_t& s, const M& m)
    {
        (n.providers.*slot)(m.start(), m.stop(), m.request_id(), reply_to<send>(n, s));
    }
    // A change request with a list of actions.
    template <typename M, auto slot, auto send>
    static void change(n_t& n, const session_ptr_t& s, const M& m)
    {
        using action_t = typename std::decay_t<decltype(m.actions())>::value_type;
        auto actions = to_vector<action_t>(m.actions());
        post_changes<action_t>(m.request_id(), actions, n.providers.*slot, reply_to<send>(n, s));
    }
    // The requests of those three shapes: the class, its provider, its reply.
    // db_app_info_t::request_data
    static constexpr auto app_list = &ask<pp::app_list_request_t, &p_t::request_app_list, &n_t::send_app_list_reply>;
    // app_mng_t::post_modify_request
    static constexpr auto app_list_modify =
        &change<pp::app_list_modify_request_t, &p_t::post_app_modify, &n_t::send_app_list_modify_reply>;
    // app_mng_t::post_flows_info_request
    static constexpr auto flow_list =
        &ask<pp::flow_list_request_t, &p_t::post_flows_info_request, &n_t::send_flow_list_reply>;
    // db_hostnames_t::select_hosts
    static constexpr auto hostname_data =
        &ask_span<pp::hostname_data_request_t, &p_t::select_hosts, &n_t::send_hostname_data_reply>;
    // db_alerts_t::select_alerts
    static constexpr auto alerts_data =
        &ask_span<pp::alerts_data_request_t, &p_t::select_alerts, &n_t::send_alerts_data_reply>;
    // db_alerts_t::apply_alert_actions
    static constexpr auto alerts_data_modify =
        &change<pp::alerts_data_modify_request_t, &p_t::apply_alert_actions, &n_t::send_alerts_data_modify_reply>;
    // alerts_mng_t::post_state_update
    static constexpr auto alert_handlers_modify =
        &change<pp::alert_handlers_modify_request_t, &p_t::post_handler_update, &n_t::send_alert_handlers_modify_reply>;
    // config_mng_t::get_service_settings
    static constexpr auto service_settings =
        &ask<pp::service_settings_request_t, &p_t::get_service_settings, &n_t::send_service_settings_reply>;
    // filter_mng_t::post_filter_info_request
    static constexpr auto filter_info =
        &ask<pp::filter_info_request_t, &p_t::post_filter_info_request, &n_t::send_filter_info_reply>;
    // filter_mng_t::post_rules_list_request
    static constexpr auto filter_rules_list =
        &ask<pp::filter_rules_list_request_t, &p_t::post_rules_list_request, &n_t::send_filter_rules_list_reply>;
    // filter_mng_t::post_rules_update_request
    static constexpr auto filter_rules_list_modify =
        &change<pp::filter_rules_list_modify_request_t, &p_t::post_rules_update_request,
                &n_t::send_filter_rules_list_modify_reply>;
    // ipnet_mng_t::post_network_info_request
    static constexpr auto network_info =
        &ask<pp::network_info_request_t, &p_t::post_network_info_request, &n_t::send_network_info_reply>;
    // db_traffic_storage_t::select_data
    static void traffic_data(n_t& n, const session_ptr_t& s, const pp::traffic_data_request_t& m)
    {
        // Its reply carries the resolution instead of the request value.
        n.providers.select_traffic(
            m.start(), m.stop(), m.types(), m.request_id(),
            [&n, s](std::uint32_t, std::uint32_t resolution, std::vector<traffic_row_t>& rows) {
                n.send_traffic_data_reply(s, resolution, rows);
            },
            n.live_traffic_after(s));
    }
    // db_alerts_t::select_handlers
    static void alert_handlers(n_t& n, const session_ptr_t& s, const pp::alert_handlers_request_t& m)
    {
        n.providers.select_handlers(m.request_id(), static_cast<std::int32_t>(m.id()),
                                    reply_to<&n_t::send_alert_handlers_reply>(n, s));
    }
    // db_modifiers_t::select_modifiers
    static void traffic_modifiers(n_t& n, const session_ptr_t& s, const pp::traffic_modifiers_request_t& m)
    {
        n.providers.select_modifiers(m.request_id(), m.start(), m.stop(), m.types(),
                                     reply_to<&n_t::send_traffic_modifiers_reply>(n, s));
    }
    // Answered at once: an incognito change goes to the terminal-sessions manager
    // (sessions_mng_t::process_modifier), the others only get their echo.
    static void traffic_modifiers_update(n_t& n, const session_ptr_t& s,
                                         const pp::traffic_modifiers_update_request_t& m)
    {
        pd::traffic_modifier_t r1, r2;
        if (m.modifier().type() == pd::traffic_modifier_t::incognito_k)
            n.providers.process_modifier(m.modifier(), r1, r2);
        if (r1.has_start() && r1.has_type()) {
            auto upd = std::make_shared<pp::traffic_modifiers_update_t>();
            upd->mutable_modifier()->CopyFrom(r1);
            n.send_to_others(n_t::console_kind, pt::traffic_modifiers_update_k, upd, s);
        }
        auto reply = std::make_shared<pp::traffic_modifiers_update_reply_t>();
        reply->set_request_id(m.request_id());
        reply->mutable_applied()->Swap(&r1);
        reply->mutable_requested()->Swap(&r2);
        n.send_to_session(s, n_t::console_kind, pt::traffic_modifiers_update_reply_k, reply);
    }
    // config_mng_t::modify_service_settings
    static void service_settings_modify(n_t& n, const session_ptr_t& s, const pp::service_settings_modify_request_t& m)
    {
        n.providers.modify_service_settings(m.request_id(), m.settings(),
                                            reply_to<&n_t::send_service_settings_modify_reply>(n, s));
    }
    // filter_mng_t::post_filter_update_request
    static void filter_info_modify(n_t& n, const session_ptr_t& s, const pp::filter_info_modify_request_t& m)
    {
        std::vector<pd::filter_action_t> actions;
        if (m.has_action())
            actions.push_back(m.action());
        post_changes<pd::filter_action_t>(m.request_id(), actions, n.providers.post_filter_update_request,
                                          reply_to<&n_t::send_filter_info_modify_reply>(n, s));
    }
    // Answered at once, then the stored data older than the time is deleted:
    // the deletions are queued, the reply and the update go out first
    // (db_traffic_storage_t::delete_data, db_alerts_t::delete_alerts_before,
    // db_modifiers_t::delete_modifiers).
    static void clear_data(n_t& n, const session_ptr_t& s, const pp::clear_data_request_t& m)
    {
        auto reply = std::make_shared<pp::clear_data_reply_t>();
        reply->set_request_id(m.request_id());
        if (!m.has_clear_before()) {
            n.send_to_session(s, n_t::console_kind, pt::clear_data_reply_k, reply);
            return;
        }
        const std::uint32_t t = m.clear_before();
        reply->set_clear_before(t);
        n.send_to_session(s, n_t::console_kind, pt::clear_data_reply_k, reply);
        auto upd = std::make_shared<pp::clear_data_update_t>();
        upd->set_clear_before(t);
        n.send_to_others(n_t::console_kind, pt::clear_data_update_k, upd, s);
        n.providers.delete_traffic(t);
        n.providers.delete_alerts_before(t);
        n.providers.delete_modifiers(t);
    }
    // sessions_mng_t::set_terminal_idle
    static void terminal_idle(n_t& n, const session_ptr_t& s, const pp::idlmntr_terminal_idle_t& m)
    {
        n.providers.set_terminal_idle(static_cast<std::uint32_t>(s->get_sid()),
                                      m.state() == pp::idlmntr_terminal_idle_t::user_idle_k);
    }
    // The sign-in messages, answered by sign_in_t.
    static void auth_by_cookie(n_t& n, const session_ptr_t& s, const pp::auth_by_cookie_request_t& m)
    {
        n.sign_in.on_auth_by_cookie_request(s, m);
    }
    static void session_auth_invite_reply(n_t& n, const session_ptr_t& s, const pp::session_auth_invite_reply_t& m)
    {
        n.sign_in.on_session_auth_invite_reply(s, m);
    }
};

namespace {

using handler_fn_t = void (*)(network_mng_t&, const network_mng_t::session_ptr_t&,
                              const google::protobuf::MessageLite&);

// The session layer builds the message class of the packet type; a mismatch is
// not ours to serve.
template <typename M, void (*handle)(network_mng_t&, const network_mng_t::session_ptr_t&, const M&)>
void as(network_mng_t& mng, const network_mng_t::session_ptr_t& s, const google::protobuf::MessageLite& m)
{
    if (const auto* msg = dynamic_cast<const M*>(&m))
        handle(mng, s, *msg);
}

struct handler_t {
    pt::pkt_type_e type;
    handler_fn_t handle;
};

using rh = request_handlers_t;

// Sorted by type.
constexpr handler_t handlers_k[] = {
    {pt::auth_by_cookie_request_k, as<pp::auth_by_cookie_request_t, rh::auth_by_cookie>},
    {pt::session_auth_invite_reply_k, as<pp::session_auth_invite_reply_t, rh::session_auth_invite_reply>},
    {pt::app_list_request_k, as<pp::app_list_request_t, rh::app_list>},
    {pt::app_list_modify_request_k, as<pp::app_list_modify_request_t, rh::app_list_modify>},
    {pt::traffic_data_request_k, as<pp::traffic_data_request_t, rh::traffic_data>},
    {pt::hostname_data_request_k, as<pp::hostname_data_request_t, rh::hostname_data>},
    {pt::flow_list_request_k, as<pp::flow_list_request_t, rh::flow_list>},
    {pt::alerts_data_request_k, as<pp::alerts_data_request_t, rh::alerts_data>},
    {pt::alerts_data_modify_request_k, as<pp::alerts_data_modify_request_t, rh::alerts_data_modify>},
    {pt::alert_handlers_request_k, as<pp::alert_handlers_request_t, rh::alert_handlers>},
    {pt::alert_handlers_modify_request_k, as<pp::alert_handlers_modify_request_t, rh::alert_handlers_modify>},
    {pt::traffic_modifiers_request_k, as<pp::traffic_modifiers_request_t, rh::traffic_modifiers>},
    {pt::traffic_modifiers_update_request_k, as<pp::traffic_modifiers_update_request_t, rh::traffic_modifiers_update>},
    {pt::service_settings_request_k, as<pp::service_settings_request_t, rh::service_settings>},
    {pt::service_settings_modify_request_k, as<pp::service_settings_modify_request_t, rh::service_settings_modify>},
    {pt::filter_info_request_k, as<pp::filter_info_request_t, rh::filter_info>},
    {pt::filter_info_modify_request_k, as<pp::filter_info_modify_request_t, rh::filter_info_modify>},
    {pt::filter_rules_list_request_k, as<pp::filter_rules_list_request_t, rh::filter_rules_list>},
    {pt::filter_rules_list_modify_request_k, as<pp::filter_rules_list_modify_request_t, rh::filter_rules_list_modify>},
    {pt::clear_data_request_k, as<pp::clear_data_request_t, rh::clear_data>},
    {pt::network_info_request_k, as<pp::network_info_request_t, rh::network_info>},
    {pt::idlmntr_terminal_idle_k, as<pp::idlmntr_terminal_idle_t, rh::terminal_idle>},
};

const handler_t* find_handler(pt::pkt_type_e type)
{
    const auto it = std::lower_bound(std::begin(handlers_k), std::end(handlers_k), type,
                                     [](const handler_t& e, pt::pkt_type_e t) { return e.type < t; });
    return it != std::end(handlers_k) && it->type == type ? &*it : nullptr;
}

}  // namespace

bool network_mng_t::has_handler(pkt_type_e type) { return find_handler(type) != nullptr; }

bool network_mng_t::is_packet_allowed(const session_ptr_t& session, pkt_type_e type)
{
    const auto handle = registry.handle_of(session);
    // An idle monitor, signed in or not, sends its cookie (whose reply carries its
    // settings) and its idle reports, never a console's requests; a console's
    // sign-in reply reaches its handler only to be refused there.
    if (handle && handle->kind == idlmntr_kind) {
        if (type == pt::auth_by_cookie_request_k || type == pt::idlmntr_terminal_idle_k ||
            type == pt::session_auth_invite_reply_k)
            return true;
        logger.log_msg(lvl::HINT, "Packet %d blocked for session %d", static_cast<int>(type), session->get_sid());
        return false;
    }
    if (handle && handle->signed_in)
        return true;
    // A console of a trusted local user may ask before it answers the invite.
    if (handle && handle->kind == console_kind && !handle->remote_rules &&
        session->get_dist() == libsess::session::dist_local_k)
        return true;
    switch (type) {
    case pt::auth_by_cookie_request_k:
    case pt::auth_by_cookie_reply_k:
    case pt::session_auth_invite_reply_k:
    case pt::idlmntr_terminal_idle_k:
        return true;
    default:
        break;
    }
    logger.log_msg(lvl::HINT, "Packet %d blocked for session %d", static_cast<int>(type), session->get_sid());
    return false;
}

void network_mng_t::on_packet(const session_ptr_t& session, const message_ptr_t& message, pkt_type_e type)
{
    if (!session || !message)
        return;
    if (!is_packet_allowed(session, type))
        return;
    if (const handler_t* h = find_handler(type))
        h->handle(*this, session, *message);
}

}  // namespace zorvane::service::manager
