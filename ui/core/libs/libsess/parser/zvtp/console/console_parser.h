#pragma once
// The graphical program's parser: replies and updates from the service, each
// type within its own caps (console_caps.h).
#include <libsess/parser/zvtp/zvtp_parser.h>

namespace zorvane::libsess::parser::zvtp::console {

class console_parser_t : public zvtp_parser_t {
public:
    bool dispatch_pkt(const std::string& payload, int type, msg_ptr_t& out) override;
    std::uint32_t frame_cap() const override;
    bool payload_size_fits(int type, std::size_t size) const override;
    bool payload_entries_fit(int type, const std::string& payload) const override;
};

}  // namespace zorvane::libsess::parser::zvtp::console
