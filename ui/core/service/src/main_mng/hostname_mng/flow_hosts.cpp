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

    const bool first_open = entry->open_flows.empty();
    // A record already under the id (a flow that moved to its owner is added again)
    // gives way to the new one.
    if (flow_info_t* former = flows.find(change.id); former != nullptr) {
        if (former->addr != nullptr)
            (former->closed ? former->addr->closed_flows : former->addr->open_flows)
                .erase(flow_list_t::s_iterator_to(*former));
        flows.take(former);
    }
    flow_info_t& record =
        *flows.insert(flow_info_t::make(change.id, change.process_id, change.app_id, change.info->flow()));
    record.addr = entry.get();
    entry->open_flows.push_back(record);

    if (const name_ptr_t name = entry->name.lock()) {
        // A name learnt before any flow (the look-up comes before the connection)
        // was not written then: the address's first open flow writes it, as the
        // close of its last one ends it.
        if (first_open) {
            block.add_name(name->hostname, name->hash, entry->host, entry->addr);
        }
        report_flow_host(record, change.info);
        return;
    }
    const std::uint64_t now = libcore::clock::mono_ms();
    if (const auto unnamed = unnamed_since.find(addr);
        unnamed != unnamed_since.end() && now - unnamed->second < limits.unnamed_retry_ms) {
        // Found nameless not long ago (perhaps before its entry expired): filed as
        // such, not asked again yet.
        entry->state = 2;
        report_flow_host(record, change.info);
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
    flow_info_t* record = flows.find(flow_id);
    if (record == nullptr || record->closed) {
        // Unknown, or closed before: the address was written then.
        return;
    }
    record->closed = true;
    addr_info_t* entry = record->addr;
    if (entry == nullptr) {
        return;
    }
    entry->open_flows.erase(flow_list_t::s_iterator_to(*record));
    entry->closed_flows.push_back(*record);
    if (entry->open_flows.empty()) {
        block.add_host(entry->addr);
    }
}

void hostname_mng_t::report_flow_host(const flow_info_t& record, const data::shared_flow_info_t& info)
{
    if (record.addr == nullptr) {
        return;
    }
    // An element already filed this step is left as it is.
    report_entry(*record.addr).flows.try_emplace(record.id, info);
}

std::unique_ptr<hostname_mng_t::flow_info_t> hostname_mng_t::flow_info_t::make(std::uint64_t id,
                                                                               std::uint64_t process_id,
                                                                               std::int32_t app_id,
                                                                               const libpkt::data::flow_t& flow)
{
    const std::size_t size = flow.ByteSizeLong();
    std::unique_ptr<flow_info_t> record(new (trailing_t{size}) flow_info_t());
    record->id = id;
    record->process_id = process_id;
    record->app_id = app_id;
    record->flow_size = static_cast<std::uint32_t>(size) & 0x7FFFFFFFu;
    flow.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(record.get() + 1));
    return record;
}

data::shared_flow_info_t hostname_mng_t::flow_info_t::filed() const
{
    auto info = std::make_shared<libpkt::data::flow_info_t>();
    const std::string_view bytes = flow();
    info->mutable_flow()->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    info->set_pid(process_id);
    info->set_app_id(static_cast<std::uint32_t>(app_id));
    return info;
}

}  // namespace zorvane::service::manager
