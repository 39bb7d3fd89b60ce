/*
 * Polls the neighbour table on a timer and raises an alert when an address kept from the last poll
 * now answers with another hardware address. on_timer drives check_arp_table, which reads a fresh
 * table, compares it with the kept one and then replaces it, and save_cache, which writes the kept
 * table out once something changed. The base startup restores that table through load_cache, after
 * which startup decides whether it still serves as a baseline. The records container is its own
 * mutex; the helpers that work on the kept table expect their caller to hold it.
 */
#include <main_mng/alerts_mng/handlers/arp_table_mntr.h>

#include <iptools/iptools.h>
#include <libpkt/parse_peer.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>

#include <mutex>

#include <algorithm>

namespace zorvane::service::manager::alerts::handlers {

namespace nb = libplatform::net;
namespace pa = libpkt::alerts;
using lock_t = std::unique_lock<std::mutex>;

namespace {

// Stands for a hardware address that is not known: set_mac falls back to it, and raise_alerts
// ignores a change from or to it.
constexpr arp_table_mntr_t::mac_t no_mac_k{};

bool kept_link(nb::link_kind_e link) { return link == nb::link_kind_e::ethernet || link == nb::link_kind_e::wireless; }

// Every state in which the kernel still holds the neighbour's last answer.
bool kept_state(nb::nud_e state)
{
    switch (state) {
    case nb::nud_e::reachable:
    case nb::nud_e::permanent:
    case nb::nud_e::stale:
    case nb::nud_e::delay:
    case nb::nud_e::probe:
        return true;
    default:
        return false;
    }
}

std::string mac_bytes(const arp_table_mntr_t::mac_t& mac)
{
    return std::string(reinterpret_cast<const char*>(mac.data()), mac.size());
}

}  // namespace

bool arp_table_mntr_t::arp_record_t::set_address(const nb::neighbour_t& n)
{
    if (n.family == 4) {
        boost::asio::ip::address_v4::bytes_type b;
        std::copy_n(n.addr.begin(), 4, b.begin());
        address = boost::asio::ip::address_v4(b);
        return true;
    }
    if (n.family == 6) {
        boost::asio::ip::address_v6::bytes_type b;
        std::copy_n(n.addr.begin(), 16, b.begin());
        boost::asio::ip::address_v6 v6(b);
        // The scope takes part in the ordering of addresses, so fe80::1 on interface 2 and fe80::1
        // on interface 3 are two records and do not look like one address with two hardware
        // addresses.
        if (v6.is_link_local())
            v6.scope_id(n.interface_id);
        address = v6;
        return true;
    }
    return false;
}

bool arp_table_mntr_t::arp_record_t::set_mac(const std::uint8_t* bytes, std::size_t length)
{
    // Reset first, so that rejected bytes leave no earlier value behind.
    mac = no_mac_k;
    if (bytes && length == mac.size() && !std::all_of(bytes, bytes + length, [](std::uint8_t b) { return b == 0; }))
        std::copy_n(bytes, mac.size(), mac.begin());
    return true;
}

arp_table_mntr_t::arp_table_mntr_t(std::shared_ptr<base_core_t> core_, reader_ptr_t reader_, networks_ptr_t networks_)
    : base_handler_t(id_k, 0, std::move(core_)), reader(std::move(reader_)), networks(std::move(networks_))
{
    if (!reader)
        reader = nb::make_net_reader();
    if (!networks)
        networks = libplatform::connectivity::make_networks();
}

arp_table_mntr_t::~arp_table_mntr_t() = default;

bool arp_table_mntr_t::startup()
{
    if (!base_handler_t::startup())
        return false;
    // Taken only after the base startup, which calls load_cache: that locks the same mutex, and a
    // std::mutex must not be locked twice by one thread.
    lock_t lock(records);
    bool joined = false;
    // The table kept by the last run belongs to the networks of then: on another one
    // (a profile is up that was not), what is read now is the baseline.
    if (ask_networks(joined) && !records.empty() && !kept_profiles.empty())
        for (const auto& p : profiles)
            if (!kept_profiles.count(p)) {
                // Only an added profile counts: kept {A} and now {A, B} drops the table, kept {A,
                // B} and now {A} keeps it.
                records.clear();
                break;
            }
    // Reads only when nothing usable was restored. A table that was kept is left for the first
    // poll to compare with, so a change that came while the service was down is still noticed.
    if (records.empty() && read_arp_table(records) && !records.empty())
        modified = true;
    return true;
}

// Replaces the remembered activations and profiles with the current ones. Without an answer both
// stay as they were, so the next answer is compared with the last one received. Needs the records
// lock, as it reads records and sets modified.
bool arp_table_mntr_t::ask_networks(bool& joined)
{
    joined = false;
    std::vector<libplatform::connectivity::network_t> now;
    if (!networks->joined(now))
        return false;
    std::set<std::string> ids;
    std::set<std::string> uuids;
    for (const auto& n : now) {
        ids.insert(n.activation);
        uuids.insert(n.uuid);
    }
    // Leaving a network is not joining one: {a1} to {a1, a2} sets joined, {a1, a2} to {a1} does
    // not. The first answer has nothing to compare with and leaves it false.
    if (activations_known)
        for (const auto& id : ids)
            joined = joined || !activations.count(id);
    activations.swap(ids);
    activations_known = true;
    // The profiles are stored along with the table, so a change in them calls for a save even if
    // no record changed; with no records there is nothing to save.
    if (uuids != profiles)
        modified = modified || !records.empty();
    profiles.swap(uuids);
    return true;
}

void arp_table_mntr_t::shutdown() { save_cache(); }

void arp_table_mntr_t::handle(const events::event_ptr_t&) {}

void arp_table_mntr_t::on_timer(const std::uint64_t& now_ms)
{
    // Checked before saving, so that when both timers are due in one tick the save already holds
    // the new table.
    if (check_timer.due(now_ms))
        check_arp_table();
    if (save_timer.due(now_ms))
        save_cache();
}

// A failed read returns false and leaves the target as it was; a readable table without usable
// rows returns true and adds nothing.
bool arp_table_mntr_t::read_arp_table(records_t& into)
{
    std::vector<nb::neighbour_t> rows;
    if (!reader->read_neighbours(rows)) {
        failures.failed();
        return false;
    }
    failures.succeeded();
    for (const auto& row : rows) {
        if (!kept_link(row.link) || !kept_state(row.state))
            continue;
        arp_record_t record;
        if (!record.set_address(row))
            continue;
        record.set_mac(row.mac.data(), row.mac.size());
        into.insert(record);  // the first row of an address wins
    }
    return true;
}

void arp_table_mntr_t::check_arp_table()
{
    lock_t lock(records);
    // Asked before the table is read: a network joined after the question shows at
    // the next poll, whose table is then the baseline.
    bool joined = false;
    // The result is not needed: without an answer joined stays false and the tables are compared
    // as usual.
    ask_networks(joined);
    records_t fresh;
    if (!read_arp_table(fresh))
        return;
    // An empty table (a failed or empty first read, or a poll that found
    // nothing) is no baseline: the next table that holds entries becomes one.
    if (records.empty()) {
        if (!fresh.empty()) {
            records.swap(fresh);
            modified = true;
        }
        return;
    }
    // The fresh table is taken over without a comparison, even if it is empty; in that case the
    // next one with entries becomes the baseline.
    if (joined) {
        records.swap(fresh);
        modified = true;
        return;
    }
    std::vector<arp_diff_t> diffs;
    calc_diff(records, fresh, diffs);
    // Runs with the records lock held, so the core must not call back on this thread into a method
    // that takes it.
    raise_alerts(diffs);
    if (!diffs.empty())
        modified = true;
    records.swap(fresh);
}

void arp_table_mntr_t::calc_diff(const records_t& old_set, const records_t& new_set, std::vector<arp_diff_t>& diffs)
{
    auto add = [&diffs](int kind, const arp_record_t& r) {
        arp_diff_t d;
        d.kind = kind;
        d.address = r.address;
        d.mac = r.mac;
        diffs.push_back(d);
    };
    for (const auto& r : old_set)
        if (!new_set.count(r))
            add(2, r);
    for (const auto& r : new_set)
        if (!old_set.count(r))
            add(1, r);
    for (const auto& r : old_set) {
        const auto now = new_set.find(r);
        if (now == new_set.end() || now->mac == r.mac)
            continue;
        arp_diff_t d;
        d.kind = 3;
        d.address = r.address;
        d.mac = r.mac;
        d.new_mac = now->mac;
        diffs.push_back(d);
    }
}

// Kinds 1 and 2 raise nothing; they matter to check_arp_table, which marks the table modified for
// any difference.
void arp_table_mntr_t::raise_alerts(const std::vector<arp_diff_t>& diffs)
{
    for (const auto& d : diffs)
        if (d.kind == 3 && d.mac != no_mac_k && d.new_mac != no_mac_k)
            raise_arp_alert(d);
}

void arp_table_mntr_t::raise_arp_alert(const arp_diff_t& d)
{
    auto payload = std::make_shared<pa::arp_table_mntr_t>();
    payload->set_old_mac(mac_bytes(d.mac));
    *payload->mutable_ip() = iptools::to_pkt_addr(d.address);
    payload->set_action(pa::arp_table_mntr_t_action_e_mac_changed_k);
    payload->set_new_mac(mac_bytes(d.new_mac));
    core->raise_alert(id_k, importance_k, 0, payload);
}

void arp_table_mntr_t::save_cache()
{
    lock_t lock(records);
    if (!modified)
        return;
    // An empty table is not written, so the stored row keeps the last table that had entries.
    if (!records.empty()) {
        pa::cache::arp_table_cache_t cache;
        for (const auto& r : records) {
            auto* e = cache.add_records();
            *e->mutable_ip() = iptools::to_pkt_addr(r.address);
            e->set_mac(mac_bytes(r.mac));
            if (r.address.is_v6() && r.address.to_v6().scope_id() != 0)
                e->set_scope_id(static_cast<std::uint32_t>(r.address.to_v6().scope_id()));
        }
        for (const auto& p : profiles)
            cache.add_networks(p);
        bytes_t bytes(cache.ByteSizeLong());
        if (cache.SerializeToArray(bytes.data(), static_cast<int>(bytes.size())))
            core->store_cache(id_k, bytes);
    }
    modified = false;
}

// Called from the base startup. Empty or unreadable bytes leave records and kept_profiles
// untouched, and startup then reads a first table itself.
void arp_table_mntr_t::load_cache(const bytes_t& bytes)
{
    if (bytes.empty())
        return;
    lock_t lock(records);
    pa::cache::arp_table_cache_t cache;
    if (!libpkt::parse_peer(cache, bytes.data(), bytes.size()))
        return;
    for (const auto& e : cache.records()) {
        arp_record_t r;
        r.address = iptools::from_pkt_addr(e.ip());
        // Without its scope a restored link-local address would not compare equal to the one read
        // from the interface, and would show as one address gone and another new.
        if (r.address.is_v6() && e.scope_id() != 0) {
            auto v6 = r.address.to_v6();
            v6.scope_id(e.scope_id());
            r.address = v6;
        }
        r.set_mac(reinterpret_cast<const std::uint8_t*>(e.mac().data()), e.mac().size());
        records.insert(r);
    }
    // A cache that names no networks leaves this empty, which startup takes as no reason to drop
    // the table.
    kept_profiles.clear();
    for (const auto& p : cache.networks())
        kept_profiles.insert(p);
}

std::size_t arp_table_mntr_t::held()
{
    lock_t lock(records);
    return records.size();
}

}  // namespace zorvane::service::manager::alerts::handlers
