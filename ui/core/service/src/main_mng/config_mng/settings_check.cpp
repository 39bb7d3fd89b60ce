/*
 * Filters the main listener's ports before a settings change is applied: the single port is judged
 * alone, the two range bounds as a pair.
 */
#include <main_mng/config_mng/settings_check.h>

namespace zorvane::service::manager {

namespace {

bool is_port(std::uint32_t value) { return value >= 1 && value <= 65535; }

}  // namespace

bool refuse_bad_ports(const libpkt::data::ctrl_service_settings_t& stored,
                      libpkt::data::ctrl_service_settings_t& request, libpkt::data::ctrl_service_settings_t& failed)
{
    if (!request.has_main_listener())
        return false;
    auto* req = request.mutable_main_listener();
    bool refused = false;

    // 70000, for instance, moves to `failed` while a good range in the same request stays.
    if (req->has_port() && !is_port(req->port())) {
        failed.mutable_main_listener()->set_port(req->port());
        req->clear_port();
        refused = true;
    }
    // The has_ checks matter: an absent field reads as 0 and would count as a bad port.
    bool bad_range =
        (req->has_high_port() && !is_port(req->high_port())) || (req->has_low_port() && !is_port(req->low_port()));
    // A missing bound comes from the stored settings. With 7000 to 8000 stored, low 9000 alone
    // gives 9000 > 8000 and is refused; equal bounds pass.
    if (!bad_range && (req->has_high_port() || req->has_low_port())) {
        const std::uint32_t high = req->has_high_port() ? req->high_port() : stored.main_listener().high_port();
        const std::uint32_t low = req->has_low_port() ? req->low_port() : stored.main_listener().low_port();
        bad_range = low > high;
    }
    if (bad_range) {
        if (req->has_high_port()) {
            failed.mutable_main_listener()->set_high_port(req->high_port());
            req->clear_high_port();
        }
        if (req->has_low_port()) {
            failed.mutable_main_listener()->set_low_port(req->low_port());
            req->clear_low_port();
        }
        refused = true;
    }
    return refused;
}

}  // namespace zorvane::service::manager
