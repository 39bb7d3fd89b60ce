#include <main_mng/hostname_mng/hostname_mng.h>

#include <libpkt/data/hostname.h>
#include <tools/geoip_resolver.h>

#include <libcore/time/clock.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cassert>
#include <iterator>
#include <utility>

namespace zorvane::service::manager {

namespace {

// Cache ages and sweep deadlines are intervals: a change of the system clock
// must neither stall nor hurry them.
std::int64_t mono_seconds() { return static_cast<std::int64_t>(libcore::clock::mono_ms() / 1000); }

}  // namespace

hostname_mng_t& hostname_mng_t::instance()
{
    static hostname_mng_t mng;
    return mng;
}

hostname_mng_t::links_t hostname_mng_t::service_links()
{
    links_t l;
    l.begin_block = [](block_ptr_t& block, std::int64_t time) {
        db::db_hostnames_t::instance().begin_block(block, time);
    };
    l.commit_block = [](block_ptr_t& block) { db::db_hostnames_t::instance().commit_block(block); };
    l.resolve_region = [](const address_t& addr, libpkt::data::region_t& region) {
        tools::geoip_resolver_t::instance().resolve(addr, region);
    };
    return l;
}

hostname_mng_t::hostname_mng_t() : hostname_mng_t(service_links(), limits_t()) {}

hostname_mng_t::hostname_mng_t(links_t links_) : hostname_mng_t(std::move(links_), limits_t()) {}

hostname_mng_t::hostname_mng_t(links_t links_, limits_t limits_)
    : addr_cache(mono_seconds), name_cache(mono_seconds), links(std::move(links_)), limits(limits_)
{}

hostname_mng_t::~hostname_mng_t() = default;

void hostname_mng_t::set_name_lookup(std::function<void(const address_t&)> request)
{
    links.request_name_lookup = std::move(request);
}

bool hostname_mng_t::startup(boost::shared_ptr<complete_handlers_t> handlers_)
{
    handlers.swap(handlers_);
    return true;
}

void hostname_mng_t::stop() { process(); }

void hostname_mng_t::post_hostname_addrs(std::vector<hostname_addrs_t>& results)
{
    auto info = boost::make_shared<resolved_host_info_t>();
    info->flags = 2;
    info->hostname_addrs.swap(results);
    {
        std::unique_lock<std::mutex> lk(resolved_hosts);
        resolved_hosts.push_back(std::move(info));
    }
    if (on_posted)
        on_posted();
}

void hostname_mng_t::post_addr_hostnames(std::vector<addr_hostnames_t>& results)
{
    auto info = boost::make_shared<resolved_host_info_t>();
    info->flags = 1;
    info->addr_hostnames = std::move(results);
    results.clear();
    {
        std::unique_lock<std::mutex> lk(resolved_hosts);
        resolved_hosts.push_back(std::move(info));
    }
    if (on_posted)
        on_posted();
}

void hostname_mng_t::post_flow_actions(const std::vector<libpkt::data::flow_action_t>& actions)
{
    post_flow_changes(actions, {});
}

void hostname_mng_t::take_flow_actions(std::vector<libpkt::data::flow_action_t>& actions)
{
    // At a burst of short connections nearly every new flow closes in the batch it is
    // added in: its close action's record is taken over instead of a copy of the added
    // one (a dozen allocations each). Each add takes the first close of its flow after
    // it that no earlier add took: a flow that moves to its owner closes under the
    // system first, then is added again.
    std::vector<std::pair<std::uint64_t, std::size_t>> closes;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        if (actions[i].action() == libpkt::data::flow_action_t::closed_k && actions[i].info().has_flow())
            closes.emplace_back(actions[i].info().flow().id(), i);
    }
    std::vector<libpkt::data::flow_t*> taken;
    if (!closes.empty()) {
        std::sort(closes.begin(), closes.end());
        taken.assign(actions.size(), nullptr);
        std::vector<bool> used(closes.size(), false);
        for (std::size_t i = 0; i < actions.size(); ++i) {
            const auto& action = actions[i];
            if (action.action() != libpkt::data::flow_action_t::added_k)
                continue;
            const std::uint64_t id = action.info().flow().id();
            const auto c = std::upper_bound(closes.begin(), closes.end(), std::make_pair(id, i));
            if (c == closes.end() || c->first != id || used[static_cast<std::size_t>(c - closes.begin())])
                continue;
            used[static_cast<std::size_t>(c - closes.begin())] = true;
            taken[i] = actions[c->second].mutable_info()->mutable_flow();
        }
    }
    post_flow_changes(actions, taken);
}

void hostname_mng_t::post_flow_changes(const std::vector<libpkt::data::flow_action_t>& actions,
                                       const std::vector<libpkt::data::flow_t*>& taken)
{
    // Only new and closed flows change what the manager holds: the updates of the
    // byte counters, nearly the whole batch each second, are not copied. A new
    // flow's record for the reports is made here, once; a close needs its id only.
    auto event = boost::make_shared<flow_event_t>();
    event->kind = 1;
    // Room for the changes alone: a batch of updates (every second) makes none, and room
    // for the whole batch was a block of tens of kilobytes to take and give back.
    const auto changes_in = std::count_if(actions.begin(), actions.end(), [](const libpkt::data::flow_action_t& a) {
        return a.action() == libpkt::data::flow_action_t::added_k ||
               a.action() == libpkt::data::flow_action_t::closed_k;
    });
    event->changes.reserve(static_cast<std::size_t>(changes_in));
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const auto& action = actions[i];
        const auto& info = action.info();
        flow_change_t change;
        change.id = info.flow().id();
        if (action.action() == libpkt::data::flow_action_t::added_k) {
            change.process_id = info.pid();
            change.app_id = static_cast<std::int32_t>(info.app_id());
            auto filed = std::make_shared<libpkt::data::flow_info_t>();
            filed->set_app_id(static_cast<std::uint32_t>(change.app_id));
            if (libpkt::data::flow_t* from = taken.empty() ? nullptr : taken[i]; from != nullptr) {
                filed->mutable_flow()->Swap(from);
                from->set_id(change.id);
            } else {
                *filed->mutable_flow() = info.flow();
            }
            filed->set_pid(change.process_id);
            change.info = std::move(filed);
        } else if (action.action() == libpkt::data::flow_action_t::closed_k) {
            change.closed = true;
        } else {
            continue;
        }
        event->changes.push_back(std::move(change));
    }
    // Only a batch with new or closed flows is worth a cycle now.
    const bool changes = !event->changes.empty();
    {
        std::unique_lock<std::mutex> lk(flow_events);
        flow_events.push_back(std::move(event));
    }
    if (changes && on_posted)
        on_posted();
}

void hostname_mng_t::process()
{
    process_resolved_hosts();
    process_flow_events();
    report_hostname_flows();
}

bool hostname_mng_t::open_block(block_ptr_t& block)
{
    if (links.begin_block) {
        links.begin_block(block, libcore::clock::wall_seconds());
    }
    return block != nullptr;
}

void hostname_mng_t::close_block(block_ptr_t& block)
{
    if (links.commit_block) {
        links.commit_block(block);
    }
    block.reset();
}

void hostname_mng_t::report_hostname_flows()
{
    if (hostname_flows.empty()) {
        return;
    }
    hostname_flows_map_t report;
    report.swap(hostname_flows);
    if (handlers && handlers->on_hostname_flows) {
        handlers->on_hostname_flows(report);
    }
}

std::uint64_t hostname_mng_t::hostname_hash(const std::string& name) { return libpkt::data::hostname_name_id(name); }

data::hostname_flows_t& hostname_mng_t::report_entry(const addr_info_t& entry)
{
    const name_ptr_t name = entry.name.lock();
    const std::uint64_t key = name ? name->hash : 0;
    auto& report = hostname_flows[key];
    if (name && report.hostname.name_id() != key) {
        report.hostname.set_name_id(name->hash);
        report.hostname.set_name(name->name);
        report.hostname.set_flags(static_cast<libpkt::data::hostname_t_flags_e>(name->flags));
    }
    return report;
}

void hostname_mng_t::on_timer()
{
    const std::uint64_t now = libcore::clock::mono_ms();
    if (expiry_timer.due(now))
        addr_cache.expire(addr_max_age_s,
                          [this](std::int64_t time, addr_ptr_t& entry) { return can_expire_addr(time, entry); });
    if (purge_timer.due(now)) {
        expire_lookups(now);
        purge_flows();
    }
}

bool hostname_mng_t::can_expire_addr(std::int64_t, addr_ptr_t& entry)
{
    assert(entry != nullptr);
    if (!entry) {
        return true;
    }
    if (!entry->open_flows.empty() || !entry->closed_flows.empty()) {
        return false;
    }
    if (entry->name.lock()) {
        unlink_name(entry);
    }
    pending_lookups.erase(entry->addr);
    return true;
}

bool hostname_mng_t::make_addr_room()
{
    while (addr_cache.size() >= limits.max_addrs) {
        if (!addr_cache.evict_one(limits.evict_probes, [this](std::int64_t time, addr_ptr_t& entry) {
                return can_expire_addr(time, entry);
            })) {
            return false;
        }
    }
    return true;
}

void hostname_mng_t::expire_lookups(std::uint64_t now)
{
    for (auto it = pending_lookups.begin(); it != pending_lookups.end();) {
        if (now - it->second < limits.lookup_timeout_ms) {
            ++it;
            continue;
        }
        // Unanswered: treated as a look-up that found nothing, so that its
        // closed flows can go and a later flow asks again.
        if (auto* entry = addr_cache.peek(it->first); entry != nullptr && *entry && (*entry)->state == 0) {
            (*entry)->state = 2;
        }
        found_no_name(it->first);
        it = pending_lookups.erase(it);
    }
    for (auto it = unnamed_since.begin(); it != unnamed_since.end();)
        it = now - it->second >= limits.unnamed_retry_ms ? unnamed_since.erase(it) : std::next(it);
}

void hostname_mng_t::found_no_name(const address_t& addr)
{
    // Bounded as the addresses are; past it an address is merely asked sooner.
    if (unnamed_since.size() < limits.max_addrs || unnamed_since.count(addr))
        unnamed_since[addr] = libcore::clock::mono_ms();
}

void hostname_mng_t::purge_flows()
{
    flows.erase_if([](flow_info_t& record) {
        if (!record.closed) {
            return false;
        }
        addr_info_t* entry = record.addr;
        if (entry == nullptr) {
            return true;
        }
        if (entry->state == 0) {
            return false;
        }
        entry->closed_flows.erase(flow_list_t::s_iterator_to(record));
        return true;
    });
}

const hostname_mng_t::addr_info_t* hostname_mng_t::find_addr(const address_t& addr) const
{
    const auto* entry = addr_cache.peek(addr);
    return entry == nullptr ? nullptr : entry->get();
}

const hostname_mng_t::name_info_t* hostname_mng_t::find_name(std::uint64_t hash) const
{
    const auto* entry = name_cache.peek(hash);
    return entry == nullptr ? nullptr : entry->get();
}

}  // namespace zorvane::service::manager
