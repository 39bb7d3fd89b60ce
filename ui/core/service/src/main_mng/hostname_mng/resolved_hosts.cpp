// Resolved names and addresses into the caches, the store block and the report.
#include <main_mng/hostname_mng/hostname_check.h>
#include <main_mng/hostname_mng/hostname_mng.h>

#include <iptools/iptools.h>
#include <libcore/log/log_mng.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cassert>

namespace zorvane::service::manager {

// Drains the queued look-up and DNS results on the worker and ties addresses to names in the two
// caches. One store block spans the whole batch; each record's flags pick the path it takes. Both
// paths link an entry to its name first and then call store_address, which writes the pair to the
// block and files the address's flows under the name it has at that moment. An entry refers weakly
// to its name while the name holds its entries strongly, so the name cache must keep a name for as
// long as it has addresses.
constexpr const char* process_resolved_hosts_fn = "zorvane::service::manager::hostname_mng_t::process_resolved_hosts";

using libcore::log::logger;

void hostname_mng_t::process_resolved_hosts()
{
    std::vector<boost::shared_ptr<resolved_host_info_t>> taken;
    {
        // Held for the swap alone, so posting threads never wait for the store or the region
        // look-up.
        std::unique_lock<std::mutex> lk(resolved_hosts);
        taken.swap(resolved_hosts);
    }
    if (taken.empty()) {
        return;
    }
    block_ptr_t block;
    // The records are already off the queue here, so a store that is not ready loses this batch.
    if (!open_block(block)) {
        return;
    }
    for (auto& record : taken) {
        assert(record != nullptr);
        if (!record) {
            continue;
        }
        switch (record->flags) {
        case 1:
            process_addr_hostnames(record->addr_hostnames, *block);
            break;
        case 2:
            for (auto& result : record->hostname_addrs) {
                apply_hostname_addrs(result, *block);
            }
            break;
        default:
            logger.log_msg(libcore::log::ERROR, "%s: unknown flags set: %d", process_resolved_hosts_fn, record->flags);
            assert(!"resolved host record with unknown flags");
            break;
        }
    }
    close_block(block);
}

void hostname_mng_t::process_addr_hostnames(std::vector<addr_hostnames_t>& results, block_t& block)
{
    for (auto& result : results) {
        // Erasing doubles as the check that the answer is still awaited: one that comes after the
        // time-out, or a second one for the same address, finds nothing to erase and is ignored.
        if (pending_lookups.erase(result.addr) != 0) {
            apply_addr_hostnames(result, block);
        }
    }
}

void hostname_mng_t::apply_addr_hostnames(addr_hostnames_t& result, block_t& block)
{
    // A name that cannot be a host name counts as no name at all.
    auto& names = result.hostnames;
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !is_valid_hostname(n); }),
                names.end());

    if (names.empty()) {
        // Noted even when the address has no cache entry, since the wait before the next look-up
        // outlasts the entry.
        found_no_name(result.addr);
        auto* found = addr_cache.find(result.addr);
        if (found == nullptr || !*found) {
            return;
        }
        addr_ptr_t entry = *found;
        // Leaving state 0 lets purge_flows drop the address's closed flows, which it holds back
        // while a name may still come.
        entry->state = 2;
        store_address(entry, block);
        return;
    }

    // Must precede get, which would add an empty slot and take the cache past its limit.
    if (!addr_cache.contains(result.addr) && !make_addr_room()) {
        return;
    }
    addr_ptr_t& slot = addr_cache.get(result.addr);
    if (!slot) {
        slot = boost::make_shared<addr_info_t>();
        slot->addr = result.addr;
    }
    addr_ptr_t entry = slot;
    // A reverse look-up never replaces a name the address already has.
    if (entry->name.lock()) {
        return;
    }

    const std::uint64_t key = hostname_hash(names.front());
    // Yields the cached name if there is one, which keeps its flags and text; a null slot means
    // the name is new and is filled below.
    name_ptr_t& name_slot = name_cache.insert(key, name_ptr_t()).first;
    if (!name_slot) {
        name_slot = boost::make_shared<name_info_t>();
        name_slot->flags = 1;
        name_slot->hash = key;
        name_slot->name = std::move(names.front());
        name_slot->hostname.set_flags(libpkt::data::hostname_t::lookup_k);
        name_slot->hostname.set_name_id(key);
        name_slot->hostname.set_name(name_slot->name);
    }
    name_ptr_t name = name_slot;
    link_name(entry, name);
    store_address(entry, block);
}

void hostname_mng_t::apply_hostname_addrs(hostname_addrs_t& result, block_t& block)
{
    if (result.addrs.empty() || !is_valid_hostname(result.hostname)) {
        return;
    }
    const std::uint64_t key = hostname_hash(result.hostname);
    name_ptr_t& name_slot = name_cache.insert(key, name_ptr_t()).first;
    if (!name_slot) {
        name_slot = boost::make_shared<name_info_t>();
        name_slot->flags = 2;
        name_slot->hash = key;
        name_slot->name = std::move(result.hostname);
        name_slot->hostname.set_flags(libpkt::data::hostname_t::dns_reply_k);
        name_slot->hostname.set_name_id(key);
        name_slot->hostname.set_name(name_slot->name);
    }
    // An owning copy, because make_addr_room in the loop can drop this very name from the cache
    // and leave name_slot dangling.
    name_ptr_t name = name_slot;

    for (const auto& addr : result.addrs) {
        // A refused address is skipped alone; the reply's other addresses are still tried.
        if (!addr_cache.contains(addr) && !make_addr_room()) {
            continue;
        }
        auto [slot, inserted] = addr_cache.insert(addr, addr_ptr_t());
        if (!slot) {
            slot = boost::make_shared<addr_info_t>();
            slot->addr = addr;
            *slot->host.mutable_host()->mutable_addr() = iptools::to_pkt_addr(addr);
            auto* region = slot->host.mutable_region();
            if (links.resolve_region) {
                links.resolve_region(addr, *region);
            }
            // A new entry has no flows to file yet, so it is linked without a call to
            // store_address.
            link_name(slot, name);
            continue;
        }
        addr_ptr_t entry = slot;
        const name_ptr_t current = entry->name.lock();
        if (!current) {
            link_name(entry, name);
            store_address(entry, block);
        } else if (current != name && name->flags == 2) {
            // Unlinking comes first: link_name overwrites the entry's name, and the former name
            // would otherwise keep the address in its map and stay cached.
            unlink_name(entry);
            link_name(entry, name);
            store_address(entry, block);
        }
    }

    // Making room may have let this name's last earlier address go, and every
    // address may have been refused: the cache holds the name exactly while it
    // has addresses.
    const auto* cached = name_cache.peek(key);
    if (name->addrs.empty()) {
        if (cached != nullptr && *cached == name) {
            name_cache.erase(key);
        }
    } else if (cached == nullptr) {
        // Example: the cache is full and the name's one address A is evicted to admit B.
        // unlink_name empties the name and erases it from the cache, B is then linked to it, and
        // this puts it back.
        name_cache.insert(key, name);
    }
}

void hostname_mng_t::link_name(const addr_ptr_t& entry, const name_ptr_t& name)
{
    if (!name) {
        return;
    }
    entry->name = name;
    name->addrs[entry->addr] = entry;
    entry->state = 1;
}

hostname_mng_t::name_ptr_t hostname_mng_t::unlink_name(const addr_ptr_t& entry)
{
    // The strong pointer keeps the name usable after the cache lets it go, both for the lines
    // below and for the caller.
    name_ptr_t former = entry->name.lock();
    if (former) {
        former->addrs.erase(entry->addr);
        if (former->addrs.empty()) {
            name_cache.erase(former->hash);
        }
    }
    entry->name.reset();
    return former;
}

void hostname_mng_t::store_address(const addr_ptr_t& entry, block_t& block)
{
    // Goes by the link as it stands, so callers link or unlink before they store.
    if (const name_ptr_t name = entry->name.lock()) {
        block.add_name(name->hostname, name->hash, entry->host, entry->addr);
    } else {
        block.add_addr(entry->host, entry->addr);
    }
    report_address_flows(entry);
}

void hostname_mng_t::report_address_flows(const addr_ptr_t& entry)
{
    // Shared, not copied, and merged in one run: an address without a name files
    // every flow it holds again at each fruitless look-up.
    auto& filed = report_entry(*entry).flows;
    // With 3 flows filed, 2 open and 1 closed, this reserves 6.
    filed.reserve(filed.size() + entry->open_flows.size() + entry->closed_flows.size());
    filed.file_all([&](std::vector<data::filed_flows_t::value_type>& out) {
        update_flow_hosts(entry->open_flows, out);
        update_flow_hosts(entry->closed_flows, out);
    });
}

void hostname_mng_t::update_flow_hosts(const flow_list_t& flows_, std::vector<data::filed_flows_t::value_type>& out)
{
    for (const flow_info_t& record : flows_) {
        out.emplace_back(record.id, record.filed());
    }
}

}  // namespace zorvane::service::manager
