#pragma once
#include <libpkt/proto/common/common.pb.h>

#include <string>

namespace zorvane::service::data {

// One connection the firewall blocked, as its log describes it.
struct blocked_flow_info_t {
    virtual ~blocked_flow_info_t() = default;
    libpkt::data::flow_info_t flow_info;  // process id and the flow with both ends
    std::u16string application_path;
};

}  // namespace zorvane::service::data
