#pragma once
// Scriptable service status for tests: each name is given a state; every
// question is recorded.
#include <libcore/threads/mutex.h>
#include <libplatform/services/service_status.h>

#include <map>
#include <string>
#include <vector>

namespace zorvane::libplatform::services {

class fake_service_status_t : public service_status_t {
public:
    enum class state_e {
        running_k,     // read, runs
        stopped_k,     // read, does not run (stopped, starting, stopping)
        unreadable_k,  // the manager could not be asked about it
    };

    // Names never set answer as unknown services: false with error.
    void set(const std::string& name, state_e state);
    void remove(const std::string& name);

    bool is_running(const std::string& name, bool& error) override;

    std::vector<std::string> queries() const;

private:
    mutable libcore::threads::mutex_t mutex_;
    std::map<std::string, state_e> states_ GUARDED_BY(mutex_);
    std::vector<std::string> queries_ GUARDED_BY(mutex_);
};

}  // namespace zorvane::libplatform::services
