#pragma once
// The service's parser: requests of the graphical program and the idle monitor's
// reports, each type within its own caps (ctrlsvc_caps.h).
#include <libsess/parser/zvtp/zvtp_parser.h>

namespace zorvane::libsess::parser::zvtp::ctrlsvc {

class ctrlsvc_parser_t : public zvtp_parser_t {
public:
    bool dispatch_pkt(const std::string& payload, int type, msg_ptr_t& out) override;
    std::uint32_t frame_cap() const override;
    bool payload_size_fits(int type, std::size_t size) const override;
    bool payload_entries_fit(int type, const std::string& payload) const override;
};

}  // namespace zorvane::libsess::parser::zvtp::ctrlsvc
