/*
 * Dispatches packets through a table of its own, where the console and service parsers select by
 * receiver.
 */
#include <libsess/parser/zvtp/idlmntr/idlmntr_parser.h>

#include <libpkt/proto/network/network.pb.h>
#include <libsess/parser/zvtp/msg_table.h>

namespace zorvane::libsess::parser::zvtp::idlmntr {

namespace {
namespace p = libpkt::proto;

// Pairs a packet type with its message maker: 301 goes with idlmntr_settings_upd_t.
const msg_entry_t table[] = {
    {5, make_msg<p::auth_by_cookie_reply_t>},
    {301, make_msg<p::idlmntr_settings_upd_t>},
};
}  // namespace

bool idlmntr_parser_t::dispatch_pkt(const std::string& payload, int type, msg_ptr_t& out)
{
    return dispatch_with(table, static_cast<zvtp_parser_t&>(*this), payload, type, out);
}

}  // namespace zorvane::libsess::parser::zvtp::idlmntr
