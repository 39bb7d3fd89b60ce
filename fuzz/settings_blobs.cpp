// Settings blobs the service reads from peers and from its database: the service's
// configuration record and a client's change to it, and the alert handlers' settings,
// caches and settings changes. First byte: which blob; the rest: its bytes.
#include <libpkt/alerts/handler_kinds.h>
#include <libpkt/data/service_settings.h>
#include <libpkt/parse_peer.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pd = zorvane::libpkt::data;
namespace pa = zorvane::libpkt::alerts;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t which = data[0];
    const std::string blob(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (which % 4) {
    case 0: {
        // A stored configuration record, then the same bytes as a client's change to it.
        pd::ctrl_service_config_t config;
        if (!zorvane::libpkt::parse_peer(config, blob))
            config.mutable_settings()->CopyFrom(pd::builtin_service_settings());
        pd::ctrl_service_settings_t request;
        if (zorvane::libpkt::parse_peer(request, blob)) {
            auto change = pd::apply_settings_change(
                config, request, [](const std::string&, pd::hmac_buffer_t&) { return true; },
                [] { return std::string(8, 'r'); });
            pd::ip_addr_t client;
            pd::check_admission(config.settings(), client, false);
            pd::idle_settings_update(change.applied);
        }
        break;
    }
    case 1: {
        auto s = pa::new_handler_settings(which / 4);
        auto c = pa::new_handler_cache(which / 4);
        auto p = pa::new_alert_payload(which / 4);
        for (auto* m : {s.get(), c.get(), p.get()})
            if (m)
                zorvane::libpkt::parse_peer(*m, blob);
        break;
    }
    case 2: {
        auto current = pa::default_overall_traffic_settings();
        pa::apply_overall_traffic_change(current, blob);
        break;
    }
    default: {
        auto current = pa::default_ipnet_mntr_settings();
        pa::apply_ipnet_mntr_change(current, blob);
        break;
    }
    }
    return 0;
}
