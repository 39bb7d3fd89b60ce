/*
 * Turns the X server's visibility events for one window into a Qt signal: watch() ties the
 * platform watch's descriptor to a socket notifier, and readEvents() emits only when the covered
 * state flips.
 */
#include "window_visibility_watch.h"

#include <libplatform/window/visibility_watch.h>

#include <QGuiApplication>
#include <QSocketNotifier>

CWindowVisibilityWatch::CWindowVisibilityWatch(QObject* parent) : QObject(parent) {}

// Defaulted here, not in the header, because unique_ptr needs the complete visibility_watch_t to
// delete it.
CWindowVisibilityWatch::~CWindowVisibilityWatch() = default;

bool CWindowVisibilityWatch::watch(WId window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || window == 0)
        return false;
    if (!watch_)
        watch_ = zorvane::libplatform::window::make_x11_visibility_watch();
    const bool ok = watch_->watch(window);
    if (ok && !notifier_) {
        notifier_ = new QSocketNotifier(watch_->fd(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &CWindowVisibilityWatch::readEvents);
    }
    // The state may have changed with the events the start brought.
    readEvents();
    return ok;
}

void CWindowVisibilityWatch::readEvents()
{
    watch_->read_events();
    if (watch_->fd() < 0 && notifier_) {
        // The connection broke: the watch closed and the window counts as shown.
        notifier_->setEnabled(false);
        // Deleted later, since this can run inside the notifier's own activated signal.
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    if (watch_->obscured() != obscured_) {
        obscured_ = watch_->obscured();
        emit obscuredChanged(obscured_);
    }
}
