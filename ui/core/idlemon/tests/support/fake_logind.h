#pragma once
// logind as far as the lock notifications ask it, on a private bus: GetSession
// for one session id, and that session's LockedHint, Lock and Unlock.
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zorvane::idlemon::testing {

class fake_logind_t {
public:
    fake_logind_t(const std::string& address, std::string session);
    ~fake_logind_t();
    fake_logind_t(const fake_logind_t&) = delete;
    fake_logind_t& operator=(const fake_logind_t&) = delete;

    bool ready() const { return ready_; }
    // Emits the session's Lock or Unlock signal.
    void signal(const char* name);
    // Also stands in for the desktop's idle monitor (GNOME's Mutter IdleMonitor) on the
    // same bus, answering GetIdletime with the value last set.
    bool serve_idle_monitor();
    void set_idle_ms(std::uint64_t ms) { idle_ms_ = ms; }

    static constexpr const char* session_path = "/org/freedesktop/login1/session/c7";

private:
    void post(std::function<void()> work);
    void run_work();
    static int get_session(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int get_idletime(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int get_locked(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                          sd_bus_error*);

    std::string session_;
    bool locked_ = false;
    std::atomic<std::uint64_t> idle_ms_{0};
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::deque<std::function<void()>> work_;
};

}  // namespace zorvane::idlemon::testing
