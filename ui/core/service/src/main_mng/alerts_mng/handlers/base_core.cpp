/*
 * Gives the engine interface defaults that do nothing: alerts are refused, stores are dropped and
 * no row is found, so a handler starts on its default settings.
 */
#include <main_mng/alerts_mng/handlers/base_core.h>

namespace zorvane::service::manager::alerts::handlers {

bool base_core_t::raise_alert(int, std::uint32_t, std::uint32_t, const payload_ptr_t&) { return false; }

void base_core_t::store_settings(int, std::vector<std::uint8_t>&) {}

bool base_core_t::store_cache(int, std::vector<std::uint8_t>&) { return false; }

bool base_core_t::load_handler_data(int, int&, int&, std::vector<std::uint8_t>&, std::vector<std::uint8_t>&)
{
    return false;
}

}  // namespace zorvane::service::manager::alerts::handlers
