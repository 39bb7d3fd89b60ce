/*
 * Turns the kernel's inotify events for one folder into change_t entries. start opens a fresh
 * non-blocking descriptor with a single watch on it, and read_changes drains the queue until
 * nothing is left. A failed start, a read error or the loss of the folder ends in stop, so
 * watching() turns false and the owner must call start again.
 */
#include "inotify_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace zorvane::libplatform::watch {

inotify_watch_t::~inotify_watch_t() { stop(); }

void inotify_watch_t::stop()
{
    // Closing the descriptor also drops its watch and any events still queued.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    wd = -1;
}

bool inotify_watch_t::start(const std::string& folder, error_t& error)
{
    stop();
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        error = {"inotify_init1", errno};
        return false;
    }
    // Creation and rename-onto count as writes: most tools replace a file by writing a
    // temporary one and renaming it over the old name.
    const std::uint32_t mask = IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    // IN_ONLYDIR in the mask makes this call fail when the path names a file.
    wd = ::inotify_add_watch(fd_, folder.c_str(), mask);
    if (wd < 0) {
        // errno is copied before stop(), whose close could overwrite it.
        error = {"inotify_add_watch", errno};
        stop();
        return false;
    }
    return true;
}

bool inotify_watch_t::read_changes(std::vector<change_t>& out, error_t& error)
{
    if (!watching()) {
        error = {"not watching", 0};
        return false;
    }
    // Holds at least 16 events with the longest name; read fails with EINVAL when the next event
    // does not fit.
    alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // An empty queue is the normal way out, with everything read so far in out.
            if (errno == EAGAIN)
                return true;
            error = {"read", errno};
            stop();
            return false;
        }
        bool gone = false;
        for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            // Advanced before the checks so that each continue moves on. len counts the name's
            // padding: 16 header bytes and a len of 16 step by 32.
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                out.push_back({{}, change_e::overflow});
                continue;
            }
            if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                // Noted rather than returned at once, so changes later in the same buffer still
                // reach out.
                gone = true;
                continue;
            }
            if (ev->len == 0)
                continue;
            change_t c;
            // The name is padded with null bytes up to len, so it ends at the first of them.
            c.name.assign(ev->name, ::strnlen(ev->name, ev->len));
            if (ev->mask & IN_CREATE)
                c.what = change_e::created;
            else if (ev->mask & IN_MOVED_TO)
                c.what = change_e::moved_in;
            else if (ev->mask & IN_DELETE)
                c.what = change_e::removed;
            else if (ev->mask & IN_MOVED_FROM)
                c.what = change_e::moved_out;
            else
                c.what = change_e::written;
            out.push_back(std::move(c));
        }
        if (gone) {
            error = {"the watched folder was removed or moved", 0};
            stop();
            return false;
        }
    }
}

std::unique_ptr<folder_watch_t> make_folder_watch() { return std::make_unique<inotify_watch_t>(); }

}  // namespace zorvane::libplatform::watch
