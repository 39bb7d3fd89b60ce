#pragma once
// The clients' side of the manager: network-information requests (230) answered with
// a reply (231), and every poll's actions pushed as an update (232).
#include <main_mng/ipnet_mng/ipnet_mng.h>

#include <libpkt/proto/network/network.pb.h>

#include <cstdint>
#include <memory>

namespace zorvane::service::manager {

// What delivers the messages to the sessions (the network manager).
class network_info_sink_t {
public:
    virtual ~network_info_sink_t() = default;
    virtual void send_network_info_reply(std::uint64_t session_id,
                                         const libpkt::proto::network_info_reply_t& reply) = 0;
    // To every signed-in console.
    virtual void send_network_info_update(const libpkt::proto::network_info_update_t& update) = 0;
};

// Callbacks for startup whose poll results go to `sink` as updates.
boost::shared_ptr<ipnet_mng_t::complete_handlers_t>
make_network_info_handlers(std::shared_ptr<network_info_sink_t> sink);

// Queues `request` of `session_id`; the next process() answers it through `sink`.
void post_network_info_request(ipnet_mng_t& mng, std::shared_ptr<network_info_sink_t> sink, std::uint64_t session_id,
                               const libpkt::proto::network_info_request_t& request);

}  // namespace zorvane::service::manager
