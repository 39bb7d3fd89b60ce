// Idle mode from the monitors' reports, incognito periods from clients' commands, and
// the idle settings pushed to the monitors.
#include <main_mng/sessions_mng/sessions_mng.h>

#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>

namespace zorvane::service::manager {

namespace log = libcore::log;
namespace clock = libcore::clock;

// The mode is on when every listed monitor reports idle. The list lock and `modifier_lock` are
// taken one after the other, never nested, and both are released before the modifier is stored and
// announced.
void sessions_mng_t::update_idle_mode()
{
    bool all_idle = true;
    {
        std::unique_lock<std::mutex> lock(monitors);
        // With no monitors `all_idle` would stay true and look like a fully idle machine, so an
        // empty list leaves the mode as it was.
        if (monitors.empty())
            return;
        for (const auto& e : monitors)
            if (!e->terminal_idle)
                all_idle = false;
    }
    modifier_t modifier;
    {
        std::unique_lock<std::mutex> lock(modifier_lock);
        if (all_idle == idle_mode)
            return;
        idle_mode = all_idle;
        const std::int64_t now = clock::wall_seconds();
        modifier.set_type(modifier_t::idle_k);
        if (idle_mode) {
            idle_since = now;
            modifier.set_start(static_cast<std::uint32_t>(idle_since));
            log::logger.log_msg(log::EVENT, "Idle mode started");
        } else {
            // The closing modifier repeats the start of the period it ends, so a receiver gets
            // both ends in one message.
            modifier.set_start(static_cast<std::uint32_t>(idle_since));
            modifier.set_stop(static_cast<std::uint32_t>(now));
            log::logger.log_msg(log::EVENT, "Idle mode finished");
        }
    }
    store_and_announce(modifier, handlers ? handlers->idle_modifier : nullptr);
}

// Both outputs are cleared before the type check, so a request of another type leaves them empty
// whatever the caller passed in.
void sessions_mng_t::process_modifier(const modifier_t& request, modifier_t& announcement, modifier_t& echo)
{
    announcement.Clear();
    echo.Clear();
    if (!request.has_type() || request.type() != modifier_t::incognito_k)
        return;
    echo = request;
    bool made = false;
    {
        std::unique_lock<std::mutex> lock(modifier_lock);
        const std::int64_t now = clock::wall_seconds();
        // Which of start and stop is present selects the action; their values are replaced by the
        // service's own time. A request with both or neither matches no branch and is only echoed.
        if (request.has_start() && !request.has_stop() && !incognito_active) {
            incognito_active = true;
            incognito_since = now;
            announcement = request;
            announcement.set_start(static_cast<std::uint32_t>(incognito_since));
            made = true;
        } else if (!request.has_start() && request.has_stop() && incognito_active) {
            announcement = request;
            announcement.set_start(static_cast<std::uint32_t>(incognito_since));
            announcement.set_stop(static_cast<std::uint32_t>(now));
            incognito_active = false;
            incognito_since = 0;
            made = true;
        }
    }
    if (made)
        store_and_announce(announcement, handlers ? handlers->pause_modifier : nullptr);
}

// A field absent from the new config never counts as a change. The comparison is with the last
// config that did count as one, since others are not kept.
void sessions_mng_t::on_service_config(const libpkt::data::ctrl_service_config_t& config)
{
    bool changed = false;
    {
        std::unique_lock<std::mutex> lock(service_config);
        const auto& now = config.settings();
        const auto& was = service_config.value.settings();
        if (now.has_idle_timeout() && (!was.has_idle_timeout() || now.idle_timeout() != was.idle_timeout()))
            changed = true;
        if (now.has_idle_state() && (!was.has_idle_state() || now.idle_state() != was.idle_state()))
            changed = true;
        if (changed)
            service_config.value = config;
    }
    if (!changed)
        return;
    std::function<void(const libpkt::data::ctrl_service_config_t&)> send;
    {
        // The callback is copied out under the lock and called after its release, so `links` is
        // not held while it runs.
        std::unique_lock<std::mutex> lock(links);
        send = links.value.send_idlmntr_settings_update;
    }
    if (send)
        send(config);
}

bool sessions_mng_t::idle_mode_on()
{
    std::unique_lock<std::mutex> lock(modifier_lock);
    return idle_mode;
}

bool sessions_mng_t::incognito_on()
{
    std::unique_lock<std::mutex> lock(modifier_lock);
    return incognito_active;
}

// Storing comes before announcing, and an empty callback is skipped. Callers must not hold
// `modifier_lock`, or a callback that asks for `idle_mode_on` would deadlock.
void sessions_mng_t::store_and_announce(const modifier_t& modifier, const std::function<void(const modifier_t&)>& slot)
{
    std::function<void(const modifier_t&)> store;
    {
        std::unique_lock<std::mutex> lock(links);
        store = links.value.store_modifier;
    }
    if (store)
        store(modifier);
    if (slot)
        slot(modifier);
}

}  // namespace zorvane::service::manager
