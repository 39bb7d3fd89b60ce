#pragma once
// Whether a window manager runs on an X display: tests that stack windows wait for it.
// Include after gtest and Qt: Xlib's macros would break their templates.
#include <X11/Xlib.h>

namespace zvgui_test {

// A window manager runs once it names its check window on the root.
inline bool windowManagerRuns(const char* display = nullptr)
{
    Display* d = XOpenDisplay(display);
    if (!d)
        return false;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool named = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format,
                                          &count, &after, &data) == Success &&
                       count == 1;
    if (data)
        XFree(data);
    XCloseDisplay(d);
    return named;
}

}  // namespace zvgui_test
