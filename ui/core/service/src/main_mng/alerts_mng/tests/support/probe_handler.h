/*
 * Stands in for a real handler and writes what the engine does to it into a `probe_log_t` that the
 * test holds as well. `make_probe` wraps its construction in a factory function, which the engine
 * calls with its core when it creates handlers. The log is shared, so it can be read after the
 * handler is gone, and several probes may write to one log.
 */
#pragma once
// A handler for engine tests: records what the engine calls, takes settings
// as "key=value" bytes (refusing values that start with '!'), and can be
// told to fail its start.
#include <main_mng/alerts_mng/handlers/base_handler.h>
#include <main_mng/alerts_mng/handlers/handler_factory.h>

#include <libpkt/alerts/handler_kinds.h>

#include <memory>
#include <string>
#include <vector>

namespace zorvane::service::manager::alerts::testing {

struct probe_log_t {
    std::vector<std::uint32_t> handled_kinds;
    std::vector<events::event_ptr_t> handled;
    std::vector<std::uint64_t> timer_calls;
    int shutdowns = 0;
};

class probe_handler_t : public handlers::base_handler_t {
public:
    probe_handler_t(int id_, std::uint32_t mask, std::shared_ptr<handlers::base_core_t> core_,
                    std::shared_ptr<probe_log_t> log_, bool start_ok_ = true)
        : base_handler_t(id_, mask, std::move(core_)), log(std::move(log_)), start_ok(start_ok_)
    {}

    bool startup() override
    {
        if (!start_ok)
            return false;
        // A handler whose default is off must be switched off before the base class starts it.
        if (libpkt::alerts::default_handler_state(id) == handlers::state_off_k)
            set_state(handlers::state_off_k);
        return base_handler_t::startup();
    }
    void shutdown() override { ++log->shutdowns; }
    void handle(const events::event_ptr_t& event) override
    {
        log->handled_kinds.push_back(event->kind);
        log->handled.push_back(event);
    }
    void on_timer(const std::uint64_t& now) override { log->timer_calls.push_back(now); }
    void get_default_settings(handlers::bytes_t& out) override { out.assign(settings.begin(), settings.end()); }
    void update_settings(const handlers::bytes_t& requested, handlers::bytes_t& applied,
                         handlers::bytes_t& refused) override
    {
        const std::string text(requested.begin(), requested.end());
        // "!x" is returned whole as refused and the current settings stay.
        if (!text.empty() && text[0] == '!') {
            refused.assign(text.begin(), text.end());
            return;
        }
        // Equal settings fill neither list, which is how the engine sees that nothing changed.
        if (text == settings)
            return;
        settings = text;
        applied.assign(text.begin(), text.end());
    }
    void load_settings(const handlers::bytes_t& bytes) override { settings.assign(bytes.begin(), bytes.end()); }

    // Raises one alert of its own id, as a handler slot would.
    bool raise(std::uint32_t flags, bool with_payload);

    std::shared_ptr<probe_log_t> log;
    bool start_ok;
    std::string settings = "mode=1";
};

// The engine owns the handler; `made` receives plain pointers, valid only while the engine keeps
// it. The vector itself must still exist when the factory runs.
inline handlers::make_handler_t make_probe(int id, std::uint32_t mask, std::shared_ptr<probe_log_t> log,
                                           std::vector<probe_handler_t*>* made = nullptr, bool start_ok = true)
{
    return [=](const std::shared_ptr<handlers::base_core_t>& core) -> std::unique_ptr<handlers::base_handler_t> {
        auto h = std::make_unique<probe_handler_t>(id, mask, core, log, start_ok);
        if (made)
            made->push_back(h.get());
        return h;
    };
}

}  // namespace zorvane::service::manager::alerts::testing
