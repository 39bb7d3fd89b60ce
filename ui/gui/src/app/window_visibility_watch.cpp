#include "window_visibility_watch.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <cstdlib>

CWindowVisibilityWatch::CWindowVisibilityWatch(QObject* parent) : QObject(parent) {}

CWindowVisibilityWatch::~CWindowVisibilityWatch()
{
    close();
}

bool CWindowVisibilityWatch::watch(WId window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || window == 0)
        return false;
    if (!connection_) {
        // The display the toolkit opened: it takes it from the environment too.
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return false;
        }
        connection_ = c;
        notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
        QObject::connect(notifier_, &QSocketNotifier::activated, this, &CWindowVisibilityWatch::readEvents);
    }
    if (window_ != 0 && window_ != window) {
        const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(connection_, xcb_window_t(window_), XCB_CW_EVENT_MASK, &none);
    }
    window_ = window;
    const uint32_t mask = XCB_EVENT_MASK_VISIBILITY_CHANGE;
    xcb_void_cookie_t cookie =
        xcb_change_window_attributes_checked(connection_, xcb_window_t(window), XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
        std::free(error);
        window_ = 0;
        return false;
    }
    // The reply to the check may have brought events with it: the notifier would not see them.
    readEvents();
    return true;
}

void CWindowVisibilityWatch::readEvents()
{
    if (!connection_)
        return;
    bool obscured = obscured_;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        if ((event->response_type & 0x7f) == XCB_VISIBILITY_NOTIFY) {
            const auto* v = reinterpret_cast<xcb_visibility_notify_event_t*>(event);
            if (v->window == xcb_window_t(window_))
                obscured = v->state == XCB_VISIBILITY_FULLY_OBSCURED;
        }
        std::free(event);
    }
    if (xcb_connection_has_error(connection_)) {
        // The server went away or closed us: from now on the window counts as shown.
        close();
        obscured = false;
    }
    if (obscured != obscured_) {
        obscured_ = obscured;
        emit obscuredChanged(obscured);
    }
}

void CWindowVisibilityWatch::close()
{
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    if (connection_) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
    }
    window_ = 0;
}
