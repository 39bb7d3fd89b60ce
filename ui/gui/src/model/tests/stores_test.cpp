// Applications, flows, network information, firewall state and host descriptors.
#include "wire.h"

#include "apps_data.h"
#include "firewall_data.h"
#include "flows_data.h"
#include "host_descriptor.h"
#include "model_events.h"
#include "network_data.h"

#include <libcore/time/clock.h>

#include <gtest/gtest.h>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

namespace {

// Fields given as empty text are left unset, apart from the description of id 1, so the stores see
// an absent field and not an empty one.
pd::application_t app(std::uint32_t id, const std::u16string& description, const std::u16string& file = u"")
{
    pd::application_t a;
    a.set_id(id);
    if (!description.empty() || id == 1)
        a.set_description(wire::utf16(description));
    if (!file.empty())
        a.set_filename(wire::utf16(file));
    return a;
}

// A 2 x 2 icon resource at 32 bits with its AND mask.
std::string icon32()
{
    // Starts as 40 zero bytes, the size of a BITMAPINFOHEADER; put() then writes the few fields
    // that matter, low byte first.
    std::string b(40, '\0');
    const auto put = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(0, 40, 4);
    put(4, 2, 4);
    // The height is 4 for two rows of pixels, because an icon resource counts the colour rows and
    // the mask rows together.
    put(8, 4, 4);
    put(12, 1, 2);
    put(14, 32, 2);
    // Pixels are written as blue, green, red, alpha. Rows run from the bottom up, so the first two
    // values are the lower row.
    for (std::uint32_t px : {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80FFFFFFu})
        b.append({static_cast<char>(px & 0xFF), static_cast<char>((px >> 8) & 0xFF),
                  static_cast<char>((px >> 16) & 0xFF), static_cast<char>(px >> 24)});
    // The mask has one bit a pixel and each row is padded to four bytes: two rows, 8 bytes, all
    // zero.
    b.append(8, '\0');
    return b;
}

TEST(Apps, RepliesLookupsAndMarks)
{
    wire::Signed s;
    pp::app_list_reply_t r;
    *r.add_apps() = app(1, u"Not the system");
    *r.add_apps() = app(5, u"", u"curl");
    *r.add_apps() = app(6, u"X");
    auto withIcon = app(7, u"Iconic");
    withIcon.set_icon_data(icon32());
    *r.add_apps() = withIcon;
    auto garbage = app(8, u"Broken icon");
    // The header size is 40 and the width 0x7FFFFFFF, but the data ends after these 8 bytes. The
    // length is passed because the text contains zero bytes, at which a plain C string would end.
    garbage.set_icon_data("\x28\0\0\0\xff\xff\xff\x7f", 8);
    *r.add_apps() = garbage;
    ASSERT_TRUE(s.feed(101, r));

    // The 123 is a marker: a failed lookup has to return false and leave the descriptor as it was.
    AppDescriptor d(123);
    EXPECT_FALSE(s.proxy->findApp(-1, d));
    EXPECT_EQ(d.id, 123);
    ASSERT_TRUE(s.proxy->findApp(1, d));
    // Id 1 is shown as System whatever description the service sent for it.
    EXPECT_EQ(d.displayName(), QStringLiteral("System"));
    ASSERT_TRUE(s.proxy->findApp(5, d));
    // The name falls back in steps: the description, then the file name as here, then for an
    // unknown application such as 99 the number itself, and that lookup still returns true.
    EXPECT_EQ(d.displayName(), QStringLiteral("curl"));
    ASSERT_TRUE(s.proxy->findApp(6, d));
    EXPECT_EQ(d.displayName(), QStringLiteral("X"));
    ASSERT_TRUE(s.proxy->findApp(99, d));
    EXPECT_EQ(d.displayName(), QStringLiteral("99"));
    ASSERT_TRUE(s.proxy->findApp(7, d));
    ASSERT_TRUE(d.icon);
    EXPECT_EQ(d.icon->width, 2);
    EXPECT_EQ(d.icon->argb.at(0), 0xFFFF0000u);  // bottom-up rows: the top row comes last
    ASSERT_TRUE(s.proxy->findApp(8, d));
    // An icon that cannot be read leaves the application in place without one, and the fallback
    // picture is used.
    EXPECT_FALSE(d.icon);
    EXPECT_STREQ(d.fallbackIcon(), ":/Apps/winApp.png");

    // A refresh from the start asks with -1, which counts as 0.
    const struct {
        std::int32_t from;
        std::deque<std::int32_t> want;
    } afterCases[] = {{-1, {5, 6, 7, 8}}, {0, {5, 6, 7, 8}}, {5, {6, 7, 8}}, {8, {}}};  // the system (1) is kept apart
    for (const auto& k : afterCases) {
        std::deque<std::int32_t> after;
        // Only ids greater than the given one come back, in rising order: after 5 that is 6, 7 and
        // 8, after 8 nothing.
        s.proxy->apps()->appsAfter(k.from, after);
        EXPECT_EQ(after, k.want) << k.from;
    }

    // A mark can be set for an id the service has not listed, so marks do not depend on an entry
    // in the application list.
    s.proxy->apps()->setHidden(42, true);
    EXPECT_TRUE(s.proxy->apps()->isHidden(42));
    s.proxy->apps()->setHidden(6, true);
    pp::app_list_update_t u;
    *u.add_actions()->mutable_info()->mutable_app() = app(6, u"X2");
    // The update replaces the entry of application 6; the mark must survive that, since it is a
    // local choice the service does not send.
    ASSERT_TRUE(s.feed(102, u));
    EXPECT_TRUE(s.proxy->apps()->isHidden(6));
    ASSERT_TRUE(s.proxy->findApp(6, d));
    // The mark is asked for through isHidden(); the descriptor's own flag is still false at this
    // point.
    EXPECT_FALSE(d.hidden);
    s.proxy->apps()->clearAppMarks();
    EXPECT_FALSE(s.proxy->apps()->hasHiddenApps());

    // A scan of the system entry is dropped without a packet, as it stands for no single program.
    s.proxy->apps()->requestVirusScan(1);
    EXPECT_TRUE(s.sent().empty());
    // The request goes out at once as a 103, with no commitChanges() in between.
    s.proxy->apps()->requestVirusScan(7);
    const auto sent = s.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 103u);
    const auto req = wire::parse<pp::app_list_modify_request_t>(sent[0].bytes);
    EXPECT_EQ(req.actions(0).action(), pd::application_action_t::verify_k);
    EXPECT_EQ(req.actions(0).info().app().id(), 7u);
    pp::app_list_modify_reply_t mr;
    auto* done = mr.add_applied();
    done->set_action(pd::application_action_t::verify_k);
    *done->mutable_info()->mutable_app() = app(7, u"Iconic");
    done->mutable_info()->mutable_app()->mutable_verification()->set_status(
        pd::application_t::verification_t::passed_k);
    ASSERT_TRUE(s.feed(104, mr));
    std::deque<std::pair<std::int32_t, bool>> results;
    s.proxy->apps()->takeScanResults(results);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], (std::pair<std::int32_t, bool>{7, true}));
    // Taking the results empties the store's list, and the container passed in, which still held
    // one result, comes back empty instead of keeping it.
    s.proxy->apps()->takeScanResults(results);
    EXPECT_TRUE(results.empty());

    // The service could not scan (no scanner): the request comes back failed, and the scan
    // is reported as not clean, the application no longer marked as being scanned.
    s.proxy->apps()->requestVirusScan(7);
    // Drops the second request, which is not checked again; the interest here is in the answer.
    s.sent();
    pp::app_list_modify_reply_t fr;
    auto* failed = fr.add_failed();
    // The refusal comes in failed() and has no verification status, so the result is false by the
    // list it stands in.
    failed->set_action(pd::application_action_t::verify_k);
    failed->mutable_info()->mutable_app()->set_id(7);
    ASSERT_TRUE(s.feed(104, fr));
    s.proxy->apps()->takeScanResults(results);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], (std::pair<std::int32_t, bool>{7, false}));
    ASSERT_TRUE(s.proxy->findApp(7, d));
    EXPECT_FALSE(d.scanPending);
}

TEST(Apps, Inactivity)
{
    zorvane::libcore::clock::manual_clock_t clock{1'700'000'000'000};
    AppDescriptor d(5);
    // A descriptor without a last-seen time does not count as inactive, though a zero time would
    // lie far in the past.
    EXPECT_FALSE(d.isInactive());
    // The limit is 604,800 seconds, seven days. Exactly that age is still active, one second more
    // is not. The clock is set in milliseconds and lastSeen is in seconds.
    d.lastSeen = 1'700'000'000 - 604800;
    EXPECT_FALSE(d.isInactive());
    d.lastSeen -= 1;
    EXPECT_TRUE(d.isInactive());
}

// Fills the fields the totals are built from, so each test line can be read as id, application,
// remote address and the two byte counts.
pd::flow_info_t flow(std::uint64_t id, std::uint32_t appId, const char* remote, std::uint64_t a, std::uint64_t b)
{
    pd::flow_info_t f;
    f.mutable_flow()->set_id(id);
    *f.mutable_flow()->mutable_remote()->mutable_host()->mutable_addr() = wire::v4(remote);
    f.set_app_id(appId);
    f.set_bytes_a(a);
    f.set_bytes_b(b);
    return f;
}

TEST(Flows, RepliesUpdatesAndTotals)
{
    wire::Signed s;
    pp::flow_list_reply_t r;
    *r.add_flows() = flow(1, 5, "10.0.0.1", 10, 1);
    *r.add_flows() = flow(2, 5, "10.0.0.1", 20, 2);
    *r.add_flows() = flow(3, 6, "10.0.0.1", 30, 3);
    ASSERT_TRUE(s.feed(131, r));
    pp::flow_list_update_t u;
    auto* a = u.add_actions();
    // Flow 4 was not in the reply; an update for an unknown flow adds it. The closing of the
    // unknown flow 99 below adds nothing, which leaves four flows.
    a->set_action(pd::flow_action_t::updated_k);
    *a->mutable_info() = flow(4, 6, "10.0.0.2", 1, 1);
    a = u.add_actions();
    a->set_action(pd::flow_action_t::closed_k);
    *a->mutable_info() = flow(99, 6, "10.0.0.2", 1, 1);
    ASSERT_TRUE(s.feed(132, u));
    FlowHostTotals totals;
    s.proxy->flows()->hostTotalsByApp(&totals);
    const IpAdress one(wire::v4("10.0.0.1"));
    // Flows 1 and 2 share application and host, so their counts add up: 10 + 20 = 30 and 1 + 2 =
    // 3. Flow 3 has the same host but another application and is kept apart.
    EXPECT_EQ(totals[5][one].total4, 30u);
    EXPECT_EQ(totals[5][one].total5, 3u);
    EXPECT_EQ(totals[6][one].total4, 30u);
    EXPECT_EQ(totals[6].size(), 2u);
    s.proxy->flows()->hostTotalsByApp(nullptr);

    // Closing the session keeps the flows, so they can still be shown; the next start clears them
    // before the new list comes.
    s.proxy->onSessionClosed();
    EXPECT_EQ(s.proxy->flows()->count(), 4u);
    s.proxy->onSessionStarted(s.sink);
    EXPECT_EQ(s.proxy->flows()->count(), 0u);
}

TEST(Network, DevicesJoinTheirAdapters)
{
    wire::Signed s;
    pp::network_info_reply_t r;
    auto* i = r.add_interfaces();
    i->set_interface_id(1);
    i->set_name(wire::utf16(u"eth0"));
    i->set_prefix_length(16);
    auto* n = r.add_nodes();
    n->set_interface_id(1);
    *n->mutable_addr() = wire::v4("192.168.1.7");
    // The length is given because the first byte of the address is zero.
    n->set_mac(std::string("\x00\x1b\x44\x11\x3a\xb7", 6));
    // The extra byte makes the UTF-16 text an odd length; the half character at the end has to be
    // left out and the name still read.
    n->set_vendor(wire::utf16(u"Acme") + "x");
    n->set_reserved_bytes(wire::utf16(u"printer"));
    n->set_first_seen(1'700'000'000);
    n = r.add_nodes();
    // No interface 9 was reported. The device is listed all the same, with an empty adapter name
    // and a prefix length of 24 in place of a reported one.
    n->set_interface_id(9);
    n->set_mac("\x01\x02\x03");
    ASSERT_TRUE(s.feed(231, r));
    auto devices = s.proxy->network()->devices();
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].adapterName, QStringLiteral("eth0"));
    EXPECT_EQ(devices[0].prefixLength, 16u);
    EXPECT_EQ(devices[0].vendor, QStringLiteral("Acme"));
    EXPECT_EQ(devices[0].deviceName, QStringLiteral("printer"));
    ASSERT_TRUE(devices[0].mac.has_value());
    EXPECT_EQ(devices[0].mac->to_string(), "00:1b:44:11:3a:b7");
    EXPECT_EQ(devices[0].firstSeen.toSecsSinceEpoch(), 1'700'000'000);
    EXPECT_EQ(devices[1].prefixLength, 24u);
    EXPECT_TRUE(devices[1].adapterName.isEmpty());
    EXPECT_FALSE(devices[1].mac.has_value());  // not six bytes: a row without MAC

    pp::network_info_update_t u;
    auto* na = u.add_node_actions();
    // A device that goes offline is updated in place and stays in the list.
    na->set_action(pd::network_node_action_t::offline_k);
    *na->mutable_node() = r.nodes(0);
    na = u.add_node_actions();
    na->set_action(pd::network_node_action_t::new_k);
    na->mutable_node()->set_interface_id(2);
    // Same MAC as the first device, but on interface 2. It counts as a device of its own, so the
    // list grows from two to three.
    na->mutable_node()->set_mac(r.nodes(0).mac());
    ASSERT_TRUE(s.feed(232, u));
    EXPECT_EQ(s.proxy->network()->devices().size(), 3);
    s.proxy->onSessionClosed();
    // The close empties the device list, yet isReceived() stays true: it says that information has
    // come once, not that any is present.
    EXPECT_TRUE(s.proxy->network()->devices().isEmpty());
    EXPECT_TRUE(s.proxy->network()->isReceived());
}

TEST(Firewall, StateBlockedFlowsAndRuleIds)
{
    wire::Signed s;
    auto* fw = s.proxy->firewall();
    pp::filter_info_reply_t r;
    r.mutable_info()->set_state(pd::filter_info_t::fw_other_product_k);
    r.mutable_info()->mutable_product()->set_display_name(wire::utf16(u"OtherWall"));
    ASSERT_TRUE(s.feed(191, r));
    QString product;
    EXPECT_TRUE(fw->isDisabledByProduct(&product));
    EXPECT_EQ(product, QStringLiteral("OtherWall"));
    EXPECT_EQ(fw->mode(), 0);  // a 191 without a mode
    pp::filter_info_update_t u;
    u.mutable_action()->set_error(pd::filter_action_t::event_log_off_k);
    // The update brings an error and a new state but no mode. The state replaces the other
    // product's, and the error stays until it is acknowledged.
    u.mutable_action()->mutable_info()->set_state(pd::filter_info_t::fw_enabled_k);
    ASSERT_TRUE(s.feed(192, u));
    EXPECT_TRUE(fw->isEnabled());
    EXPECT_EQ(fw->mode(), 0);  // a 192 without a mode keeps it
    EXPECT_TRUE(fw->hasEventLogError());
    fw->acknowledgeError();
    EXPECT_FALSE(fw->hasEventLogError());

    pp::blocked_flow_list_update_t b;
    // Two blocked flows of the same application, in this order, to see which one the map keeps.
    for (const char* addr : {"10.0.0.1", "10.0.0.2"}) {
        auto* a = b.add_actions();
        *a->mutable_info() = flow(1, 5, addr, 0, 0);
        a->mutable_info()->mutable_flow()->mutable_remote()->mutable_region()->set_country_code("nl");
    }
    ASSERT_TRUE(s.feed(222, b));
    // The map already has an entry, so the call reports that blocked flows are waiting but moves
    // nothing into it. The caller has to empty it and ask again.
    BlockedFlowsMap taken{{1, {}}};
    EXPECT_TRUE(fw->takeBlockedFlows(taken));
    EXPECT_EQ(taken.size(), 1u);  // not empty: nothing moved
    taken.clear();
    EXPECT_TRUE(fw->takeBlockedFlows(taken));
    EXPECT_EQ(taken[5].address.toString(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(taken[5].country, "nl");
    EXPECT_FALSE(fw->hasBlockedFlows());

    // No block was asked for here: an applied rule in a 204 is stored just like one from the rule
    // list, under the id the service gave it.
    pp::filter_rules_list_modify_reply_t mr;
    auto* a = mr.add_applied();
    a->mutable_rule()->set_id(55);
    a->mutable_rule()->set_type(pd::filter_rule_t::app_k);
    a->mutable_rule()->mutable_app_rule()->set_app_id(8);
    ASSERT_TRUE(s.feed(204, mr));
    EXPECT_TRUE(fw->isAppBlocked(8));
}

TEST(ModelEvents, MarkingAppsAsksForAReset)
{
    wire::Signed s;
    int resets = 0;
    // Serves as the context of the connection. It is destroyed before the counter, and its end
    // disconnects the lambda, which holds a reference to that counter while CModelEvents lives on.
    QObject receiver;
    QObject::connect(&CModelEvents::instance(), &CModelEvents::resetNeeded, &receiver, [&resets] { ++resets; });
    s.proxy->apps()->setHidden(42, true);
    // The count is right straight after the call, with no event loop running, so the signal is
    // delivered synchronously.
    EXPECT_EQ(resets, 1);
    s.proxy->apps()->clearAppMarks();
    EXPECT_EQ(resets, 2);
}

TEST(HostDescriptor, NamesFromTheActiveConnection)
{
    const IpAdress addr(wire::v4("93.184.216.34"));
    // The active proxy is held by a singleton, so it is set to none first and does not depend on
    // what ran before. Without one the name is the address and the country is empty.
    CModelEvents::instance().setActiveDataProxy(nullptr);
    HostDescriptor none(addr);
    EXPECT_EQ(none.displayName(), QStringLiteral("93.184.216.34"));
    EXPECT_EQ(none.countryCode, "");

    wire::Signed s;
    pp::hostname_data_update_t u;
    auto* info = u.mutable_data()->add_names();
    info->mutable_hostname()->set_name("example.org");
    auto* host = info->add_hosts();
    *host->mutable_host()->mutable_addr() = addr.family() ? wire::v4("93.184.216.34") : pd::ip_addr_t();
    host->mutable_region()->set_country_code("US");
    ASSERT_TRUE(s.feed(122, u));
    CModelEvents::instance().setActiveDataProxy(s.proxy.get());
    HostDescriptor named(addr);
    EXPECT_EQ(named.displayName(), QStringLiteral("example.org"));
    // The service sent US; the descriptor holds the code in lower case.
    EXPECT_EQ(named.countryCode, "us");
    // An address without a name in the active proxy gets an empty host name, not that of another
    // host.
    HostDescriptor unknown(IpAdress(wire::v4("1.2.3.4")));
    EXPECT_EQ(unknown.hostName, "");
    // Has to come before the proxy of this test is destroyed, or the singleton would keep a
    // dangling pointer.
    CModelEvents::instance().setActiveDataProxy(nullptr);

    pd::endpoint_t ep;
    *ep.mutable_host()->mutable_addr() = wire::v4("10.1.1.1");
    // The name is taken as given while no proxy is active, so no lookup is needed; the endpoint
    // has no region, hence the empty country.
    const auto fromName = HostDescriptor::fromNameAndEndpoint("n.example", ep);
    EXPECT_EQ(fromName.displayName(), QStringLiteral("n.example"));
    EXPECT_EQ(fromName.countryCode, "");
}

}  // namespace
