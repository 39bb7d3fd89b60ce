/*
 * Polls the network, compares each snapshot with the last one and reports the differences, while
 * requests are answered from the stored snapshot. Startup asks the store for known nodes; their
 * arrival sets the first baseline and allows polling to begin. One mutex guards the snapshot,
 * known nodes and vendors, and the request queue has its own lock. Callbacks run with neither lock
 * held, so they may call back into the manager.
 */
#include <main_mng/ipnet_mng/ipnet_impl.h>

#include <libcore/text.h>
#include <libcore/time/clock.h>

#include <algorithm>
#include <iterator>

namespace zorvane::service::manager {

// Each code unit takes two bytes, so u"eth0" gives 8 + 2 = 10 bytes and an empty text gives just
// the two zero bytes.
std::string to_wire_text(const std::u16string& text) { return libcore::wstr_to_le_bytes(text).append(2, '\0'); }

bool ipnet_mng_t::impl_t::node_info_t::address_differs(const node_info_t& other) const
{
    const auto& a = info.addr();
    const auto& b = other.info.addr();
    if (a.family() != b.family())
        return true;
    if (a.family() == libpkt::data::ip_addr_t::ipv4_k)
        return a.ipv4() != b.ipv4();
    return a.ipv6() != b.ipv6();
}

ipnet_mng_t::impl_t::impl_t(std::unique_ptr<libplatform::net::net_reader_t> reader_,
                            std::shared_ptr<node_store_t> store_)
    : reader(std::move(reader_)), store(std::move(store_))
{}

bool ipnet_mng_t::impl_t::startup(boost::shared_ptr<complete_handlers_t> handlers_)
{
    // Set before the load is requested: polls do nothing until the load completes, so they cannot
    // run ahead of the handlers.
    handlers = std::move(handlers_);
    // The completion keeps the state alive until the store has delivered.
    auto self = shared_from_this();
    // Called without state_lock, because on_nodes_loaded takes it and the store may complete at
    // once on this thread.
    store->select_nodes(0,
                        [self](std::uint32_t id, std::vector<node_t>& loaded) { self->on_nodes_loaded(id, loaded); });
    return true;
}

void ipnet_mng_t::impl_t::on_nodes_loaded(std::uint32_t, std::vector<node_t>& loaded)
{
    // Stored nodes must go in before a snapshot is read, since register_node treats any node it
    // cannot find here as new and stores it again.
    std::unique_lock<std::mutex> lock(state_lock);
    for (auto& record : loaded) {
        node_info_t node;
        node.info = record;
        known_nodes.insert(std::move(node));  // an equal node already there stays
    }
    node_set_t baseline_nodes;
    interface_map_t baseline_interfaces;
    if (read_network_info(baseline_nodes, baseline_interfaces)) {
        nodes.swap(baseline_nodes);
        interfaces.swap(baseline_interfaces);
        have_baseline = true;
    }
    // Set even if the baseline read failed; polling then starts and the first good snapshot is
    // taken over silently.
    ready = true;
}

void ipnet_mng_t::impl_t::on_timer()
{
    // The monotonic clock: a wall-clock step back must not stop the polls.
    if (update_timer.due())
        update_network_info();
}

void ipnet_mng_t::impl_t::update_network_info()
{
    std::vector<interface_action_t> interface_actions;
    std::vector<node_action_t> node_actions;
    boost::shared_ptr<complete_handlers_t> callbacks;
    {
        std::unique_lock<std::mutex> lock(state_lock);
        if (!ready)
            return;
        node_set_t fresh_nodes;
        interface_map_t fresh_interfaces;
        // A failed read says nothing about the network: the last snapshot stays, and
        // nothing is reported gone that may still be there.
        if (!read_network_info(fresh_nodes, fresh_interfaces))
            return;
        // Without a baseline the comparison would run against empty sets and report every present
        // node and interface as an arrival.
        if (have_baseline) {
            diff_nodes(fresh_nodes, nodes, node_actions);
            diff_interfaces(fresh_interfaces, interfaces, interface_actions);
        }
        have_baseline = true;
        nodes.swap(fresh_nodes);
        interfaces.swap(fresh_interfaces);
        // Copied under the lock, so the handlers stay alive through the call made after it is
        // released.
        callbacks = handlers;
    }
    if ((interface_actions.empty() && node_actions.empty()) || !callbacks || !callbacks->on_network_info)
        return;
    callbacks->on_network_info(interface_actions, node_actions);
}

void ipnet_mng_t::impl_t::diff_nodes(const node_set_t& fresh, const node_set_t& old,
                                     std::vector<node_action_t>& actions)
{
    auto add = [&actions](node_action_t::action_e action, const node_info_t& node) {
        node_action_t a;
        a.set_action(action);
        *a.mutable_node() = node.info;
        actions.push_back(std::move(a));
    };
    std::vector<node_info_t> arrived;
    // Set order ignores the address, so a node that merely changed its address appears in neither
    // difference and is left to the walk below.
    std::set_difference(fresh.begin(), fresh.end(), old.begin(), old.end(), std::back_inserter(arrived));
    for (const auto& node : arrived)
        add(node.is_known ? node_action_t::online_k : node_action_t::new_k, node);

    std::vector<node_info_t> gone;
    std::set_difference(old.begin(), old.end(), fresh.begin(), fresh.end(), std::back_inserter(gone));
    for (const auto& node : gone)
        add(node_action_t::offline_k, node);

    // Both ranges are sorted the same way: walk them side by side for the common nodes.
    auto o = old.begin();
    // With old {A, C} and fresh {B, C}, B moves o past A to C and stops; B < C, so nothing is
    // compared. C then meets its equal and the addresses are checked. Without the !(node < *o)
    // test, B would be compared with C.
    for (const auto& node : fresh) {
        while (o != old.end() && *o < node)
            ++o;
        if (o != old.end() && !(node < *o) && node.address_differs(*o))
            add(node_action_t::address_changed_k, node);
    }
}

void ipnet_mng_t::impl_t::diff_interfaces(const interface_map_t& fresh, const interface_map_t& old,
                                          std::vector<interface_action_t>& actions)
{
    auto add = [&actions](interface_action_t::action_e action, const interface_info_t& entry) {
        interface_action_t a;
        a.set_action(action);
        *a.mutable_interface() = entry.info;
        actions.push_back(std::move(a));
    };
    for (const auto& [id, entry] : fresh)
        if (old.find(id) == old.end())
            add(interface_action_t::added_k, entry);
    for (const auto& [id, entry] : old)
        if (fresh.find(id) == fresh.end())
            add(interface_action_t::removed_k, entry);
    // A changed name is the only difference reported for an interface present in both snapshots;
    // other changes enter the stored snapshot silently.
    for (const auto& [id, entry] : fresh) {
        const auto it = old.find(id);
        if (it != old.end() && it->second.info.name() != entry.info.name())
            add(interface_action_t::changed_k, entry);
    }
}

// Requires state_lock. A first sighting is stamped with the current time, remembered and stored;
// later sightings take the original time from the remembered entry. The is_known flag set here
// decides between new_k and online_k in diff_nodes.
void ipnet_mng_t::impl_t::register_node(node_info_t& node)
{
    const auto it = known_nodes.find(node);
    if (it == known_nodes.end()) {
        node.info.set_first_seen(static_cast<std::uint32_t>(libcore::clock::wall_seconds()));
        node.is_known = false;
        known_nodes.insert(node);
        // Runs under state_lock, so the store must not call back into a method that takes it on
        // this thread.
        store->store_node(node.info);
        return;
    }
    node.info.set_first_seen(it->info.first_seen());
    node.is_known = true;
}

std::u16string ipnet_mng_t::impl_t::get_vendor_name(const std::uint8_t* mac) const
{
    // The first three bytes form the key, so mac must point to at least three: 00:1A:2B gives
    // 0x001A2B = 6699.
    const std::int32_t key = (std::int32_t{mac[0]} << 16) | (std::int32_t{mac[1]} << 8) | std::int32_t{mac[2]};
    std::u16string name;
    return vendors.find(key, name) ? name : u"Unknown";
}

void ipnet_mng_t::impl_t::on_vendor_info(std::vector<vendor_mac_prefix>& list)
{
    // The typer hands the rows in the database's order; the table sorts them.
    vendor_table_t fresh;
    fresh.assign(list);
    // The new table is built before locking, so polls wait only for the exchange.
    std::unique_lock<std::mutex> lock(state_lock);
    list = vendors.list();  // the caller gets the previous list back
    vendors = std::move(fresh);
}

void ipnet_mng_t::impl_t::post_network_info_request(unsigned int request_id, const reply_t& reply)
{
    pending_request_t request;
    request.request_id = request_id;
    request.reply = reply;
    std::unique_lock<std::mutex> lock(requests);
    requests.push_back(std::move(request));
}

// Expects an empty vector, since the swap puts its contents into the queue. Requests posted during
// the replies wait for the next process().
void ipnet_mng_t::impl_t::take_pending_requests(std::vector<pending_request_t>& taken)
{
    std::unique_lock<std::mutex> lock(requests);
    taken.swap(requests);
}

void ipnet_mng_t::impl_t::process()
{
    std::vector<pending_request_t> taken;
    take_pending_requests(taken);
    for (auto& request : taken) {
        // Fresh copies for every request, because a reply may empty them. Before the first
        // snapshot both lists are empty, and the reply is still sent.
        std::vector<interface_t> interface_copies;
        std::vector<node_t> node_copies;
        {
            std::unique_lock<std::mutex> lock(state_lock);
            for (const auto& [id, entry] : interfaces)
                interface_copies.push_back(entry.info);
            for (const auto& node : nodes)
                node_copies.push_back(node.info);
        }
        if (request.reply)
            request.reply(request.request_id, interface_copies, node_copies);
    }
}

}  // namespace zorvane::service::manager
