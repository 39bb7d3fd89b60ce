#pragma once
// Idle time from the X server's screensaver extension: the server counts the time
// since the last input event of any of its input devices.
#include <libcore/threads/mutex.h>
#include <libplatform/error.h>

#include <cstdint>
#include <string>

struct _XDisplay;  // NOLINT(bugprone-reserved-identifier): Xlib's own name, declared to keep Xlib out

namespace zorvane::libplatform::idle::lnx {

class xss_idle_t {
public:
    xss_idle_t() = default;
    ~xss_idle_t();
    xss_idle_t(const xss_idle_t&) = delete;
    xss_idle_t& operator=(const xss_idle_t&) = delete;

    // Opens `display` (empty takes $DISPLAY). False, with the reason in `error`, when
    // the display cannot be opened or has no screensaver extension.
    bool open(const std::string& display, error_t& error);
    void close();
    bool is_open();

    // False when no display is open, the server did not answer or the connection
    // to it was lost.
    bool idle_ms(std::uint64_t& ms);

private:
    static void on_connection_lost(_XDisplay* display, void* self);

    bool lost_ = false;
    libcore::threads::mutex_t lock_;  // Xlib calls on one connection are serialised here
    _XDisplay* display_ GUARDED_BY(lock_) = nullptr;
};

}  // namespace zorvane::libplatform::idle::lnx
