/*
 * Restores a handler's stored row at start or stores its default settings, and supplies empty
 * bodies for the optional hooks.
 */
#include <main_mng/alerts_mng/handlers/base_handler.h>

namespace zorvane::service::manager::alerts::handlers {

base_handler_t::base_handler_t(int id_, std::uint32_t event_mask_, std::shared_ptr<base_core_t> core_)
    : id(id_), event_mask(event_mask_), core(std::move(core_))
{}

base_handler_t::~base_handler_t() = default;

bool base_handler_t::startup()
{
    int loaded_state = 0;
    int loaded_tray_state = 0;
    bytes_t settings;
    bytes_t cache;
    // The overrides of load_settings and load_cache run inside this call, settings first, so a
    // derived startup must not hold a lock they take. Without a row the states stay as the derived
    // class set them beforehand.
    if (core->load_handler_data(id, loaded_state, loaded_tray_state, settings, cache)) {
        state = loaded_state;
        tray_state = loaded_tray_state;
        load_settings(settings);
        load_cache(cache);
    } else {
        get_default_settings(settings);
        core->store_settings(id, settings);
    }
    return true;
}

void base_handler_t::shutdown() {}

void base_handler_t::on_timer(const std::uint64_t&) {}

void base_handler_t::get_default_settings(bytes_t&) {}

void base_handler_t::update_settings(const bytes_t&, bytes_t&, bytes_t&) {}

void base_handler_t::load_cache(const bytes_t&) {}

void base_handler_t::load_settings(const bytes_t&) {}

}  // namespace zorvane::service::manager::alerts::handlers
