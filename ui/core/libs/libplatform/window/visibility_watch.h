#pragma once
// Whether a window on the session's display is fully covered by others. The toolkit keeps
// a covered X window "exposed" and paints it as ever; the server's visibility events tell
// when nothing of it shows. They come on a connection of the watch's own (event masks are
// per client, so the toolkit's selection on the window stays as it is). The server sends a
// state only when it changes (and when the window maps): at the start the watch works it out
// from the windows stacked above. Under a compositing window manager the server reports
// every window unobscured: it then never says covered.
#include <cstdint>
#include <memory>
#include <string>

namespace zorvane::libplatform::window {

class visibility_watch_t {
public:
    virtual ~visibility_watch_t() = default;

    // Follows this window from now on (a second call follows another one instead), from the
    // state it is in now. False when the display cannot be reached or refuses: it then counts
    // as never covered.
    virtual bool watch(std::uint64_t window) = 0;
    // Readable when events wait; -1 while nothing is watched.
    virtual int fd() const = 0;
    // Reads what waits. A broken connection closes the watch: the window then counts as shown.
    virtual void read_events() = 0;
    virtual bool obscured() const = 0;
};

// The X backend, on `display` (empty: $DISPLAY, as the toolkit takes it).
std::unique_ptr<visibility_watch_t> make_x11_visibility_watch(const std::string& display = {});

}  // namespace zorvane::libplatform::window
