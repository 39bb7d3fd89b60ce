#include <libsess/parser/zvtp/ctrlsvc/ctrlsvc_parser.h>

#include <libsess/parser/zvtp/msg_table.h>

namespace zorvane::libsess::parser::zvtp::ctrlsvc {

bool ctrlsvc_parser_t::dispatch_pkt(const std::string& payload, int type, msg_ptr_t& out)
{
    return dispatch_for(libpkt::types::receiver_e::service_k, *this, payload, type, out);
}

}  // namespace zorvane::libsess::parser::zvtp::ctrlsvc
