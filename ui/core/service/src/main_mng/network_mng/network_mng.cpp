#include "network_mng.h"

#include <libcore/time_str.h>

#include <utility>

namespace zorvane::service::manager {

network_mng_t::sess_handle_t::sess_handle_t() : created_ms(libcore::now_ms()) {}

network_mng_t& network_mng_t::instance()
{
    static network_mng_t mng;
    return mng;
}

network_mng_t::network_mng_t() = default;

void network_mng_t::cleanup()
{
    // One registry lock at a time: never nest them.
    for (session_map_t* map : {&srv_sessions, &cli_sessions, &idl_sessions}) {
        std::map<std::uint32_t, std::shared_ptr<sess_handle_t>> released;
        {
            boost::mutex::scoped_lock lock(*map);
            released.swap(*map);
        }
        // Handles (and the sessions they hold) go outside the lock.
    }
    if (links.stop_session_layer)
        links.stop_session_layer();
}

void network_mng_t::on_timer()
{
    const std::uint64_t now = libcore::now_ms();
    if (now >= next_flush_ms) {
        flush_addr_hostnames();
        next_flush_ms = now + 1000;
    }
    if (now >= next_purge_ms) {
        {
            boost::mutex::scoped_lock lock(settings);
            settings.value.purge_attempts(now);
        }
        next_purge_ms = now + 60000;
    }
}

void network_mng_t::on_lookup_result(const libsess::addr_hostnames_t& result)
{
    boost::mutex::scoped_lock lock(addr_hostnames_queue);
    addr_hostnames_queue.push_back(result);
}

void network_mng_t::flush_addr_hostnames()
{
    std::vector<libsess::addr_hostnames_t> batch;
    {
        boost::mutex::scoped_lock lock(addr_hostnames_queue);
        batch.swap(addr_hostnames_queue);
    }
    if (!batch.empty() && links.post_addr_hostnames)
        links.post_addr_hostnames(std::move(batch));
}

}  // namespace zorvane::service::manager
