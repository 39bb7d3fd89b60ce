#pragma once
// The system's idle source: idle time from the desktop's idle monitor on the session bus
// (Wayland and X11 desktops alike), else from the X server, else logind's idle hint; lock
// state from logind. Each part works or fails on its own; failures are logged once.
#include <libcore/threads/mutex.h>
#include <libplatform/idle/idle_source.h>
#include <libplatform/idle/linux/bus_idle.h>
#include <libplatform/idle/linux/logind_lock.h>
#include <libplatform/idle/linux/xss_idle.h>

namespace zorvane::libplatform::idle::lnx {

class system_idle_source_t : public idle_source_t {
public:
    explicit system_idle_source_t(system_options_t options);
    ~system_idle_source_t() override;

    bool idle_ms(std::uint64_t& ms) override;
    bool start(lock_callback_t callback) override;
    void stop() override;
    bool is_locked(bool& known) override;

private:
    system_options_t options_;
    libcore::threads::mutex_t open_lock;
    bool open_tried GUARDED_BY(open_lock) = false;
    xss_idle_t x11;
    bool x11_open GUARDED_BY(open_lock) = false;
    bus_idle_t bus_;
    logind_idle_t logind_idle;
    int logged_source GUARDED_BY(open_lock) = -1;
    logind_lock_t logind_;
};

}  // namespace zorvane::libplatform::idle::lnx
