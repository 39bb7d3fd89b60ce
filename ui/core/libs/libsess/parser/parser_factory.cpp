/*
 * Turns a session's protocol and proto numbers into a concrete parser: a linear search of those
 * already made comes first, then a switch that builds, initialises and stores a new one.
 */
#include <libsess/parser/parser_factory.h>

#include <libsess/parser/zvtp/console/console_parser.h>
#include <libsess/parser/zvtp/ctrlsvc/ctrlsvc_parser.h>
#include <libsess/parser/zvtp/idlmntr/idlmntr_parser.h>
#include <libsess/zvtp_sess_info.h>

namespace zorvane::libsess::parser {

void parser_factory_t::create_parser(const sess_ptr_t& rec, const std::shared_ptr<complete_handlers_t>& handlers,
                                     const std::shared_ptr<events::event_mng_t>& event_mng,
                                     std::shared_ptr<proto_parser_t>& out)
{
    auto cfg = rec->get_cfg();
    auto info = std::dynamic_pointer_cast<zvtp_sess_info_t>(rec->get_info());
    // A failed cast leaves info null and ends here too; out is not touched, so the caller must
    // pass it in empty.
    if (!cfg || !info || cfg->protocol != 1)
        return;
    // A match keeps the handlers and event manager of the call that made it; those passed now are
    // ignored.
    for (const auto& p : parsers) {
        if (p.protocol == 1 && p.proto == info->proto) {
            out = p.parser;
            return;
        }
    }
    std::shared_ptr<proto_parser_t> made;
    switch (info->proto) {
    case 1:
        made = std::make_shared<zvtp::ctrlsvc::ctrlsvc_parser_t>();
        break;
    case 50:
        made = std::make_shared<zvtp::console::console_parser_t>();
        break;
    case 100:
        made = std::make_shared<zvtp::idlmntr::idlmntr_parser_t>();
        break;
    default:
        return;
    }
    // Must precede the hand-out, since later matches skip init.
    made->init(handlers, event_mng);
    parser_info_t entry;
    entry.protocol = cfg->protocol;
    entry.proto = info->proto;
    entry.parser = made;
    parsers.push_back(entry);
    out = std::move(made);
}

}  // namespace zorvane::libsess::parser
