#include <libsess/parser/zvtp/console/console_parser.h>

#include <libpkt/repeated_entries.h>
#include <libsess/parser/zvtp/console/console_caps.h>
#include <libsess/parser/zvtp/msg_table.h>

namespace zorvane::libsess::parser::zvtp::console {

bool console_parser_t::dispatch_pkt(const std::string& payload, int type, msg_ptr_t& out)
{
    return dispatch_for(libpkt::types::receiver_e::console_k, *this, payload, type, out);
}

std::uint32_t console_parser_t::frame_cap() const { return console_frame_cap(); }

bool console_parser_t::payload_size_fits(int type, std::size_t size) const
{
    return type > 0 && size <= console_cap(static_cast<std::uint32_t>(type)).max_bytes;
}

bool console_parser_t::payload_entries_fit(int type, const std::string& payload) const
{
    const auto* e = libpkt::types::find_pkt_type(static_cast<std::uint32_t>(type));
    if (e == nullptr)
        return true;  // no class to read it into: refused as an unknown type
    const std::uint32_t cap = console_cap(e->type).max_entries;
    const auto n = libpkt::count_repeated_entries(e->class_name, payload, cap);
    // Bytes the count cannot follow (a group, a cut field) are not let through
    // to a parser that might read on past them.
    return n && *n <= cap;
}

}  // namespace zorvane::libsess::parser::zvtp::console
