#pragma once
// The graphical program's parser: replies and updates from the service.
#include <libsess/parser/zvtp/zvtp_parser.h>

namespace zorvane::libsess::parser::zvtp::console {

class console_parser_t : public zvtp_parser_t {
public:
    bool dispatch_pkt(const std::string& payload, int type, msg_ptr_t& out) override;
};

}  // namespace zorvane::libsess::parser::zvtp::console
