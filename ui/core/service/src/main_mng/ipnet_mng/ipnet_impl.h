#pragma once
// The manager's state: the last snapshot, every node ever seen, vendors, requests.
#include <main_mng/ipnet_mng/ipnet_mng.h>
#include <main_mng/ipnet_mng/vendor_table.h>

#include <libcore/common/cont/lockable_cont.h>
#include <libcore/time/periodic.h>

#include <boost/enable_shared_from_this.hpp>
#include <mutex>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace zorvane::service::manager {

class ipnet_mng_t::impl_t : public boost::enable_shared_from_this<ipnet_mng_t::impl_t> {
public:
    struct interface_info_t {
        interface_t info;
        bool operator<(const interface_info_t& other) const { return info.interface_id() < other.info.interface_id(); }
    };

    struct node_info_t {
        virtual ~node_info_t() = default;
        node_t info;
        bool is_known = true;
        // Same interface and same MAC is the same node, whatever its address.
        bool operator<(const node_info_t& other) const
        {
            if (info.interface_id() != other.info.interface_id())
                return info.interface_id() < other.info.interface_id();
            return info.mac() < other.info.mac();  // bytes compare unsigned, a prefix first
        }
        bool address_differs(const node_info_t& other) const;
    };

    struct pending_request_t {
        virtual ~pending_request_t() = default;
        std::uint32_t request_id = 0xFFFFFFFF;
        reply_t reply;
    };

    using node_set_t = std::set<node_info_t>;
    using interface_map_t = std::map<std::uint64_t, interface_info_t>;

    impl_t(std::unique_ptr<libplatform::net::net_reader_t> reader, std::shared_ptr<node_store_t> store);
    virtual ~impl_t() = default;

    bool startup(boost::shared_ptr<complete_handlers_t> handlers);
    void stop() {}
    void on_timer();
    void process();
    void post_network_info_request(unsigned int request_id, const reply_t& reply);
    void on_vendor_info(std::vector<vendor_mac_prefix>& list);
    void on_nodes_loaded(std::uint32_t request_id, std::vector<node_t>& loaded);

    // With state_lock held.
    std::u16string get_vendor_name(const std::uint8_t* mac) const;
    void register_node(node_info_t& node);
    // One complete snapshot; false (both left empty, nothing registered) when the
    // adapters or the neighbour table could not be read.
    bool read_network_info(node_set_t& new_nodes, interface_map_t& new_interfaces);
    bool read_interfaces(interface_map_t& new_interfaces);
    void fill_node_info(const libplatform::net::neighbour_t& row, bool router, node_info_t& node);
    static bool is_valid_neighbour_mac(const std::uint8_t* mac, std::size_t length);

    static void diff_nodes(const node_set_t& fresh, const node_set_t& old, std::vector<node_action_t>& actions);
    static void diff_interfaces(const interface_map_t& fresh, const interface_map_t& old,
                                std::vector<interface_action_t>& actions);

private:
    void update_network_info();
    void take_pending_requests(std::vector<pending_request_t>& taken);

    vendor_table_t vendors;
    libcore::common::cont::lockable_cont_t<std::vector<pending_request_t>> requests;
    mutable std::mutex state_lock;
    node_set_t known_nodes;
    node_set_t nodes;
    interface_map_t interfaces;
    boost::shared_ptr<complete_handlers_t> handlers;
    bool ready = false;
    // A snapshot that failed at load leaves no baseline; the next good one becomes it.
    bool have_baseline = false;
    libcore::clock::periodic_t update_timer{2000};  // the adapters are polled every two seconds

    std::unique_ptr<libplatform::net::net_reader_t> reader;
    std::shared_ptr<node_store_t> store;
};

// UTF-16LE code units followed by one zero code unit.
std::string to_wire_text(const std::u16string& text);

}  // namespace zorvane::service::manager
