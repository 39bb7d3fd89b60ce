#include <libsess/parser/zvtp/ctrlsvc/ctrlsvc_parser.h>

#include <libpkt/repeated_entries.h>
#include <libsess/parser/zvtp/ctrlsvc/ctrlsvc_caps.h>
#include <libsess/parser/zvtp/msg_table.h>

namespace zorvane::libsess::parser::zvtp::ctrlsvc {

bool ctrlsvc_parser_t::dispatch_pkt(const std::string& payload, int type, msg_ptr_t& out)
{
    return dispatch_for(libpkt::types::receiver_e::service_k, *this, payload, type, out);
}

std::uint32_t ctrlsvc_parser_t::frame_cap() const { return ctrlsvc_frame_cap(); }

bool ctrlsvc_parser_t::payload_size_fits(int type, std::size_t size) const
{
    return type > 0 && size <= ctrlsvc_cap(static_cast<std::uint32_t>(type)).max_bytes;
}

bool ctrlsvc_parser_t::payload_entries_fit(int type, const std::string& payload) const
{
    const auto* e = libpkt::types::find_pkt_type(static_cast<std::uint32_t>(type));
    if (e == nullptr)
        return true;  // no class to read it into: refused as an unknown type
    const std::uint32_t cap = ctrlsvc_cap(e->type).max_entries;
    const auto n = libpkt::count_repeated_entries(e->class_name, payload, cap);
    // A whole list past its bound is refused, not cut: nothing of it is applied.
    return n && *n <= cap;
}

}  // namespace zorvane::libsess::parser::zvtp::ctrlsvc
