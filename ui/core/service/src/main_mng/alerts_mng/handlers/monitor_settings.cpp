/*
 * Keeps one process-wide copy of the monitor settings behind a mutex; callers read and replace it
 * by value, so no reference to it leaves the lock.
 */
#include <main_mng/alerts_mng/handlers/monitor_settings.h>

#include <mutex>

namespace zorvane::service::manager::alerts::handlers {

namespace {
std::mutex settings_lock;
monitor_settings_t& held()
{
    static monitor_settings_t s;
    return s;
}
}  // namespace

monitor_settings_t monitor_settings()
{
    std::lock_guard<std::mutex> g(settings_lock);
    return held();
}

void set_monitor_settings(const monitor_settings_t& settings)
{
    std::lock_guard<std::mutex> g(settings_lock);
    held() = settings;
}

}  // namespace zorvane::service::manager::alerts::handlers
