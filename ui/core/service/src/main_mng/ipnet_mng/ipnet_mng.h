#pragma once
// The service's picture of the local network: its adapters and the devices of the
// IPv4 neighbour table, compared every two seconds and reported as actions.
#include <main_mng/ipnet_mng/node_store.h>
#include <tools/typer/vendor_mac_prefix.h>

#include <libplatform/net/net.h>
#include <libpkt/proto/common/common.pb.h>

#include <boost/shared_ptr.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace zorvane::service::manager {

class ipnet_mng_t {
public:
    using interface_t = libpkt::data::network_interface_info_t;
    using node_t = libpkt::data::network_node_info_t;
    using interface_action_t = libpkt::data::network_interface_action_t;
    using node_action_t = libpkt::data::network_node_action_t;
    // The typer's record: the 24-bit OUI and the vendor's name.
    using vendor_mac_prefix = tools::vendor_mac_prefix_t;
    // Answer of one request; the vectors may be emptied into the reply.
    using reply_t = std::function<void(unsigned int, std::vector<interface_t>&, std::vector<node_t>&)>;

    struct complete_handlers_t {
        virtual ~complete_handlers_t() = default;
        std::function<void(const std::vector<interface_action_t>&, const std::vector<node_action_t>&)> on_network_info;
    };

    class impl_t;

    // The service's manager on the kernel's network and the database's node table.
    static ipnet_mng_t* instance();

    ipnet_mng_t(std::unique_ptr<libplatform::net::net_reader_t> reader, std::shared_ptr<node_store_t> store);
    ~ipnet_mng_t();
    ipnet_mng_t(const ipnet_mng_t&) = delete;
    ipnet_mng_t& operator=(const ipnet_mng_t&) = delete;

    // Keeps the callbacks and asks the store for the known nodes; always true.
    bool startup(boost::shared_ptr<complete_handlers_t> handlers);
    void stop();
    // WORKER, every second: a snapshot at most every 2000 ms.
    void on_timer();
    // WORKER: answers every queued request.
    void process();
    void post_network_info_request(unsigned int request_id, const reply_t& reply);
    // Called when work for process is posted, from the posting thread; set before
    // the posting threads start.
    std::function<void()> on_posted;
    // Takes the list over (the caller gets the previous one back).
    void on_vendor_info(std::vector<vendor_mac_prefix>& vendors);

private:
    boost::shared_ptr<impl_t> impl;
};

}  // namespace zorvane::service::manager
