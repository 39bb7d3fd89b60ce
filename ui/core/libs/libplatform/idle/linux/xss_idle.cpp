#include <libplatform/idle/linux/xss_idle.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace zorvane::libplatform::idle::lnx {

xss_idle_t::~xss_idle_t() { close(); }

bool xss_idle_t::open(const std::string& display, std::string& error)
{
    close();
    std::lock_guard g(_lock);
    Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!d) {
        const char* name = XDisplayName(display.empty() ? nullptr : display.c_str());
        error = std::string("cannot open X display \"") + (name ? name : "") + "\"";
        return false;
    }
    int event_base = 0;
    int error_base = 0;
    if (!XScreenSaverQueryExtension(d, &event_base, &error_base)) {
        XCloseDisplay(d);
        error = "the X server has no screensaver extension";
        return false;
    }
    _display = d;
    return true;
}

void xss_idle_t::close()
{
    std::lock_guard g(_lock);
    if (_display) {
        XCloseDisplay(_display);
        _display = nullptr;
    }
}

bool xss_idle_t::is_open()
{
    std::lock_guard g(_lock);
    return _display != nullptr;
}

bool xss_idle_t::idle_ms(std::uint64_t& ms)
{
    std::lock_guard g(_lock);
    if (!_display)
        return false;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info)
        return false;
    const bool ok = XScreenSaverQueryInfo(_display, DefaultRootWindow(_display), info) != 0;
    if (ok)
        ms = info->idle;
    XFree(info);
    return ok;
}

}  // namespace zorvane::libplatform::idle::lnx
