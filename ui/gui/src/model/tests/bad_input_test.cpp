// Garbage from a service: skipped or dropped, never read past its end.
#include "alerts_data.h"
#include "flows_data.h"
#include "hostnames_data.h"
#include "wire.h"

#include <libpkt/testing/fill.h>
#include <libpkt/types/pkt_type.h>

#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <random>

namespace pp = zorvane::libpkt::proto;
namespace pt = zorvane::libpkt::types;

namespace {

std::string le32(std::uint32_t v)
{
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

TEST(BadInput, PackedBlocksAreBoundedAndTruncatedOnesDropped)
{
    const std::string good = wire::block32({{5, {{"10.0.0.1", 3, 1, 2}, {"2001:db8::1", 4, 3, 4}}}});
    std::vector<TrafficBlockRecord> out;
    ASSERT_TRUE(readTrafficBlock(good, false, out));
    EXPECT_EQ(out.size(), 2u);
    // Every cut of a good block is dropped whole.
    for (std::size_t n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(readTrafficBlock(good.substr(0, n), false, out)) << n;
        EXPECT_TRUE(out.empty());
    }
    EXPECT_FALSE(readTrafficBlock(good + "x", false, out));
    // Over-counted groups and records.
    EXPECT_FALSE(readTrafficBlock(le32(0xFFFFFFFFu), false, out));
    EXPECT_FALSE(readTrafficBlock(le32(1) + le32(5) + le32(1) +
                                      "\x02"
                                      "abcd" +
                                      le32(0x10000000u),
                                  false, out));
    // An unknown family carries no address; its records are read and skipped.
    const std::string record(8 + 2 + 4, '\x01');
    EXPECT_TRUE(readTrafficBlock(le32(1) + le32(5) + le32(1) + "\x07" + le32(1) + record, false, out));
    EXPECT_TRUE(out.empty());
    // Zero groups add nothing.
    ASSERT_TRUE(readTrafficBlock(le32(0), true, out));

    zorvane::libcore::clock::manual_clock_t clock{1'700'000'000'000};
    wire::Signed s;
    pp::traffic_data_reply_t r;
    r.set_type(1);
    auto* d = r.add_data();
    d->set_timestamp(1'699'999'000);
    d->set_block(good.substr(0, good.size() - 1));
    d = r.add_data();
    d->set_timestamp(1'699'999'001);
    d->set_block(good);
    ASSERT_TRUE(s.feed(111, r));
    EXPECT_EQ(s.proxy->slotCount(1), 1u);
    r.set_type(3);  // unknown resolution: the reply is dropped
    ASSERT_TRUE(s.feed(111, r));
    EXPECT_EQ(s.proxy->slotCount(1), 1u);
    EXPECT_EQ(s.proxy->slotCount(30), 0u);
}

TEST(BadInput, IconDecoderRefusesGarbage)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(static_cast<std::size_t>(rng() % 200), '\0');
        for (auto& c : bytes)
            c = static_cast<char>(rng());
        if (bytes.size() >= 40) {
            bytes[0] = 40;
            bytes[1] = bytes[2] = bytes[3] = 0;
        }
        decodeIconResource(bytes);
    }
    std::string header(40, '\0');
    header[0] = 40;
    header[4] = 16;
    header[8] = 32;
    header[14] = 32;
    EXPECT_EQ(decodeIconResource(header), nullptr);  // pixels missing
}

TEST(BadInput, GarbageAndFilledMessagesOfEveryTypeDoNotCrash)
{
    zorvane::libcore::clock::manual_clock_t clock{1'700'000'000'000};
    wire::Signed s;
    std::mt19937 rng(11);
    for (const auto& info : pt::all_pkt_types()) {
        if (!pt::is_accepted_by(pt::receiver_e::console_k, info.type))
            continue;
        for (int i = 0; i < 30; ++i) {
            std::string bytes(static_cast<std::size_t>(rng() % 300), '\0');
            for (auto& c : bytes)
                c = static_cast<char>(rng());
            s.proxy->onPacket(s.sink, info.type, bytes);
        }
        auto msg = pt::new_message(info.type);
        ASSERT_TRUE(msg);
        ASSERT_TRUE(zorvane::libpkt::testing::fill_sample(*msg));
        s.proxy->onPacket(s.sink, info.type, msg->SerializeAsString());
    }
    // A message of a type the program does not take is refused.
    EXPECT_FALSE(s.proxy->onPacket(s.sink, 110, ""));
    EXPECT_FALSE(s.proxy->onPacket(s.sink, 9999, ""));
    s.proxy->commitChanges();
    SUCCEED();
}

pp::hostname_data_reply_t namesReply(const char* name, const char* addr)
{
    pp::hostname_data_reply_t r;
    auto* n = r.add_data()->add_names();
    n->mutable_hostname()->set_name(name);
    *n->add_hosts()->mutable_host()->mutable_addr() = wire::v4(addr);
    return r;
}

pp::flow_list_reply_t oneFlow(std::uint64_t id)
{
    pp::flow_list_reply_t r;
    auto* f = r.add_flows();
    f->mutable_flow()->set_id(id);
    *f->mutable_flow()->mutable_remote()->mutable_host()->mutable_addr() = wire::v4("10.0.0.9");
    f->set_app_id(5);
    return r;
}

// A message still on its way when its session closed (or was replaced) lands in no store:
// flows, for one, survive the close and would show a session that is gone.
TEST(BadInput, AMessageOfAClosedOrEarlierSessionIsNotDispatched)
{
    wire::Signed s;
    const auto old = s.sink;
    s.proxy->onSessionClosed();
    EXPECT_TRUE(s.feed(121, namesReply("late.example", "10.0.0.1")));
    EXPECT_TRUE(s.feed(131, oneFlow(1)));
    EXPECT_FALSE(s.proxy->hostnames()->hostname(IpAdress(wire::v4("10.0.0.1"))));
    EXPECT_EQ(s.proxy->flows()->count(), 0u);

    // Signed in again on another session: the old one's messages still go nowhere.
    auto fresh = std::make_shared<CRecordingSink>();
    s.proxy->onSessionStarted(fresh);
    EXPECT_TRUE(s.proxy->onPacket(old, 121, namesReply("late.example", "10.0.0.1").SerializeAsString()));
    EXPECT_FALSE(s.proxy->hostnames()->hostname(IpAdress(wire::v4("10.0.0.1"))));
    EXPECT_TRUE(s.proxy->onPacket(fresh, 121, namesReply("now.example", "10.0.0.2").SerializeAsString()));
    EXPECT_TRUE(s.proxy->onPacket(fresh, 131, oneFlow(2).SerializeAsString()));
    const auto now = s.proxy->hostnames()->hostname(IpAdress(wire::v4("10.0.0.2")));
    ASSERT_TRUE(now);
    EXPECT_EQ(now->name, "now.example");
    EXPECT_EQ(s.proxy->flows()->count(), 1u);
}

TEST(BadInput, UnknownAlertTypesAndEnumValuesAreDropped)
{
    wire::Signed s;
    // Field 3 = 3 (not a handler id) and a payload: stored, with no payload.
    std::string alert = std::string("\x08\x01\x10\x05\x18\x03\x32\x02\x08\x01", 10);
    pp::alerts_data_reply_t r;
    r.add_alerts()->ParseFromString(alert);
    ASSERT_TRUE(s.feed(141, r));
    const auto stored = s.proxy->alerts()->alert(1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type(), AlertInfo::Unknown);
    EXPECT_FALSE(stored->hasPayload());
    // A device-usage payload with an undeclared device value reads as its default.
    std::string payload("\x10\x07\x18\x05", 4);
    std::string rec = std::string("\x08\x02\x10\x05\x18\x0e\x32", 7) + static_cast<char>(payload.size()) + payload;
    pp::alerts_data_reply_t r2;
    r2.add_alerts()->ParseFromString(rec);
    ASSERT_TRUE(s.feed(141, r2));
    const auto usage = s.proxy->alerts()->alert(2);
    ASSERT_TRUE(usage && usage->deviceUsagePayload());
    EXPECT_TRUE(usage->isCameraAlert());
    EXPECT_TRUE(usage->refersToApp(5));
}

}  // namespace
