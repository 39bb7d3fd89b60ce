#include <libinet/server/trnsp.h>

#include <libinet/server/endpoint_str.h>

#include <libcore/time/clock.h>

namespace zorvane::libinet::server {

trnsp_t::trnsp_t()
    : last_recv_time_(libcore::clock::wall_seconds()),
      last_send_time_(last_recv_time_)
{
}

void trnsp_t::set_open(bool open)
{
    opened = open;
    if (open)
        open_time_ = libcore::clock::wall_seconds();
}

std::string trnsp_t::local_addr_str()
{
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
