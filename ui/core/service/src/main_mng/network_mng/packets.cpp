// What a client may send, and the handler of each request type: most hand the
// request to the manager that owns the data with a completion for the reply.
#include "network_mng.h"

#include <libcore/log/log_level.h>
#include <libcore/log/log_mng.h>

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

}  // namespace

bool network_mng_t::is_packet_allowed(const session_ptr_t& session, pkt_type_e type)
{
    const auto handle = handle_of(session);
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
    dispatch(session, message, type);
}

void network_mng_t::dispatch(const session_ptr_t& s, const message_ptr_t& message, pkt_type_e type)
{
    // The session layer builds the message class of the packet type; a
    // mismatch is not ours to serve.
    auto as = [&](auto* tag) { return dynamic_cast<std::remove_pointer_t<decltype(tag)>*>(message.get()); };
    auto& p = providers;

    switch (type) {
    case pt::auth_by_cookie_request_k:
        if (auto* m = as((pp::auth_by_cookie_request_t*)nullptr))
            on_auth_by_cookie_request(s, *m);
        break;
    case pt::session_auth_invite_reply_k:
        if (auto* m = as((pp::session_auth_invite_reply_t*)nullptr))
            on_session_auth_invite_reply(s, *m);
        break;
    case pt::app_list_request_k:
        if (auto* m = as((pp::app_list_request_t*)nullptr); m && p.request_app_list)
            p.request_app_list(m->request_id(), [this, s](std::uint32_t v, std::vector<pd::application_info_t>& r) {
                send_app_list_reply(s, v, r);
            });
        break;
    case pt::app_list_modify_request_k:
        if (auto* m = as((pp::app_list_modify_request_t*)nullptr)) {
            auto actions = to_vector<pd::application_action_t>(m->actions());
            auto done = [this, s](std::uint32_t v, std::vector<pd::application_action_t>& a,
                                  std::vector<pd::application_action_t>& f) { send_app_list_modify_reply(s, v, a, f); };
            std::vector<pd::application_action_t> none;
            // A change of nothing is still answered.
            if (actions.empty())
                done(m->request_id(), none, none);
            else if (p.post_app_modify)
                p.post_app_modify(m->request_id(), actions, done);
        }
        break;
    case pt::traffic_data_request_k:
        if (auto* m = as((pp::traffic_data_request_t*)nullptr); m && p.select_traffic)
            p.select_traffic(m->start(), m->stop(), m->types(), m->request_id(),
                             [this, s](std::uint32_t, std::uint32_t res, std::vector<traffic_row_t>& rows) {
                                 send_traffic_data_reply(s, res, rows);
                             });
        break;
    case pt::hostname_data_request_k:
        if (auto* m = as((pp::hostname_data_request_t*)nullptr); m && p.select_hosts)
            p.select_hosts(m->start(), m->stop(), m->request_id(),
                           [this, s](std::uint32_t v, std::vector<pd::hostname_data_t>& r) {
                               send_hostname_data_reply(s, v, r);
                           });
        break;
    case pt::flow_list_request_k:
        if (auto* m = as((pp::flow_list_request_t*)nullptr); m && p.post_flows_info_request)
            p.post_flows_info_request(m->request_id(), [this, s](std::uint32_t v, std::vector<pd::flow_info_t>& r) {
                send_flow_list_reply(s, v, r);
            });
        break;
    case pt::alerts_data_request_k:
        if (auto* m = as((pp::alerts_data_request_t*)nullptr); m && p.select_alerts)
            p.select_alerts(m->start(), m->stop(), m->request_id(),
                            [this, s](std::uint32_t v, std::vector<pd::alert_data_t>& r) {
                                send_alerts_data_reply(s, v, r);
                            });
        break;
    case pt::alerts_data_modify_request_k:
        if (auto* m = as((pp::alerts_data_modify_request_t*)nullptr)) {
            auto actions = to_vector<pd::alert_data_action_t>(m->actions());
            auto done = [this, s](std::uint32_t v, std::vector<pd::alert_data_action_t>& a,
                                  std::vector<pd::alert_data_action_t>& f) { send_alerts_data_modify_reply(s, v, a, f); };
            std::vector<pd::alert_data_action_t> none;
            if (actions.empty())
                done(m->request_id(), none, none);
            else if (p.apply_alert_actions)
                p.apply_alert_actions(m->request_id(), actions, done);
        }
        break;
    case pt::alert_handlers_request_k:
        if (auto* m = as((pp::alert_handlers_request_t*)nullptr); m && p.select_handlers)
            p.select_handlers(m->request_id(), static_cast<std::int32_t>(m->id()),
                              [this, s](std::uint32_t v, std::vector<pd::alert_handler_info_t>& r) {
                                  send_alert_handlers_reply(s, v, r);
                              });
        break;
    case pt::alert_handlers_modify_request_k:
        if (auto* m = as((pp::alert_handlers_modify_request_t*)nullptr)) {
            auto actions = to_vector<pd::alert_handler_action_t>(m->actions());
            auto done = [this, s](std::uint32_t v, std::vector<pd::alert_handler_action_t>& a,
                                  std::vector<pd::alert_handler_action_t>& f) {
                send_alert_handlers_modify_reply(s, v, a, f);
            };
            std::vector<pd::alert_handler_action_t> none;
            if (actions.empty())
                done(m->request_id(), none, none);
            else if (p.post_handler_update)
                p.post_handler_update(m->request_id(), actions, done);
        }
        break;
    case pt::traffic_modifiers_request_k:
        if (auto* m = as((pp::traffic_modifiers_request_t*)nullptr); m && p.select_modifiers)
            p.select_modifiers(m->request_id(), m->start(), m->stop(), m->types(),
                               [this, s](std::uint32_t v, std::vector<pd::traffic_modifier_t>& r) {
                                   send_traffic_modifiers_reply(s, v, r);
                               });
        break;
    case pt::traffic_modifiers_update_request_k:
        if (auto* m = as((pp::traffic_modifiers_update_request_t*)nullptr)) {
            pd::traffic_modifier_t r1, r2;
            if (static_cast<int>(m->modifier().type()) == 2 && p.process_modifier)
                p.process_modifier(m->modifier(), r1, r2);
            if (r1.has_start() && r1.has_type()) {
                auto upd = std::make_shared<pp::traffic_modifiers_update_t>();
                upd->mutable_modifier()->CopyFrom(r1);
                send_to_others(console_kind, pt::traffic_modifiers_update_k, upd, s);
            }
            auto reply = std::make_shared<pp::traffic_modifiers_update_reply_t>();
            reply->set_request_id(m->request_id());
            reply->mutable_applied()->Swap(&r1);
            reply->mutable_requested()->Swap(&r2);
            send_to_session(s, console_kind, pt::traffic_modifiers_update_reply_k, reply);
        }
        break;
    case pt::service_settings_request_k:
        if (auto* m = as((pp::service_settings_request_t*)nullptr); m && p.get_service_settings)
            p.get_service_settings(m->request_id(), [this, s](std::uint32_t v, pd::ctrl_service_settings_t& a,
                                                              pd::ctrl_service_settings_t& b) {
                send_service_settings_reply(s, v, a, b);
            });
        break;
    case pt::service_settings_modify_request_k:
        if (auto* m = as((pp::service_settings_modify_request_t*)nullptr); m && p.modify_service_settings)
            p.modify_service_settings(m->request_id(), m->settings(),
                                      [this, s](std::uint32_t v, pd::ctrl_service_settings_t& a,
                                                pd::ctrl_service_settings_t& f) {
                                          send_service_settings_modify_reply(s, v, a, f);
                                      });
        break;
    case pt::filter_info_request_k:
        if (auto* m = as((pp::filter_info_request_t*)nullptr); m && p.post_filter_info_request)
            p.post_filter_info_request(m->request_id(), [this, s](std::uint32_t v, pd::filter_info_t& info) {
                send_filter_info_reply(s, v, info);
            });
        break;
    case pt::filter_info_modify_request_k:
        if (auto* m = as((pp::filter_info_modify_request_t*)nullptr)) {
            auto done = [this, s](std::uint32_t v, std::vector<pd::filter_action_t>& a,
                                  std::vector<pd::filter_action_t>& f) { send_filter_info_modify_reply(s, v, a, f); };
            std::vector<pd::filter_action_t> actions;
            if (m->has_action())
                actions.push_back(m->action());
            std::vector<pd::filter_action_t> none;
            if (actions.empty())
                done(m->request_id(), none, none);
            else if (p.post_filter_update_request)
                p.post_filter_update_request(m->request_id(), actions, done);
        }
        break;
    case pt::filter_rules_list_request_k:
        if (auto* m = as((pp::filter_rules_list_request_t*)nullptr); m && p.post_rules_list_request)
            p.post_rules_list_request(m->request_id(), [this, s](std::uint32_t v, std::vector<pd::filter_rule_t>& r) {
                send_filter_rules_list_reply(s, v, r);
            });
        break;
    case pt::filter_rules_list_modify_request_k:
        if (auto* m = as((pp::filter_rules_list_modify_request_t*)nullptr)) {
            auto actions = to_vector<pd::filter_rule_action_t>(m->actions());
            auto done = [this, s](std::uint32_t v, std::vector<pd::filter_rule_action_t>& a,
                                  std::vector<pd::filter_rule_action_t>& f) {
                send_filter_rules_list_modify_reply(s, v, a, f);
            };
            std::vector<pd::filter_rule_action_t> none;
            if (actions.empty())
                done(m->request_id(), none, none);
            else if (p.post_rules_update_request)
                p.post_rules_update_request(m->request_id(), actions, done);
        }
        break;
    case pt::clear_data_request_k:
        if (auto* m = as((pp::clear_data_request_t*)nullptr)) {
            auto reply = std::make_shared<pp::clear_data_reply_t>();
            reply->set_request_id(m->request_id());
            if (!m->has_clear_before()) {
                send_to_session(s, console_kind, pt::clear_data_reply_k, reply);
                break;
            }
            const std::uint32_t t = m->clear_before();
            reply->set_clear_before(t);
            send_to_session(s, console_kind, pt::clear_data_reply_k, reply);
            auto upd = std::make_shared<pp::clear_data_update_t>();
            upd->set_clear_before(t);
            send_to_others(console_kind, pt::clear_data_update_k, upd, s);
            if (p.delete_traffic)
                p.delete_traffic(t);
            if (p.delete_alerts_before)
                p.delete_alerts_before(t);
            if (p.delete_modifiers)
                p.delete_modifiers(t);
        }
        break;
    case pt::network_info_request_k:
        if (auto* m = as((pp::network_info_request_t*)nullptr); m && p.post_network_info_request)
            p.post_network_info_request(m->request_id(),
                                        [this, s](std::uint32_t v, std::vector<pd::network_interface_info_t>& i,
                                                  std::vector<pd::network_node_info_t>& n) {
                                            send_network_info_reply(s, v, i, n);
                                        });
        break;
    case pt::idlmntr_terminal_idle_k:
        if (auto* m = as((pp::idlmntr_terminal_idle_t*)nullptr); m && p.set_terminal_idle)
            p.set_terminal_idle(static_cast<std::uint32_t>(s->get_sid()),
                                m->state() == pp::idlmntr_terminal_idle_t::user_idle_k);
        break;
    default:
        break;
    }
}

}  // namespace zorvane::service::manager
