/*
 * Answers service status questions from a map that tests fill by name, one mutex guarding both the
 * map and the question log.
 */
#include <libplatform/services/fake/fake_service_status.h>

namespace zorvane::libplatform::services {

void fake_service_status_t::set(const std::string& name, state_e state)
{
    libcore::threads::lock_guard_t lock(mutex_);
    states_[name] = state;
}

void fake_service_status_t::remove(const std::string& name)
{
    libcore::threads::lock_guard_t lock(mutex_);
    states_.erase(name);
}

bool fake_service_status_t::is_running(const std::string& name, bool& error)
{
    libcore::threads::lock_guard_t lock(mutex_);
    queries_.push_back(name);
    const auto it = states_.find(name);
    // A missing name sets error without dereferencing `it`, and the return below relies on that
    // too.
    error = it == states_.end() || it->second == state_e::unreadable_k;
    return !error && it->second == state_e::running_k;
}

std::vector<std::string> fake_service_status_t::queries() const
{
    libcore::threads::lock_guard_t lock(mutex_);
    // The copy is made under the lock, so later questions don't change it.
    return queries_;
}

}  // namespace zorvane::libplatform::services
