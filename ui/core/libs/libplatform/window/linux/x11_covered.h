#pragma once
// Whether a window is fully covered, worked out from the stacking order. The server tells a
// change of visibility only when it happens: a window already covered when its watch starts
// hears nothing until the next change, so the watch asks once from what the server holds.
#include <xcb/xcb.h>

namespace zorvane::libplatform::window {

// True when the viewable windows stacked above the window's top-level (its ancestor on the
// root, a window manager's frame) together cover all that shows of it: the window clipped by
// its ancestors and the screen. False when it is not viewable, when anything cannot be read,
// and under a compositing manager or on XWayland (which show what the stacking hides, e.g.
// behind a translucent window, and where the server itself reports every window unobscured).
bool covered_by_windows_above(xcb_connection_t* connection, int screen, xcb_window_t window);

}  // namespace zorvane::libplatform::window
