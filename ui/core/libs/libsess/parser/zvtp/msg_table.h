#pragma once
// A peer's reading of payloads: libpkt's packet-type table says which types a
// kind of program receives and into which class each is read.
#include <libpkt/types/pkt_type.h>
#include <libsess/parser/zvtp/zvtp_parser.h>

#include <string>

namespace zorvane::libsess::parser::zvtp {

// The receiver's own types, then the ones every parser reads (the base's).
inline bool dispatch_for(libpkt::types::receiver_e receiver, zvtp_parser_t& base, const std::string& payload, int type,
                         msg_ptr_t& out)
{
    namespace pt = libpkt::types;
    if (out)
        return true;
    const pt::pkt_type_info_t* e = pt::find_pkt_type(static_cast<std::uint32_t>(type));
    if (e && e->direction != pt::direction_e::either_k && pt::is_accepted_by(receiver, e->type))
        zvtp_parser_t::read_payload(payload, e->type, out);
    base.zvtp_parser_t::dispatch_pkt(payload, type, out);
    return static_cast<bool>(out);
}

}  // namespace zorvane::libsess::parser::zvtp
