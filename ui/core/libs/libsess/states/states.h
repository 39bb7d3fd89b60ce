#pragma once
// Details of a state change: the error of state 100, the bound endpoint of a
// server session that reached state 4.
#include <libpkt/proto/common/common.pb.h>
#include <libsess/session/sess.h>

namespace zorvane::libsess::states {

class error_info_t : public session::state_info_t {
public:
    libpkt::data::error_type_t error;

    error_info_t() = default;
    explicit error_info_t(int code) { error.set_error(static_cast<libpkt::data::error_type_t_error_e>(code)); }
};

class sess_srv_started_t : public session::state_info_t {
public:
    session::endpoint_t endpoint;

    explicit sess_srv_started_t(const session::endpoint_t& ep) : endpoint(ep) {}
};

}  // namespace zorvane::libsess::states
