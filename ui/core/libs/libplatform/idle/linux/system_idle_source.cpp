#include <libplatform/idle/linux/system_idle_source.h>

#include <libcore/log/log_mng.h>

#include <utility>

namespace zorvane::libplatform::idle {
namespace lnx {
namespace {

using libcore::log::logger;
namespace lvl = libcore::log;

}  // namespace

system_idle_source_t::system_idle_source_t(system_options_t options) : _options(std::move(options)) {}

system_idle_source_t::~system_idle_source_t() { stop(); }

bool system_idle_source_t::idle_ms(std::uint64_t& ms)
{
    int source = 0;
    bool ok = _bus.idle_ms(_options.session_bus, ms);
    if (!ok) {
        {
            // The display is opened on first use; a display that cannot be opened is
            // not tried again on every poll.
            std::lock_guard g(_open_lock);
            if (!_open_tried) {
                _open_tried = true;
                std::string error;
                _x11_open = _x11.open(_options.display, error);
                if (!_x11_open)
                    logger.log_msg(lvl::HINT, "zorvane::libplatform::idle::system_idle_source_t::idle_ms %s",
                                   error.c_str());
            }
        }
        source = 1;
        ok = _x11_open && _x11.idle_ms(ms);
    }
    if (!ok) {
        source = 2;
        ok = _logind_idle.idle_ms(_options.session_id, ms);
    }
    std::lock_guard g(_open_lock);
    const int now_source = ok ? source : 3;
    if (now_source != _logged_source) {
        static const char* names[] = {"the desktop's idle monitor", "the X screensaver extension",
                                      "logind's idle hint", "nothing: no idle time can be read"};
        logger.log_msg(ok ? lvl::EVENT : lvl::ERROR, "zorvane::libplatform::idle::system_idle_source_t::idle_ms idle time from %s",
                       names[now_source]);
        _logged_source = now_source;
    }
    return ok;
}

bool system_idle_source_t::start(lock_callback_t callback)
{
    std::string error;
    if (_logind.start(_options.session_id, std::move(callback), error))
        return true;
    logger.log_msg(lvl::ERROR, "zorvane::libplatform::idle::system_idle_source_t::start lock events unavailable: %s",
                   error.c_str());
    return false;
}

void system_idle_source_t::stop() { _logind.stop(); }

bool system_idle_source_t::is_locked(bool& known) { return _logind.is_locked(known); }

}  // namespace lnx

std::unique_ptr<idle_source_t> make_system_idle_source(const system_options_t& options)
{
    return std::make_unique<lnx::system_idle_source_t>(options);
}

}  // namespace zorvane::libplatform::idle
