/*
 * Keeps the state common to transports: the open flag with its time, the receive and send times,
 * and the address texts.
 */
#include <libinet/server/trnsp.h>

#include <libinet/server/endpoint_str.h>

#include <libcore/time/clock.h>

namespace zorvane::libinet::server {

std::int64_t link_clock_s() { return static_cast<std::int64_t>(libcore::clock::mono_ms() / 1000); }

trnsp_t::trnsp_t() : last_recv_time_(link_clock_s()), last_send_time_(last_recv_time_) {}

void trnsp_t::set_open(bool open)
{
    opened = open;
    if (open)
        open_time_ = link_clock_s();
}

std::string trnsp_t::local_addr_str()
{
    // Cached on first use, so an address asked for while open can still be logged after close.
    if (local_addr.empty())
        local_addr = endpoint_str(local_endpoint());
    return local_addr;
}

std::string trnsp_t::remote_addr_str()
{
    if (remote_addr.empty())
        remote_addr = endpoint_str(remote_endpoint());
    return remote_addr;
}

}  // namespace zorvane::libinet::server
