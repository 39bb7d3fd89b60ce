#pragma once
// One application waiting to have its file read: the path to read and the copy of the
// application record taken when the request was queued.
#include <libpkt/proto/common/common.pb.h>

#include <string>

namespace zorvane::service::manager {

struct app_resolve_request_t {
    std::u16string path;
    libpkt::data::application_info_t info;
};

}  // namespace zorvane::service::manager
