#include <libsess/parser/zvtp/console/console_parser.h>

#include <libsess/parser/zvtp/msg_table.h>

namespace zorvane::libsess::parser::zvtp::console {

bool console_parser_t::dispatch_pkt(const std::string& payload, int type, msg_ptr_t& out)
{
    return dispatch_for(libpkt::types::receiver_e::console_k, *this, payload, type, out);
}

}  // namespace zorvane::libsess::parser::zvtp::console
