#include <libsess/parser/zvtp/ctrlsvc/ctrlsvc_parser.h>

#include <libpkt/proto/network/network.pb.h>
#include <libsess/parser/zvtp/msg_table.h>

namespace zorvane::libsess::parser::zvtp::ctrlsvc {

namespace {
namespace p = libpkt::proto;

const msg_entry_t table[] = {
    {4, make_msg<p::auth_by_cookie_request_t>},
    {11, make_msg<p::session_auth_invite_reply_t>},
    {100, make_msg<p::app_list_request_t>},
    {103, make_msg<p::app_list_modify_request_t>},
    {110, make_msg<p::traffic_data_request_t>},
    {120, make_msg<p::hostname_data_request_t>},
    {130, make_msg<p::flow_list_request_t>},
    {140, make_msg<p::alerts_data_request_t>},
    {143, make_msg<p::alerts_data_modify_request_t>},
    {150, make_msg<p::alert_handlers_request_t>},
    {153, make_msg<p::alert_handlers_modify_request_t>},
    {160, make_msg<p::traffic_modifiers_request_t>},
    {163, make_msg<p::traffic_modifiers_update_request_t>},
    {180, make_msg<p::service_settings_request_t>},
    {183, make_msg<p::service_settings_modify_request_t>},
    {190, make_msg<p::filter_info_request_t>},
    {193, make_msg<p::filter_info_modify_request_t>},
    {200, make_msg<p::filter_rules_list_request_t>},
    {203, make_msg<p::filter_rules_list_modify_request_t>},
    {210, make_msg<p::clear_data_request_t>},
    {230, make_msg<p::network_info_request_t>},
    {300, make_msg<p::idlmntr_terminal_idle_t>},
};
}  // namespace

bool ctrlsvc_parser_t::dispatch_pkt(const std::string& payload, int type, msg_ptr_t& out)
{
    return dispatch_with(table, static_cast<zvtp_parser_t&>(*this), payload, type, out);
}

}  // namespace zorvane::libsess::parser::zvtp::ctrlsvc
