#pragma once
// The idle monitor's parser: its sign-in reply and settings from the service.
#include <libsess/parser/zvtp/zvtp_parser.h>

namespace zorvane::libsess::parser::zvtp::idlmntr {

class idlmntr_parser_t : public zvtp_parser_t {
public:
    bool dispatch_pkt(const std::string& payload, int type, msg_ptr_t& out) override;
};

}  // namespace zorvane::libsess::parser::zvtp::idlmntr
