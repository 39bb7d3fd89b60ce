// Flows under the address entries of their remote ends, reverse look-ups of
// unnamed addresses, and the flows filed under each name.
#include <main_mng/hostname_mng/hostname_mng.h>

#include <iptools/iptools.h>
#include <libcore/time/clock.h>

#include <boost/make_shared.hpp>

namespace zorvane::service::manager {

void hostname_mng_t::process_flow_events()
{
    std::vector<boost::shared_ptr<flow_event_t>> taken;
    {
        std::unique_lock<std::mutex> lk(flow_events);
        taken.swap(flow_events);
    }
    if (taken.empty()) {
        return;
    }
    block_ptr_t block;
    if (!open_block(block)) {
        return;
    }
    for (const auto& event : taken) {
        if (event && event->kind == 1) {
            process_flow_actions(event->changes, *block);
        }
    }
    close_block(block);
}

void hostname_mng_t::process_flow_actions(const std::vector<flow_change_t>& changes, block_t& block)
{
    for (const auto& change : changes) {
        if (change.closed) {
            close_flow(change.id, block);
        } else if (change.info) {
            track_flow(change, block);
        }
    }
}

void hostname_mng_t::track_flow(const flow_change_t& change, block_t& block)
{
    // Without a remote address there is nothing to name: taking the empty
    // record's 0.0.0.0 would look it up and store it.
    const auto& remote = change.info->flow().remote();
    if (!remote.has_host() || !remote.host().has_addr()) {
        return;
    }
    const address_t addr = iptools::from_pkt_addr(remote.host().addr());
    if (addr.is_unspecified()) {
        return;
    }

    if (!addr_cache.contains(addr) && !make_addr_room()) {
        return;
    }
    addr_ptr_t& slot = addr_cache.get(addr);
    if (!slot) {
        slot = boost::make_shared<addr_info_t>();
        slot->addr = addr;
        *slot->host.mutable_host() = remote.host();
        *slot->host.mutable_region() = remote.region();
    }
    addr_ptr_t entry = slot;

    auto record = boost::make_shared<flow_info_t>();
    record->process_id = change.process_id;
    record->app_id = change.app_id;
    record->id = change.id;
    change.info->flow().SerializeToString(&record->flow);
    record->addr = entry;
    flows[record->id] = record;
    const bool first_open = entry->open_flows.empty();
    entry->open_flows[record->id] = record;

    if (const name_ptr_t name = entry->name.lock()) {
        // A name learnt before any flow (the look-up comes before the connection)
        // was not written then: the address's first open flow writes it, as the
        // close of its last one ends it.
        if (first_open) {
            block.add_name(name->hostname, name->hash, entry->host, entry->addr);
        }
        report_flow_host(*record, change.info);
        return;
    }
    const std::uint64_t now = libcore::clock::mono_ms();
    if (const auto unnamed = unnamed_since.find(addr);
        unnamed != unnamed_since.end() && now - unnamed->second < limits.unnamed_retry_ms) {
        // Found nameless not long ago (perhaps before its entry expired): filed as
        // such, not asked again yet.
        entry->state = 2;
        report_flow_host(*record, change.info);
        return;
    }
    auto [pending, added] = pending_lookups.try_emplace(addr, now);
    if (!added) {
        if (now - pending->second < limits.lookup_timeout_ms) {
            return;
        }
        pending->second = now;
    }
    if (links.request_name_lookup) {
        links.request_name_lookup(addr);
    }
}

void hostname_mng_t::close_flow(std::uint64_t flow_id, block_t& block)
{
    auto it = flows.find(flow_id);
    if (it == flows.end() || !it->second) {
        return;
    }
    const flow_ptr_t record = it->second;
    record->closed = true;
    const addr_ptr_t entry = record->addr.lock();
    if (!entry) {
        return;
    }
    auto open = entry->open_flows.find(flow_id);
    if (open == entry->open_flows.end()) {
        // Closed before: the address was written then.
        return;
    }
    entry->closed_flows[flow_id] = std::move(open->second);
    entry->open_flows.erase(open);
    if (entry->open_flows.empty()) {
        block.add_host(entry->addr);
    }
}

void hostname_mng_t::report_flow_host(const flow_info_t& record, const data::shared_flow_info_t& info)
{
    const addr_ptr_t entry = record.addr.lock();
    if (!entry) {
        return;
    }
    // An element already filed this step is left as it is.
    report_entry(*entry).flows.try_emplace(record.id, info);
}

data::shared_flow_info_t hostname_mng_t::flow_info_t::filed() const
{
    auto info = std::make_shared<libpkt::data::flow_info_t>();
    info->mutable_flow()->ParseFromString(flow);
    info->set_pid(process_id);
    info->set_app_id(static_cast<std::uint32_t>(app_id));
    return info;
}

}  // namespace zorvane::service::manager
