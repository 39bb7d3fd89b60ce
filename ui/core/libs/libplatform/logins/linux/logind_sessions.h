#pragma once
// The login sessions logind has, over the system bus: ListSessions, then each
// session's state, class, display and leader, and its user's runtime folder.
#include <libplatform/logins/logins.h>

namespace zorvane::libplatform::logins::lnx {

class logind_sessions_t : public session_source_t {
public:
    bool list_sessions(std::vector<login_session_t>& out, error_t& error) override;
};

}  // namespace zorvane::libplatform::logins::lnx
