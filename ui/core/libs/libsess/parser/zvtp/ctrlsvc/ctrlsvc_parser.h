#pragma once
// The service's parser: requests of the graphical program and the idle monitor's reports.
#include <libsess/parser/zvtp/zvtp_parser.h>

namespace zorvane::libsess::parser::zvtp::ctrlsvc {

class ctrlsvc_parser_t : public zvtp_parser_t {
public:
    bool dispatch_pkt(const std::string& payload, int type, msg_ptr_t& out) override;
};

}  // namespace zorvane::libsess::parser::zvtp::ctrlsvc
