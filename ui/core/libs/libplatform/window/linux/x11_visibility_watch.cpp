#include <libplatform/window/visibility_watch.h>

#include <libplatform/window/linux/x11_covered.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace zorvane::libplatform::window {
namespace {

class x11_visibility_watch_t final : public visibility_watch_t {
public:
    explicit x11_visibility_watch_t(std::string display) : display_(std::move(display)) {}
    ~x11_visibility_watch_t() override { close(); }

    bool watch(std::uint64_t window) override
    {
        if (window == 0)
            return false;
        if (!connection_) {
            xcb_connection_t* c = xcb_connect(display_.empty() ? nullptr : display_.c_str(), &screen_);
            if (xcb_connection_has_error(c)) {
                xcb_disconnect(c);
                return false;
            }
            connection_ = c;
        }
        if (window_ != 0 && window_ != window) {
            const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            xcb_change_window_attributes(connection_, xcb_window_t(window_), XCB_CW_EVENT_MASK, &none);
        }
        window_ = window;
        const std::uint32_t mask = XCB_EVENT_MASK_VISIBILITY_CHANGE;
        const xcb_void_cookie_t cookie =
            xcb_change_window_attributes_checked(connection_, xcb_window_t(window), XCB_CW_EVENT_MASK, &mask);
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            std::free(error);
            window_ = 0;
            return false;
        }
        // The server says nothing until the visibility next changes: the state it holds now
        // comes from the stacking order. Events after the selection, the check's reply may
        // have brought some, each tell a later state and go over it (a poll of fd() would
        // not see those already read).
        obscured_ = covered_by_windows_above(connection_, screen_, xcb_window_t(window));
        read_events();
        return true;
    }

    int fd() const override { return connection_ ? xcb_get_file_descriptor(connection_) : -1; }

    void read_events() override
    {
        if (!connection_)
            return;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_VISIBILITY_NOTIFY) {
                const auto* v = reinterpret_cast<xcb_visibility_notify_event_t*>(event);
                if (v->window == xcb_window_t(window_))
                    obscured_ = v->state == XCB_VISIBILITY_FULLY_OBSCURED;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection_)) {
            // The server went away or closed us: from now on the window counts as shown.
            close();
            obscured_ = false;
        }
    }

    bool obscured() const override { return obscured_; }

private:
    void close()
    {
        if (connection_)
            xcb_disconnect(connection_);
        connection_ = nullptr;
        window_ = 0;
    }

    std::string display_;
    xcb_connection_t* connection_ = nullptr;
    int screen_ = 0;
    std::uint64_t window_ = 0;
    bool obscured_ = false;
};

}  // namespace

std::unique_ptr<visibility_watch_t> make_x11_visibility_watch(const std::string& display)
{
    return std::make_unique<x11_visibility_watch_t>(display);
}

}  // namespace zorvane::libplatform::window
