// Alert records by type and the alerts store.
#include "alerts_data.h"
#include "app_descriptor.h"
#include "wire.h"

#include <libcore/time/clock.h>
#include <libpkt/proto/alerts/alerts.pb.h>

#include <gtest/gtest.h>

namespace pa = zorvane::libpkt::alerts;
namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

namespace {

// Builds a service alert of importance 2. Flags of 0 and a null payload leave their fields unset,
// so a test can tell a missing field from one that is present but empty.
pd::alert_data_t record(std::uint32_t id, int type, std::uint32_t time, const google::protobuf::MessageLite* payload,
                        std::uint32_t flags = 0)
{
    pd::alert_data_t a;
    a.set_id(id);
    a.set_timestamp(time);
    // A type the enum does not declare leaves the handler unset, since the generated setter takes
    // declared values only. This is how the tests below make alerts of an unknown type.
    if (pd::alert_handler_t_handlers_e_IsValid(type))
        a.set_hid(static_cast<pd::alert_handler_t_handlers_e>(type));
    a.mutable_importance()->set_value(2);
    if (flags != 0)
        a.mutable_flags()->set_value(flags);
    if (payload != nullptr)
        a.set_data(payload->SerializeAsString());
    return a;
}

// Which typed accessor answers for an alert: the index of its type in the table.
int answering(const AlertInfo& a)
{
    // The order must match the types array in the next test: got[i] is the accessor for types[i],
    // so index 3 is type 5 and index 14 is type 100. A new type needs an entry in both arrays and
    // a higher bound in both loops.
    const void* got[] = {a.networkAccessPayload(),  a.systemFilePayload(),    a.deviceListPayload(),
                         a.appInfoPayload(),        a.awayPayload(),          a.arpPayload(),
                         a.trafficLimitPayload(),   a.proxyPayload(),         a.dnsPayload(),
                         a.internetAccessPayload(), a.remoteClientPayload(),  a.suspiciousHostPayload(),
                         a.deviceUsagePayload(),    a.networkDevicePayload(), a.settingsChangePayload()};
    int found = -1;
    for (int i = 0; i < 15; ++i)
        if (got[i] != nullptr) {
            // Two accessors answering for one alert give -2, and none gives -1. Neither can be
            // mistaken for an index, so the comparison with i fails in both cases.
            if (found != -1)
                return -2;
            found = i;
        }
    return found;
}

TEST(AlertInfo, EveryServiceTypeDecodesToItsOwnAccessor)
{
    const int types[] = {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 100};
    pa::overall_traffic_mntr_t anyPayload;  // empty bytes parse as every class
    anyPayload.set_limit(0);
    for (int i = 0; i < 15; ++i) {
        pd::alert_data_t a = record(10 + i, types[i], 1000, nullptr);
        // The data field is now present with no bytes, which still counts as a payload. The null
        // passed to record() had left it unset.
        a.set_data("");
        const AlertInfo info(nullptr, a);
        EXPECT_EQ(info.type(), types[i]);
        EXPECT_EQ(info.importance(), 2u);
        EXPECT_EQ(answering(info), i) << "type " << types[i];
    }
    // For a type outside the table even present data yields no payload, and the alert names no
    // application.
    for (int unknown : {0, 101}) {
        pd::alert_data_t a = record(1, unknown, 1000, nullptr);
        a.set_data("");
        const AlertInfo info(nullptr, a);
        EXPECT_FALSE(info.hasPayload());
        EXPECT_EQ(answering(info), -1);
        EXPECT_FALSE(info.hasApp());
    }
}

TEST(AlertInfo, DerivedQuestions)
{
    // Only the device and the application are set, so "activated" is what the payload's defaults
    // must mean.
    pa::device_usage_mntr_t usage;
    usage.set_device(pa::device_usage_mntr_t::microphone_k);
    usage.set_app_id(33);
    const AlertInfo mic(nullptr, record(1, 14, 5, &usage));
    EXPECT_FALSE(mic.isCameraAlert());
    EXPECT_TRUE(mic.isDeviceActivated());
    EXPECT_TRUE(mic.hasApp());
    EXPECT_TRUE(mic.refersToApp(33));

    pa::ipnet_mntr_t dev;
    // The length of 6 is needed because the first byte is zero: without it the string would end
    // there and be empty.
    dev.set_mac(std::string("\x00\x1b\x44\x11\x3a\xb7", 6));
    dev.set_action(pa::ipnet_mntr_t::device_left_k);
    const AlertInfo ipnet(nullptr, record(2, 15, 5, &dev));
    EXPECT_EQ(ipnet.deviceMac(), QStringLiteral("00:1B:44:11:3A:B7"));
    EXPECT_TRUE(ipnet.isDeviceQuit());
    // A network device alert names no application, and that must not be taken for application 0.
    EXPECT_FALSE(ipnet.refersToApp(0));
    // Two bytes are no hardware address, so the text is empty rather than a partial one.
    dev.set_mac("\x01\x02");
    EXPECT_EQ(AlertInfo(nullptr, record(3, 15, 5, &dev)).deviceMac(), QString());

    pa::dns_addrs_mntr_t dns;
    auto* v4 = dns.add_added();
    v4->set_family(pd::ip_addr_t::ipv4_k);
    v4->set_ipv4(0xC0A80001u);  // 192.168.0.1 in host order
    *dns.add_added() = wire::v6("2001:db8::53");
    const AlertInfo dnsAlert(nullptr, record(4, 10, 5, &dns));
    const auto added = dnsAlert.addedDnsAddresses();
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(added[0].toString(), QStringLiteral("192.168.0.1"));
    EXPECT_EQ(added[1].toString(), QStringLiteral("2001:db8::53"));
    EXPECT_TRUE(dnsAlert.hasAddedDnsAddresses());
    EXPECT_FALSE(dnsAlert.hasRemovedDnsAddresses());

    pa::remote_clients_mntr_t rc;
    // Touching the action marks it present without giving it a value, so its default has to read
    // as connected.
    rc.mutable_action();
    EXPECT_TRUE(AlertInfo(nullptr, record(5, 12, 5, &rc)).isRemoteClientConnected());
    // With no payload at all the question is answered with false.
    EXPECT_FALSE(AlertInfo(nullptr, record(6, 11, 5, nullptr)).isInternetAvailable());

    // Type 1 without its application record names application 0.
    pa::network_access_mntr_t na;
    na.mutable_remote();
    const AlertInfo access(nullptr, record(7, 1, 5, &na));
    EXPECT_TRUE(access.hasApp());
    EXPECT_TRUE(access.refersToApp(0));
    // Starts at 99 so that the 0 written by app() shows.
    AppDescriptor d(99);
    EXPECT_TRUE(access.app(d));
    EXPECT_EQ(d.id, 0);

    // A type 13 alert without payload bytes.
    const AlertInfo bare(nullptr, record(8, 13, 5, nullptr));
    EXPECT_EQ(bare.suspiciousHostPayload(), nullptr);
    EXPECT_FALSE(bare.hasApp());
    EXPECT_FALSE(bare.app(d));
    EXPECT_EQ(d.id, 0);
}

TEST(AlertInfo, LocalTypesAndTheAwayReport)
{
    // The clock counts milliseconds and the stamps below seconds: the traffic block at
    // 1'699'999'000 lies 1000 seconds before the clock's time.
    zorvane::libcore::clock::manual_clock_t clock{1'700'000'000'000};
    wire::Signed s;
    pp::traffic_data_reply_t r;
    r.set_type(1);
    auto* blk = r.add_data();
    blk->set_timestamp(1'699'999'000);
    blk->set_block(wire::block32({{5, {{"10.0.0.1", 3, 10, 20}}}}));
    ASSERT_TRUE(s.feed(111, r));

    AlertInfo off(s.proxy.get(), nextLocalAlertId(), AlertInfo::SnoozeOff, 1'699'999'500);
    auto* details = new IntervalDetails;
    // Summed from the traffic stored above. The block's stamp equals the start of the interval and
    // its 10 is in the sum, so the start is included.
    details->fill(1'699'999'000, 1'699'999'100, s.proxy.get());
    off.setIntervalDetails(details);
    ASSERT_NE(off.awayReport(), nullptr);
    EXPECT_EQ(off.awayReport()->apps.sums[0], 10u);
    EXPECT_EQ(off.awayReport()->hosts.rows.at(0).host, "10.0.0.1");

    AlertInfo clean(s.proxy.get(), 0, AlertInfo::VirusScanClean, 1'699'999'600);
    clean.setAppVerifyDetails(new AppVerifyDetails{5});
    EXPECT_TRUE(clean.hasApp());
    EXPECT_TRUE(clean.refersToApp(5));
    AppDescriptor d;
    EXPECT_TRUE(clean.app(d));
    EXPECT_EQ(d.id, 5);
    // Having interval details is not enough: an alert of type SnoozeOn gives no away report even
    // with them.
    AlertInfo on(nullptr, 0, AlertInfo::SnoozeOn, 1);
    on.setIntervalDetails(new IntervalDetails);
    EXPECT_EQ(on.awayReport(), nullptr);

    // The away alert's summary is made from the store while it is being filled.
    pa::away_report_t away;
    // The interval ends at 1'699'999'100. Alert 1 at 1'699'999'050 falls inside it, and the away
    // alert itself, at 1'699'999'200, does not.
    away.set_begin(1'699'999'000);
    away.set_end(1'699'999'100);
    pp::alerts_data_reply_t alerts;
    *alerts.add_alerts() = record(1, 5, 1'699'999'050, nullptr);
    *alerts.add_alerts() = record(2, 6, 1'699'999'200, &away);
    ASSERT_TRUE(s.feed(141, alerts));
    const auto stored = s.proxy->alerts()->alert(2);
    ASSERT_TRUE(stored.has_value());
    ASSERT_NE(stored->awayReport(), nullptr);
    EXPECT_EQ(stored->awayReport()->apps.sums[0], 10u);
    EXPECT_EQ(stored->awayReport()->to, 1'699'999'100);
    // The alerts of the same reply that fall in its interval are counted too.
    ASSERT_EQ(stored->awayReport()->alerts.size(), 1u);
    EXPECT_EQ(stored->awayReport()->alerts[0].id(), 1u);
    EXPECT_EQ(s.proxy->alerts()->alertAt(1)->id(), 2u);
}

// Feeds five records and keeps four, as id 1 is repeated. By arrival the order is 1, 2, 3, 4; by
// time it is 4 (50), 1 (100), 2 (150), 3 (200). The tests rely on the two orders being different.
class Store : public ::testing::Test {
protected:
    wire::Signed s;
    CAlertsData* store() { return s.proxy->alerts(); }

    void SetUp() override
    {
        pp::alerts_data_reply_t r;
        pa::suspicious_hosts_mntr_t sus;
        sus.set_app_id(9);
        *r.add_alerts() = record(1, 13, 100, &sus);
        *r.add_alerts() = record(2, 6, 150, nullptr);
        *r.add_alerts() = record(3, 4, 200, nullptr, CAlertsData::Seen);
        *r.add_alerts() = record(1, 4, 300, nullptr);  // repeated id: the first stays
        *r.add_alerts() = record(4, 9, 50, nullptr);   // older: time order, arrival last
        ASSERT_TRUE(s.feed(141, r));
    }
};

TEST_F(Store, CountsRangesAndPositions)
{
    EXPECT_EQ(store()->count(), 4u);
    EXPECT_EQ(store()->alertAt(0)->id(), 1u);
    // Positions follow arrival: alert 4 is the oldest by time but sits last.
    EXPECT_EQ(store()->alertAt(3)->id(), 4u);
    EXPECT_FALSE(store()->alertAt(4).has_value());
    EXPECT_EQ(store()->alert(1)->type(), AlertInfo::SuspiciousHosts);
    EXPECT_EQ(store()->countBetween(0, 1000), 3u);  // away alerts never count
    // One end of the range is left out: alert 1 at 100 and alert 3 at 200 would otherwise give 2.
    // Alert 2 at 150 is an away alert and is not counted.
    EXPECT_EQ(store()->countBetween(100, 200), 1u);
    EXPECT_EQ(store()->countBetween(0, 1000, 9), 1u);
    EXPECT_EQ(store()->countBetween(0, 1000, -1, 5), 0u);
    // Starts with one element, so the empty result below proves that the call clears what it was
    // given.
    std::deque<AlertInfo> got{AlertInfo()};
    store()->alertsBetween(100, 100, got);
    EXPECT_TRUE(got.empty());
    // The last argument lets the away alert in, which makes four where countBetween gave 3. The
    // result is in time order: 4, 1, 2, 3.
    store()->alertsBetween(0, 1000, got, -1, true);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].id(), 4u);
    EXPECT_EQ(got[2].id(), 2u);
    // Alert 3 arrived with the Seen flag, which leaves three unseen. Seen does not imply read, so
    // all four are still unread.
    EXPECT_EQ(store()->notSeenCount(), 3u);
    EXPECT_EQ(store()->notReadCount(), 4u);

    pp::alerts_data_update_t u;
    auto* mod = u.add_actions();
    // A flag change for id 9, which is not stored, is accepted as a message but must not create an
    // alert.
    mod->set_action(pd::alert_data_action_t::action_change_flags_k);
    *mod->mutable_alert() = record(9, 4, 10, nullptr);
    ASSERT_TRUE(s.feed(142, u));
    EXPECT_EQ(store()->count(), 4u);
    // Two alerts go where countBetween gave 1 for the same range: the away alert is erased
    // although it is not counted.
    store()->eraseBetween(100, 200);
    EXPECT_EQ(store()->count(), 2u);
}

TEST_F(Store, MarksGoOutAsOne143)
{
    store()->setAlertRead(1);
    store()->setAlertRead(1);
    // Passing true takes the mark off: alert 3 arrived as Seen and goes out below with flags 0.
    store()->setAlertSeen(3, true);
    store()->setAlertSeen(77);  // not stored: nothing
    AlertInfo local(nullptr, nextLocalAlertId(), AlertInfo::SnoozeOff, 400);
    store()->addAlert(local);
    store()->setAlertSeen(local.id());  // local: changed but never sent
    EXPECT_EQ(store()->alert(local.id())->flags(), static_cast<std::uint32_t>(CAlertsData::Seen));
    s.proxy->commitChanges();
    auto sent = s.sent();
    ASSERT_EQ(sent.at(0).type, 143u);
    const auto req = wire::parse<pp::alerts_data_modify_request_t>(sent[0].bytes);
    // Two actions remain of the five marks: the repeated one for alert 1 is merged, and the
    // unknown id and the local alert are left out.
    ASSERT_EQ(req.actions_size(), 2);
    EXPECT_EQ(req.actions(0).action(), pd::alert_data_action_t::action_change_flags_k);
    EXPECT_EQ(req.actions(0).alert().id(), 1u);
    EXPECT_EQ(req.actions(0).alert().flags().value(), 2u);
    // An action carries the id and the new flags, not the rest of the record.
    EXPECT_FALSE(req.actions(0).alert().has_timestamp());
    EXPECT_EQ(req.actions(1).alert().id(), 3u);
    EXPECT_EQ(req.actions(1).alert().flags().value(), 0u);

    store()->markAllSeen();
    store()->markAllAlertsRead();
    EXPECT_EQ(store()->notSeenCount(), 0u);
    EXPECT_EQ(store()->notReadCount(), 0u);
    s.proxy->commitChanges();
    sent = s.sent();
    ASSERT_EQ(sent.at(0).type, 143u);
    // One action for each of the four service alerts, although both calls touched them. The local
    // alert is marked too but stays out.
    EXPECT_EQ(wire::parse<pp::alerts_data_modify_request_t>(sent[0].bytes).actions_size(), 4);
    s.proxy->commitChanges();
    EXPECT_EQ(s.sent().at(0).type, 203u);  // no pending mark: no 143
}

}  // namespace
