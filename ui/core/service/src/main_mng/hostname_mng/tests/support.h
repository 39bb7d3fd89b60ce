/*
 * Builds input for the host-name manager and captures what it sends out, so that tests can compare
 * results without a real store or resolver. The link and report callbacks append to plain vectors,
 * and image() then flattens a committed block into sorted text. The callbacks keep a raw pointer
 * to their recorder, so the recorder must stay in place and outlive the manager that holds them.
 */
#pragma once
// The manager on recording links: look-up requests, store blocks and reports
// are kept for the test to read; the GeoIP stand-in knows 203.0.113.0/24.
#include <main_mng/hostname_mng/hostname_mng.h>

#include <iptools/iptools.h>
#include <libcore/time/clock.h>

#include <boost/make_shared.hpp>

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace zorvane::service::manager::testing {

using address_t = boost::asio::ip::address;
namespace pkt = libpkt::data;

inline address_t ip(const std::string& text) { return boost::asio::ip::make_address(text); }

// An empty remote leaves the whole remote endpoint unset, address and port alike, which suits an
// action that refers to a flow by its id.
inline pkt::flow_action_t flow_action(int action, std::uint64_t id, const std::string& remote, std::uint64_t pid = 40,
                                      std::uint32_t app = 7)
{
    pkt::flow_action_t a;
    a.set_action(static_cast<pkt::flow_action_t::action_e>(action));
    auto* info = a.mutable_info();
    info->set_pid(pid);
    info->set_app_id(app);
    auto* flow = info->mutable_flow();
    flow->set_id(id);
    if (!remote.empty()) {
        *flow->mutable_remote()->mutable_host()->mutable_addr() = iptools::to_pkt_addr(ip(remote));
        flow->mutable_remote()->set_port(443);
    }
    return a;
}

class recording_links_t {
public:
    hostname_mng_t::links_t links()
    {
        hostname_mng_t::links_t l;
        l.request_name_lookup = [this](const address_t& a) { lookups.push_back(a); };
        l.begin_block = [this](hostname_mng_t::block_ptr_t& block, std::int64_t time) {
            ++begun;
            // With ready false the caller's pointer stays as it came in, which plays a store that
            // can't take a block yet; begun still counts the attempt.
            if (ready) {
                block = std::make_shared<hostname_mng_t::block_t>(time);
            }
        };
        l.commit_block = [this](hostname_mng_t::block_ptr_t& block) {
            blocks.push_back(std::move(block));
            // The caller's pointer is null from here on, and the recorded block is reached through
            // blocks.
            block.reset();
        };
        l.resolve_region = [](const address_t& a, pkt::region_t& region) {
            if (a.is_v4() && (a.to_v4().to_uint() >> 8) == 0xCB0071u) {
                region.set_country_id(7);
                region.set_country_code("ZZ");
            }
        };
        return l;
    }

    // The blocks committed since the last call.
    std::vector<hostname_mng_t::block_ptr_t> take_blocks()
    {
        std::vector<hostname_mng_t::block_ptr_t> out;
        out.swap(blocks);
        return out;
    }

    // Empties the list as take_blocks() does, so a second call shows just the newer requests.
    std::vector<address_t> take_lookups()
    {
        std::vector<address_t> out;
        out.swap(lookups);
        return out;
    }

    bool ready = true;
    int begun = 0;
    std::vector<address_t> lookups;
    std::vector<hostname_mng_t::block_ptr_t> blocks;
};

class recording_reports_t {
public:
    boost::shared_ptr<hostname_mng_t::complete_handlers_t> handlers()
    {
        auto h = boost::make_shared<hostname_mng_t::complete_handlers_t>();
        // Copies the map, so a report stays readable after the callback returns.
        h->on_hostname_flows = [this](const hostname_mng_t::hostname_flows_map_t& r) { reports.push_back(r); };
        return h;
    }
    std::vector<hostname_mng_t::hostname_flows_map_t> reports;
};

// A block's content in a form tests compare: names and nameless addresses
// with the address texts, ended addresses.
struct block_image_t {
    std::map<std::string, std::set<std::string>> names;  // "" holds the nameless group
    std::set<std::string> ended;
    bool operator==(const block_image_t&) const = default;
};

inline block_image_t image(const hostname_mng_t::block_t& block)
{
    block_image_t out;
    for (const auto& [id, entry] : block.names) {
        // Id 0 is filed under the empty string whatever name its entry carries. Entries that share
        // a name merge into one address set.
        auto& addrs = out.names[id == 0 ? std::string() : entry.hostname.name()];
        for (const auto& [addr, info] : entry.hosts) {
            addrs.insert(addr.to_string());
        }
    }
    for (const auto& [addr, info] : block.hosts) {
        out.ended.insert(addr.to_string());
    }
    return out;
}

inline std::ostream& operator<<(std::ostream& os, const block_image_t& b)
{
    os << "{names:";
    for (const auto& [n, a] : b.names) {
        os << " '" << n << "'[";
        for (const auto& x : a) {
            os << x << ' ';
        }
        os << ']';
    }
    os << " ended:";
    for (const auto& x : b.ended) {
        os << ' ' << x;
    }
    return os << '}';
}

}  // namespace zorvane::service::manager::testing
