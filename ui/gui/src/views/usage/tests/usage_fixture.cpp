/*
 * Fills a store the way a service would: each method builds one reply message and passes it to
 * feed, whose result it returns for the test to assert on. Applications go in as plain records,
 * while traffic is first grouped by application, then host, then port, packed to bytes and sent as
 * the block of a single timestamped entry.
 */
#include "usage_fixture.h"

#include <libtools/packer/packer.h>

#include <boost/asio/ip/address.hpp>

#include <map>

namespace packer = zorvane::libtools::packer;
namespace pp = zorvane::libpkt::proto;

namespace usage_test {

using info_test::utf16;

bool LocalStore::apps(const std::vector<std::pair<std::uint32_t, std::u16string>>& list)
{
    pp::app_list_reply_t r;
    for (const auto& [id, name] : list) {
        auto* a = r.add_apps();
        a->set_id(id);
        if (!name.empty()) {
            a->set_description(utf16(name));
            a->set_path(utf16(u"/usr/bin/" + name));
            a->set_filename(utf16(name));
        }
    }
    return feed(101, r);
}

bool LocalStore::traffic(std::int64_t time, const std::vector<Traffic>& records)
{
    packer::pack_cont_t<std::uint64_t> cont;
    std::map<std::uint32_t, std::uint16_t> ports;
    for (const auto& t : records) {
        auto app = cont._apps.find(t.app);
        if (app == cont._apps.end())
            app = cont._apps.emplace(t.app, packer::pack_application_t<std::uint64_t>(t.app)).first;
        const auto addr = boost::asio::ip::make_address(t.host);
        auto host = app->second._hosts.find(addr);
        if (host == app->second._hosts.end())
            host = app->second._hosts.emplace(addr, packer::pack_host_t<std::uint64_t>(addr)).first;
        // Ports are numbered from 1 within each application, so two records of one application and
        // host get different keys; with equal ones emplace would drop the second.
        packer::pack_port_t<std::uint64_t> p(++ports[t.app], t.type);
        p._bytes_a = t.in;
        p._bytes_b = t.out;
        host->second._ports.emplace(p._port, p);
    }
    std::vector<std::uint8_t> bytes;
    cont.pack(bytes);
    pp::traffic_data_reply_t r;
    r.set_type(4);
    auto* d = r.add_data();
    d->set_timestamp(static_cast<std::uint32_t>(time));
    d->set_block(std::string(bytes.begin(), bytes.end()));
    return feed(111, r);
}

}  // namespace usage_test
