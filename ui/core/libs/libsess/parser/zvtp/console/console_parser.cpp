#include <libsess/parser/zvtp/console/console_parser.h>

#include <libpkt/proto/network/network.pb.h>
#include <libsess/parser/zvtp/msg_table.h>

namespace zorvane::libsess::parser::zvtp::console {

namespace {
namespace p = libpkt::proto;

const msg_entry_t table[] = {
    {10, make_msg<p::session_auth_invite_t>},
    {12, make_msg<p::session_auth_complete_t>},
    {101, make_msg<p::app_list_reply_t>},
    {102, make_msg<p::app_list_update_t>},
    {104, make_msg<p::app_list_modify_reply_t>},
    {111, make_msg<p::traffic_data_reply_t>},
    {112, make_msg<p::traffic_data_update_t>},
    {121, make_msg<p::hostname_data_reply_t>},
    {122, make_msg<p::hostname_data_update_t>},
    {131, make_msg<p::flow_list_reply_t>},
    {132, make_msg<p::flow_list_update_t>},
    {141, make_msg<p::alerts_data_reply_t>},
    {142, make_msg<p::alerts_data_update_t>},
    {144, make_msg<p::alerts_data_modify_reply_t>},
    {151, make_msg<p::alert_handlers_reply_t>},
    {152, make_msg<p::alert_handlers_update_t>},
    {154, make_msg<p::alert_handlers_modify_reply_t>},
    {161, make_msg<p::traffic_modifiers_reply_t>},
    {162, make_msg<p::traffic_modifiers_update_t>},
    {164, make_msg<p::traffic_modifiers_update_reply_t>},
    {170, make_msg<p::proto_info_update_t>},
    {171, make_msg<p::service_state_update_t>},
    {181, make_msg<p::service_settings_reply_t>},
    {182, make_msg<p::service_settings_update_t>},
    {184, make_msg<p::service_settings_modify_reply_t>},
    {191, make_msg<p::filter_info_reply_t>},
    {192, make_msg<p::filter_info_update_t>},
    {194, make_msg<p::filter_info_modify_reply_t>},
    {201, make_msg<p::filter_rules_list_reply_t>},
    {202, make_msg<p::filter_rules_list_update_t>},
    {204, make_msg<p::filter_rules_list_modify_reply_t>},
    {211, make_msg<p::clear_data_reply_t>},
    {212, make_msg<p::clear_data_update_t>},
    {222, make_msg<p::blocked_flow_list_update_t>},
    {231, make_msg<p::network_info_reply_t>},
    {232, make_msg<p::network_info_update_t>},
};
}  // namespace

bool console_parser_t::dispatch_pkt(const std::string& payload, int type, msg_ptr_t& out)
{
    return dispatch_with(table, static_cast<zvtp_parser_t&>(*this), payload, type, out);
}

}  // namespace zorvane::libsess::parser::zvtp::console
