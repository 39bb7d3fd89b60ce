/*
 * Builds alert records for tests from protobuf messages and feeds them to a wire::Signed. Each
 * payload message is serialised into the data field of a record whose type number has to match it,
 * since nothing here checks the pair. everyKind makes the full list, feedAlerts sends such a list
 * as one reply, and feedApps sends the application list, which holds the names behind the ids that
 * some payloads carry.
 */
#pragma once
// One alert of every kind of the catalogue, as a service reply would carry them, and
// the applications they name.
#include "../../../model/tests/wire.h"

#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/network/network.pb.h>

#include <QString>

#include <string>
#include <vector>

namespace samples {

namespace pa = zorvane::libpkt::alerts;
namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

inline std::string u16(const QString& s)
{
    // Two bytes for each UTF-16 unit in the machine's own byte order, with no terminator: "curl"
    // gives 8 bytes.
    return std::string(reinterpret_cast<const char*>(s.utf16()), std::size_t(s.size()) * 2);
}

inline pd::alert_data_t record(std::uint32_t id, int type, std::int64_t time,
                               const google::protobuf::MessageLite* payload, std::uint32_t flags = 0)
{
    // The payload is serialised before this returns, so the caller's message need not outlive the
    // call. A null payload leaves data unset, zero flags leave flags unset, and the time is cut to
    // 32 bits.
    pd::alert_data_t a;
    a.set_id(id);
    a.set_timestamp(std::uint32_t(time));
    a.set_hid(static_cast<pd::alert_handler_t_handlers_e>(type));
    a.mutable_importance()->set_value(2);
    if (flags != 0)
        a.mutable_flags()->set_value(flags);
    if (payload != nullptr)
        a.set_data(payload->SerializeAsString());
    return a;
}

inline pd::endpoint_t endpoint(const char* addr, const char* country)
{
    pd::endpoint_t e;
    *e.mutable_host()->mutable_addr() = wire::v4(addr);
    // Every sample endpoint uses port 443; they differ in address and country.
    e.set_port(443);
    e.mutable_region()->set_country_code(country);
    return e;
}

inline pd::application_t app(std::uint32_t id, const QString& name, const QString& path)
{
    pd::application_t a;
    a.set_id(id);
    a.set_filename(u16(name));
    a.set_path(u16(path));
    return a;
}

// The applications the samples name: 5 curl, 7 firefox.
inline void feedApps(wire::Signed& s)
{
    pp::app_list_reply_t r;
    *r.add_apps() = app(5, "curl", "/usr/bin/curl");
    *r.add_apps() = app(7, "firefox", "/usr/lib/firefox/firefox");
    s.feed(101, r);
}

// Every kind, ids 1..n, a minute apart from t0 on, the odd ones already read.
inline std::vector<pd::alert_data_t> everyKind(std::int64_t t0)
{
    std::vector<pd::alert_data_t> out;
    std::uint32_t id = 0;
    // The id grows before it is used: the first alert has id 1, time t0 + 60 and flags 2, the
    // second id 2, time t0 + 120 and no flags.
    const auto add = [&](int type, const google::protobuf::MessageLite* p) {
        ++id;
        out.push_back(record(id, type, t0 + 60 * id, p, id % 2 ? 2u : 0u));
    };
    pa::network_access_mntr_t na;
    *na.mutable_app() = app(7, "firefox", "/usr/lib/firefox/firefox");
    *na.mutable_remote() = endpoint("93.184.216.34", "us");
    na.mutable_hostname()->set_name("example.com");
    add(1, &na);
    // No field is set, so the payload serialises to zero bytes and the alert's data is empty, as
    // for the device list below.
    pa::file_modification_mntr_t fm;
    add(2, &fm);
    pa::device_list_mntr_t dl;
    add(4, &dl);
    pa::app_info_mntr_t ai;
    ai.set_event(pa::app_info_mntr_t::version_changed_k);
    // This payload names its application by id alone, as types 13 and 14 do, while type 1 embeds
    // the whole application.
    ai.set_app_id(5);
    ai.mutable_old_version()->set_major(7);
    ai.mutable_new_version()->set_major(8);
    add(5, &ai);
    pa::arp_table_mntr_t arp;
    arp.set_action(pa::arp_table_mntr_t::mac_changed_k);
    *arp.mutable_ip() = wire::v4("10.0.0.1");
    // The length is given because the address starts with a zero byte, where a plain C string
    // would end at once.
    arp.set_old_mac(std::string("\x00\x1b\x44\x11\x3a\xb7", 6));
    arp.set_new_mac(std::string("\x0a\x00\x00\x00\x00\x01", 6));
    add(7, &arp);
    pa::overall_traffic_mntr_t lim;
    // 10 GiB, or 10737418240 bytes: the ull suffix keeps the shift in 64 bits, as the value does
    // not fit in 32.
    lim.set_limit(10ull << 30);
    lim.set_level(pa::overall_traffic_mntr_t::level_nearing_k);
    add(8, &lim);
    pa::proxy_mntr_t px;
    px.set_changes(1);
    add(9, &px);
    pa::dns_addrs_mntr_t dns;
    dns.set_action(pa::dns_addrs_mntr_t::addresses_changed_k);
    // The DNS lists carry IPv4 in host order.
    dns.add_added()->set_family(pd::ip_addr_t::ipv4_k);
    dns.mutable_added(0)->set_ipv4(0x09090909u);
    dns.add_removed()->set_family(pd::ip_addr_t::ipv4_k);
    dns.mutable_removed(0)->set_ipv4(0xC0A80101u);
    add(10, &dns);
    pa::inet_access_mntr_t ia;
    ia.set_state(pa::inet_access_mntr_t::connected_k);
    add(11, &ia);
    pa::remote_clients_mntr_t rc;
    *rc.mutable_action()->mutable_client()->mutable_remote() = endpoint("198.51.100.7", "de");
    add(12, &rc);
    pa::suspicious_hosts_mntr_t sh;
    sh.set_app_id(5);
    sh.add_hosts("bad.example.net");
    *sh.mutable_remote() = endpoint("203.0.113.9", "nl");
    add(13, &sh);
    pa::device_usage_mntr_t du;
    du.set_device(pa::device_usage_mntr_t::camera_k);
    du.set_action(pa::device_usage_mntr_t::activated_k);
    du.set_app_id(7);
    du.set_device_name(u16("HD Webcam"));
    add(14, &du);
    pa::ipnet_mntr_t ip;
    ip.set_action(pa::ipnet_mntr_t::device_joined_k);
    *ip.mutable_address() = wire::v4("192.168.1.23");
    ip.set_mac(std::string("\x00\x1b\x44\x11\x3a\xb7", 6));
    ip.set_vendor(u16("Acme"));
    add(15, &ip);
    // Type 6 is added last and so gets id 14: ids follow the order of the add calls, not the type
    // numbers.
    pa::away_report_t away;
    away.set_begin(std::uint32_t(t0));
    away.set_end(std::uint32_t(t0 + 3600));
    add(6, &away);
    return out;
}

inline void feedAlerts(wire::Signed& s, const std::vector<pd::alert_data_t>& alerts)
{
    pp::alerts_data_reply_t r;
    // Each record is copied in the order of the vector, which the caller can go on using.
    for (const auto& a : alerts)
        *r.add_alerts() = a;
    s.feed(141, r);
}

}  // namespace samples
