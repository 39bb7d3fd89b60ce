/*
 * Binds the two factory functions to the logind session source and the user-switching launcher;
 * each call makes a new object.
 */
#include <libplatform/logins/linux/logind_sessions.h>
#include <libplatform/logins/linux/user_launcher.h>

namespace zorvane::libplatform::logins {

std::shared_ptr<session_source_t> make_system_session_source() { return std::make_shared<lnx::logind_sessions_t>(); }

std::shared_ptr<launcher_t> make_system_launcher() { return std::make_shared<lnx::user_launcher_t>(); }

}  // namespace zorvane::libplatform::logins
