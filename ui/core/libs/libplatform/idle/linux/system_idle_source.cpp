/*
 * Reads idle time from the first of three sources that answers, and passes lock events and lock
 * state on to the logind watch. Each poll starts again at the desktop's monitor, so a source that
 * comes back is used at once. open_lock guards the outcome of the single X open and the source
 * last logged.
 */
#include <libplatform/idle/linux/system_idle_source.h>

#include <libcore/log/log_mng.h>

#include <utility>

namespace zorvane::libplatform::idle {
namespace lnx {
namespace {

using libcore::log::logger;
namespace lvl = libcore::log;

constexpr const char* idle_ms_fn = "zorvane::libplatform::idle::system_idle_source_t::idle_ms";
constexpr const char* start_fn = "zorvane::libplatform::idle::system_idle_source_t::start";

}  // namespace

system_idle_source_t::system_idle_source_t(system_options_t options) : options_(std::move(options)) {}

system_idle_source_t::~system_idle_source_t() { stop(); }

bool system_idle_source_t::idle_ms(std::uint64_t& ms)
{
    int source = 0;
    bool ok = bus_.idle_ms(options_.session_bus, ms);
    if (!ok) {
        bool x11_ready = false;
        {
            // The display is opened on first use; a display that cannot be opened is
            // not tried again on every poll.
            libcore::threads::lock_guard_t g(open_lock);
            if (!open_tried) {
                open_tried = true;
                error_t error;
                x11_open = x11.open(options_.display, error);
                if (!x11_open)
                    logger.log_msg(lvl::HINT, "%s: %s", idle_ms_fn, error.text().c_str());
            }
            // Copied out under the lock, so the X query below runs without holding open_lock.
            x11_ready = x11_open;
        }
        source = 1;
        ok = x11_ready && x11.idle_ms(ms);
    }
    if (!ok) {
        source = 2;
        ok = logind_idle.idle_ms(options_.session_id, ms);
    }
    libcore::threads::lock_guard_t g(open_lock);
    // The number indexes names, with 3 for no source. logged_source starts at -1, so the first
    // poll logs; after that only a change does: polls giving 0, 0, 1, 1, 0 log three lines.
    const int now_source = ok ? source : 3;
    if (now_source != logged_source) {
        static const char* names[] = {"the desktop's idle monitor", "the X screensaver extension", "logind's idle hint",
                                      "nothing: no idle time can be read"};
        logger.log_msg(ok ? lvl::EVENT : lvl::ERROR, "%s: idle time from %s", idle_ms_fn, names[now_source]);
        logged_source = now_source;
    }
    return ok;
}

bool system_idle_source_t::start(lock_callback_t callback)
{
    error_t error;
    if (logind_.start(options_.session_id, std::move(callback), error))
        return true;
    // Only lock events are lost by this failure; idle_ms does not use logind_.
    logger.log_msg(lvl::ERROR, "%s: lock events unavailable: %s", start_fn, error.text().c_str());
    return false;
}

void system_idle_source_t::stop() { logind_.stop(); }

bool system_idle_source_t::is_locked(bool& known) { return logind_.is_locked(known); }

}  // namespace lnx

std::unique_ptr<idle_source_t> make_system_idle_source(const system_options_t& options)
{
    return std::make_unique<lnx::system_idle_source_t>(options);
}

}  // namespace zorvane::libplatform::idle
