/*
 * Polls the DNS servers of the network adapters and raises an alert when a known adapter's set of
 * servers changes. on_timer runs two timers: one reads the adapters and compares them with the
 * table, the other writes the table to the cache if it was modified. load_cache fills the table,
 * so servers that changed while the service was down show up at the first comparison. With an
 * empty table the first reading is taken over silently.
 */
#include <main_mng/alerts_mng/handlers/dns_addrs_mntr.h>

#include <iptools/iptools.h>
#include <libcore/log/log_mng.h>
#include <libcore/text.h>
#include <libpkt/parse_peer.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>

#include <algorithm>
#include <locale>

namespace zorvane::service::manager::alerts::handlers {

namespace ds = libplatform::dns_servers;
namespace pa = libpkt::alerts;

namespace {

// Interface names are ASCII on Linux; anything else is carried byte by byte.
std::u16string widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Family 4 uses the first 4 bytes of addr; any other value is read as IPv6 and needs 16.
boost::asio::ip::address address_of(const ds::dns_server_t& s)
{
    if (s.family == 4) {
        boost::asio::ip::address_v4::bytes_type b;
        std::copy_n(s.addr.begin(), 4, b.begin());
        return boost::asio::ip::address_v4(b);
    }
    boost::asio::ip::address_v6::bytes_type b;
    std::copy_n(s.addr.begin(), 16, b.begin());
    return boost::asio::ip::address_v6(b);
}

// std::set_difference needs both inputs in the same sorted order. With a = {A, B} and b = {B, C}
// the result is {A}.
dns_addrs_mntr_t::addrs_t minus(const dns_addrs_mntr_t::addrs_t& a, const dns_addrs_mntr_t::addrs_t& b)
{
    dns_addrs_mntr_t::addrs_t out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

}  // namespace

void dns_addrs_mntr_t::adapter_info_t::set_name(const std::string& text)
{
    // The classic locale keeps the result independent of the process's locale. The lower-case name
    // is the table's key, so Eth0 and eth0 are one adapter, while friendly_name keeps the
    // spelling.
    const std::locale classic = std::locale::classic();
    name.clear();
    for (const char c : text)
        name.push_back(std::tolower(c, classic));
}

dns_addrs_mntr_t::dns_addrs_mntr_t(std::shared_ptr<base_core_t> core_, reader_ptr_t reader_)
    : base_handler_t(id_k, 0, std::move(core_)), reader(std::move(reader_))
{
    if (!reader)
        reader = ds::make_dns_servers_reader();
}

dns_addrs_mntr_t::~dns_addrs_mntr_t() = default;

bool dns_addrs_mntr_t::startup() { return base_handler_t::startup(); }

// Saves the changes made since save_timer last fired, which would otherwise be lost.
void dns_addrs_mntr_t::shutdown() { save_cache(); }

void dns_addrs_mntr_t::handle(const events::event_ptr_t&) {}

void dns_addrs_mntr_t::on_timer(const std::uint64_t& now_ms)
{
    if (check_timer.due(now_ms))
        check_adapters();
    if (save_timer.due(now_ms))
        save_cache();
}

bool dns_addrs_mntr_t::get_adapters(adapters_t& out)
{
    std::vector<ds::dns_adapter_t> read;
    // A failed read must not look like an empty list, which check_adapters would take for the
    // departure of all adapters.
    if (!reader->read(read)) {
        failures.failed();
        return false;
    }
    failures.succeeded();
    for (const auto& a : read) {
        adapter_info_t info;
        info.set_name(a.name);
        info.friendly_name = widen(a.name);
        info.description = widen(a.description);
        for (const auto& s : a.servers)
            info.dns_addrs.insert(address_of(s));
        // The key is copied before info is moved from, as the map's pair builds its first member
        // first.
        out.emplace(info.name, std::move(info));  // the first of a name stays
    }
    return true;
}

void dns_addrs_mntr_t::check_adapters()
{
    adapters_t current;
    if (!get_adapters(current))
        return;
    if (adapters.empty()) {
        adapters = std::move(current);
        modified = true;
        return;
    }
    // Adapters that went down stay with their last servers, unless they had none.
    std::size_t departed = 0;
    for (auto it = adapters.begin(); it != adapters.end();) {
        if (current.count(it->first) == 0) {
            if (it->second.present) {
                it->second.present = false;
                modified = true;
            }
            // Gone adapters without servers are dropped and, as || stops there, not counted. The
            // others are counted in table order, and those past max_departed_k go too, which
            // bounds what is kept.
            if (it->second.dns_addrs.empty() || ++departed > max_departed_k) {
                it = adapters.erase(it);
                modified = true;
                continue;
            }
        }
        ++it;
    }
    // A new adapter is stored without an alert; a known one, even if it was gone and came back, is
    // compared with its last servers. Held {A, B} and now {B, C} gives one alert, with C added and
    // A removed.
    for (auto& [key, now] : current) {
        const auto held = adapters.find(key);
        if (held == adapters.end()) {
            adapters.emplace(key, now);
            modified = true;
            continue;
        }
        auto& b = held->second;
        if (!b.present) {
            b.present = true;
            modified = true;
        }
        const addrs_t added = minus(now.dns_addrs, b.dns_addrs);
        const addrs_t removed = minus(b.dns_addrs, now.dns_addrs);
        if (added.empty() && removed.empty())
            continue;
        raise_addrs_changed(now, added, removed);
        // Without this the same change would be raised again at each check.
        b.dns_addrs = now.dns_addrs;
        modified = true;
    }
}

void dns_addrs_mntr_t::raise_addrs_changed(const adapter_info_t& now, const addrs_t& added, const addrs_t& removed)
{
    for (const auto& a : added)
        libcore::log::logger.log_msg(libcore::log::HINT, "added addr: %s", a.to_string().c_str());
    for (const auto& a : removed)
        libcore::log::logger.log_msg(libcore::log::HINT, "removed addr: %s", a.to_string().c_str());
    auto payload = std::make_shared<pa::dns_addrs_mntr_t>();
    payload->set_action(pa::dns_addrs_mntr_t_action_e_addresses_changed_k);
    payload->set_friendly_name(libcore::wstr_to_le_bytes(now.friendly_name));
    payload->set_description(libcore::wstr_to_le_bytes(now.description));
    for (const auto& a : added)
        *payload->add_added() = iptools::to_pkt_addr(a);
    for (const auto& a : removed)
        *payload->add_removed() = iptools::to_pkt_addr(a);
    core->raise_alert(id_k, importance_k, 0, payload);
}

void dns_addrs_mntr_t::save_cache()
{
    if (!modified)
        return;
    pa::cache::dns_addrs_cache_t cache;
    // Neither the key nor present is written; load_cache rebuilds the key from the name.
    for (const auto& [key, a] : adapters) {
        auto* e = cache.add_adapters();
        e->set_name(a.name);
        e->set_friendly_name(libcore::wstr_to_le_bytes(a.friendly_name));
        e->set_description(libcore::wstr_to_le_bytes(a.description));
        for (const auto& addr : a.dns_addrs)
            *e->add_dns_servers() = iptools::to_pkt_addr(addr);
    }
    bytes_t bytes(cache.ByteSizeLong());
    if (cache.SerializeToArray(bytes.data(), static_cast<int>(bytes.size())))
        core->store_cache(id_k, bytes);
    modified = false;
}

void dns_addrs_mntr_t::load_cache(const bytes_t& bytes)
{
    pa::cache::dns_addrs_cache_t cache;
    // Bytes that do not parse leave the table as it was.
    if (!libpkt::parse_peer(cache, bytes.data(), bytes.size()))
        return;
    for (const auto& e : cache.adapters()) {
        adapter_info_t a;
        a.set_name(e.name());
        a.friendly_name = libcore::le_bytes_to_wstr(e.friendly_name());
        a.description = libcore::le_bytes_to_wstr(e.description());
        for (const auto& addr : e.dns_servers())
            a.dns_addrs.insert(iptools::from_pkt_addr(addr));
        adapters.emplace(a.name, std::move(a));
    }
}

}  // namespace zorvane::service::manager::alerts::handlers
