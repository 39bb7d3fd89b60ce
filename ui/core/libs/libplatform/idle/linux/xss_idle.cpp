/*
 * Keeps one X connection and asks the server's screensaver extension for the idle time. When the
 * connection breaks, Xlib calls the exit handler, which sets lost_, and idle_ms then fails until
 * close or a new open clears it.
 */
#include <libplatform/idle/linux/xss_idle.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace zorvane::libplatform::idle::lnx {
namespace {

// Xlib's own handler prints and ends the process; this one leaves the ending to
// the exit handler of each display.
int quiet_io_error(Display*) { return 0; }

}  // namespace

xss_idle_t::~xss_idle_t() { close(); }

bool xss_idle_t::open(const std::string& display, error_t& error)
{
    // Drops an earlier connection, and does so before the guard below because close takes lock_
    // itself.
    close();
    libcore::threads::lock_guard_t g(lock_);
    Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!d) {
        // Gives the name Xlib would have tried, so with an empty `display` the error shows the
        // value from the environment.
        const char* name = XDisplayName(display.empty() ? nullptr : display.c_str());
        error = {std::string("XOpenDisplay \"") + (name ? name : "") + "\"", 0};
        return false;
    }
    int event_base = 0;
    int error_base = 0;
    if (!XScreenSaverQueryExtension(d, &event_base, &error_base)) {
        XCloseDisplay(d);
        error = {"the X server has no screensaver extension", 0};
        return false;
    }
    // Without this Xlib ends the whole process when the server goes away.
    XSetIOErrorHandler(quiet_io_error);
    // The default exit handler ends the process; this one returns, so the interrupted Xlib call
    // returns to its caller.
    XSetIOErrorExitHandler(d, on_connection_lost, this);
    display_ = d;
    lost_ = false;
    return true;
}

void xss_idle_t::close()
{
    libcore::threads::lock_guard_t g(lock_);
    if (display_) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
    lost_ = false;
}

// Runs inside the Xlib call that met the error, and that call is made under lock_, so taking lock_
// here would deadlock.
void xss_idle_t::on_connection_lost(_XDisplay*, void* self) { static_cast<xss_idle_t*>(self)->lost_ = true; }

bool xss_idle_t::is_open()
{
    libcore::threads::lock_guard_t g(lock_);
    return display_ != nullptr;
}

bool xss_idle_t::idle_ms(std::uint64_t& ms)
{
    libcore::threads::lock_guard_t g(lock_);
    if (!display_ || lost_)
        return false;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info)
        return false;
    const bool ok = XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info) != 0;
    // The connection can break during the query itself, so lost_ is looked at again and ms stays
    // untouched on failure.
    if (ok && !lost_)
        ms = info->idle;
    XFree(info);
    return ok && !lost_;
}

}  // namespace zorvane::libplatform::idle::lnx
