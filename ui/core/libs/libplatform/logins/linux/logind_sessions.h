#pragma once
// The login sessions logind has, over the system bus: ListSessions, then each
// session's state, class, display and leader, and its user's runtime folder. The bus
// connection is kept from list to list (the proxy settings ask every second, and each
// connect is a socket, an authentication and a Hello); where no bus answers, it is tried
// again after os::bus_retry_ms.
#include <libcore/threads/mutex.h>
#include <libplatform/logins/logins.h>
#include <libplatform/os/bus.h>

#include <cstdint>

namespace zorvane::libplatform::logins::lnx {

class logind_sessions_t : public session_source_t {
public:
    bool list_sessions(std::vector<login_session_t>& out, error_t& error) override;

private:
    libcore::threads::mutex_t lock_;
    os::bus_t bus_ GUARDED_BY(lock_);
    std::uint64_t next_open_ms_ GUARDED_BY(lock_) = 0;
    int open_error_ GUARDED_BY(lock_) = 0;  // of the last open that failed, a negative errno value
};

}  // namespace zorvane::libplatform::logins::lnx
