/*
 * Runs the manager against a fake network, a recording store and a recording sink under a
 * hand-driven clock, so a poll happens exactly when a test asks for one. The usual path is
 * startup, delivery of the stored nodes, which takes the silent baseline snapshot, then a change
 * to the fake and a timer call two seconds later, whose differences land in the sink's updates.
 * Requests take another path: they are queued when posted and answered into the sink's replies by
 * process. The vendor table is also tested directly, without a manager.
 */
#include "support.h"

#include <main_mng/ipnet_mng/ipnet_mng.h>
#include <main_mng/ipnet_mng/vendor_table.h>

#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <functional>

using namespace zorvane::service::manager;
using namespace zorvane::service::manager::testing;
using zorvane::libplatform::net::adapter_t;
using zorvane::libplatform::net::fake_net_t;
using zorvane::libplatform::net::gateway_t;
using zorvane::libplatform::net::neighbour_t;
namespace clk = zorvane::libcore::clock;
namespace libpkt = zorvane::libpkt;

namespace {

constexpr std::int64_t start_wall_ms = 1'700'000'000'000;
// The same instant as start_wall_ms divided by 1000, because first_seen is kept in seconds while
// the clock runs in milliseconds.
constexpr std::uint32_t start_seconds = 1'700'000'000;

// The three MACs share the prefix 00:11:22, which the vendor cases look up as 0x001122, and differ
// in the last byte. The first byte 0x00 has neither the group nor the local bit, so they pass the
// manager's MAC filter.
const std::vector<std::uint8_t> mac_a{0x00, 0x11, 0x22, 0x00, 0x00, 0x01};
const std::vector<std::uint8_t> mac_b{0x00, 0x11, 0x22, 0x00, 0x00, 0x02};
const std::vector<std::uint8_t> mac_known{0x00, 0x11, 0x22, 0x00, 0x00, 0x09};
constexpr std::uint32_t known_first_seen = 1'600'000'000;

adapter_t adapter(std::uint64_t id, const std::string& name, std::uint32_t prefix = 24, bool wireless = false)
{
    adapter_t a;
    a.id = id;
    a.name = name;
    // Without a unicast address the manager would skip the adapter, so a case that wants that
    // clears the flag itself.
    a.has_unicast = true;
    a.prefix_length = prefix;
    a.wireless = wireless;
    return a;
}

// Leaves the state and the router flag at their defaults; a case that needs another state sets it
// on the result.
neighbour_t neighbour(std::uint64_t interface_id, std::uint32_t ip, std::vector<std::uint8_t> mac)
{
    neighbour_t n;
    n.interface_id = interface_id;
    n.set_ipv4(ip);
    n.mac = std::move(mac);
    return n;
}

class ipnet_fixture : public ::testing::Test {
protected:
    ipnet_fixture() : clock(start_wall_ms, 1'000'000)
    {
        auto fake = std::make_unique<fake_net_t>();
        // Taken before the move below, after which the manager owns the fake. The pointer is
        // usable only as long as mng lives.
        net = fake.get();
        store = std::make_shared<recording_store_t>();
        sink = std::make_shared<recording_sink_t>();
        mng = std::make_unique<ipnet_mng_t>(std::move(fake), store);
        net->set_adapters({adapter(1, "eth0"), adapter(2, "wlan0", 24, true)});
        net->set_neighbours({neighbour(1, ipv4(10, 0, 0, 2), mac_a)});
    }

    // Starts and delivers the stored nodes: one known device that is not on the network now.
    void start()
    {
        ASSERT_TRUE(mng->startup(make_network_info_handlers(sink)));
        libpkt_node known;
        known.set_interface_id(1);
        known.set_mac(std::string(mac_known.begin(), mac_known.end()));
        known.set_first_seen(known_first_seen);
        // Runs the manager's load callback. From here mac_known counts as seen before, which is
        // why its later arrival is action 1 and not 2.
        store->deliver({known});
        mng->on_timer();  // the first poll runs at once; nothing changed since the baseline
    }

    // The next poll, two seconds on.
    void poll()
    {
        // The step must come before the timer call and be at least 2000 ms, or on_timer would
        // return without reading the network.
        clock.step(2000);
        mng->on_timer();
    }

    using libpkt_node = ipnet_mng_t::node_t;

    // Declared first, so the clock is set before the manager is built and is destroyed after it.
    clk::manual_clock_t clock;
    fake_net_t* net = nullptr;
    std::shared_ptr<recording_store_t> store;
    std::shared_ptr<recording_sink_t> sink;
    std::unique_ptr<ipnet_mng_t> mng;
};

struct expected_node_t {
    // 1 is a known device that came back, 2 a device never seen before, 3 a changed address, 4 a
    // device that left.
    int action;
    std::uint32_t ip;
    std::uint64_t interface_id;
};

// One change to the network and what the next poll must report. Two empty lists mean that no
// update may be sent at all.
struct diff_case_t {
    const char* name;
    std::function<void(fake_net_t&)> change;
    std::vector<expected_node_t> nodes;
    // Adapter actions have their own numbering: 1 is added, 2 renamed, 3 gone.
    std::vector<std::pair<int, std::uint64_t>> interfaces;  // action, interface id
};

class ipnet_diff : public ipnet_fixture, public ::testing::WithParamInterface<diff_case_t> {};

// The row the fixture starts with. Setting the neighbours replaces the whole table, so a case that
// leaves this row out also reports mac_a as gone.
const neighbour_t base_a = neighbour(1, ipv4(10, 0, 0, 2), mac_a);

const diff_case_t diff_cases[] = {
    {"new_device_arrives",
     [](fake_net_t& n) {
         // mac_b is neither in the baseline nor among the stored nodes, hence action 2.
         n.set_neighbours({base_a, neighbour(1, ipv4(10, 0, 0, 3), mac_b)});
     },
     {{2, ipv4(10, 0, 0, 3), 1}},
     {}},
    {"known_device_comes_back",
     [](fake_net_t& n) {
         // mac_known was delivered from the store but is absent from the baseline, so it comes
         // back with action 1 at its present address.
         n.set_neighbours({base_a, neighbour(1, ipv4(10, 0, 0, 9), mac_known)});
     },
     {{1, ipv4(10, 0, 0, 9), 1}},
     {}},
    {"device_leaves", [](fake_net_t& n) { n.set_neighbours({}); }, {{4, ipv4(10, 0, 0, 2), 1}}, {}},
    {"device_changes_address",
     [](fake_net_t& n) { n.set_neighbours({neighbour(1, ipv4(10, 0, 0, 77), mac_a)}); },
     {{3, ipv4(10, 0, 0, 77), 1}},
     {}},
    {"neighbour_read_fails", [](fake_net_t& n) { n.fail_neighbours(true); }, {}, {}},
    {"adapter_read_fails", [](fake_net_t& n) { n.fail_adapters(true); }, {}, {}},
    {"gateway_read_fails_alone", [](fake_net_t& n) { n.fail_gateways(true); }, {}, {}},
    {"unreachable_neighbour_is_gone",
     [](fake_net_t& n) {
         // The row is still in the table, but a failed state makes it unreachable, which must
         // count the same as no row.
         auto a = base_a;
         a.state = zorvane::libplatform::net::nud_e::failed;
         n.set_neighbours({a});
     },
     {{4, ipv4(10, 0, 0, 2), 1}},
     {}},
    {"unusable_macs_and_links_are_no_devices",
     [](fake_net_t& n) {
         // The first six added rows fail the MAC check, and the last names adapter 7, which
         // doesn't exist. base_a stays, so nothing is reported as leaving either.
         n.set_neighbours(
             {base_a, neighbour(1, ipv4(10, 0, 0, 10), {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}),  // local admin
              neighbour(1, ipv4(10, 0, 0, 11), {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}),          // multicast
              neighbour(1, ipv4(10, 0, 0, 12), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),          // broadcast
              neighbour(1, ipv4(10, 0, 0, 13), {0, 0, 0, 0, 0, 0}),
              neighbour(1, ipv4(10, 0, 0, 14), {0x00, 0x11, 0x22, 0x33, 0x44}), neighbour(1, ipv4(10, 0, 0, 15), {}),
              neighbour(7, ipv4(10, 0, 0, 16), mac_b)});  // no such adapter
     },
     {},
     {}},
    {"same_mac_twice_on_one_adapter_keeps_first_row",
     [](fake_net_t& n) {
         n.set_neighbours({base_a, neighbour(1, ipv4(10, 0, 0, 3), mac_b), neighbour(1, ipv4(10, 0, 0, 4), mac_b)});
     },
     {{2, ipv4(10, 0, 0, 3), 1}},
     {}},
    {"same_mac_on_two_adapters_is_two_devices",
     [](fake_net_t& n) {
         // A device is identified by adapter and MAC together, so the same MAC on adapters 1 and 2
         // gives two arrivals.
         n.set_neighbours({base_a, neighbour(1, ipv4(10, 0, 0, 3), mac_b), neighbour(2, ipv4(10, 1, 0, 3), mac_b)});
     },
     {{2, ipv4(10, 0, 0, 3), 1}, {2, ipv4(10, 1, 0, 3), 2}},
     {}},
    {"adapter_renamed",
     [](fake_net_t& n) {
         // The id stays 1, so this is a rename and not a removal plus an addition, and the device
         // on the adapter isn't affected.
         n.set_adapters({adapter(1, "lan0"), adapter(2, "wlan0", 24, true)});
     },
     {},
     {{2, 1}}},
    {"prefix_and_wireless_changes_are_silent",
     [](fake_net_t& n) {
         // Ids and names are unchanged; a prefix going from 24 to 16 or a flipped wireless flag
         // alone must not cause an action.
         n.set_adapters({adapter(1, "eth0", 16, true), adapter(2, "wlan0", 24, false)});
     },
     {},
     {}},
    {"adapter_added",
     [](fake_net_t& n) {
         n.set_adapters({adapter(1, "eth0"), adapter(2, "wlan0", 24, true), adapter(3, "veth0")});
     },
     {},
     {{1, 3}}},
    {"adapter_loses_its_address_and_its_devices",
     [](fake_net_t& n) {
         auto bare = adapter(1, "eth0");
         // The neighbour row of mac_a stays in the table, but its adapter is now left out of the
         // snapshot, so one poll reports both as gone.
         bare.has_unicast = false;
         n.set_adapters({bare, adapter(2, "wlan0", 24, true)});
     },
     {{4, ipv4(10, 0, 0, 2), 1}},
     {{3, 1}}},
};

TEST_P(ipnet_diff, one_poll_reports_exactly_the_change)
{
    start();
    // The baseline device must not have been reported, or the counts below would be off by one
    // update.
    ASSERT_TRUE(sink->updates.empty());
    GetParam().change(*net);
    poll();

    const auto& c = GetParam();
    // For a quiet case an update with two empty lists would be wrong too, so the number of updates
    // is checked and not their content.
    if (c.nodes.empty() && c.interfaces.empty()) {
        EXPECT_TRUE(sink->updates.empty());
        return;
    }
    // Node and adapter actions of one poll travel together in a single update.
    ASSERT_EQ(sink->updates.size(), 1u);
    const auto& update = sink->updates[0];
    ASSERT_EQ(update.node_actions_size(), static_cast<int>(c.nodes.size()));
    // Compared by position, so the order of the actions is part of the expectation: adapter 1
    // before adapter 2 in the case with two arrivals.
    for (std::size_t i = 0; i < c.nodes.size(); ++i) {
        const auto& a = update.node_actions(static_cast<int>(i));
        EXPECT_EQ(a.action(), c.nodes[i].action) << i;
        EXPECT_EQ(node_ipv4(a.node()), c.nodes[i].ip) << i;
        EXPECT_EQ(a.node().interface_id(), c.nodes[i].interface_id) << i;
    }
    ASSERT_EQ(update.interface_actions_size(), static_cast<int>(c.interfaces.size()));
    for (std::size_t i = 0; i < c.interfaces.size(); ++i) {
        EXPECT_EQ(update.interface_actions(static_cast<int>(i)).action(), c.interfaces[i].first);
        EXPECT_EQ(update.interface_actions(static_cast<int>(i)).interface().interface_id(), c.interfaces[i].second);
    }
    // Nothing further while the network stays as it is.
    poll();
    EXPECT_EQ(sink->updates.size(), 1u);
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(cases, ipnet_diff, ::testing::ValuesIn(diff_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ipnet_fixture, device_at_start_is_stored_silently_and_keeps_its_first_seen)
{
    start();
    EXPECT_TRUE(sink->updates.empty());
    auto stored = store->stored_nodes();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].first_seen(), start_seconds);
    // UTF-16 with the low byte first: seven letters and a terminating zero are 8 units, or 16
    // bytes. The length is given because the text contains zero bytes.
    EXPECT_EQ(stored[0].vendor(), std::string("U\0n\0k\0n\0o\0w\0n\0\0\0", 16));

    // Moves a minute on, so that a first_seen taken anew at the return would differ from
    // start_seconds.
    clock.step(60'000);
    net->set_neighbours({});
    poll();
    net->set_neighbours({neighbour(1, ipv4(10, 0, 0, 50), mac_a)});
    poll();
    ASSERT_EQ(sink->updates.size(), 2u);
    ASSERT_EQ(sink->updates[0].node_actions_size(), 1);
    EXPECT_EQ(sink->updates[0].node_actions(0).action(), 4);
    EXPECT_EQ(node_ipv4(sink->updates[0].node_actions(0).node()), ipv4(10, 0, 0, 2));  // its last record
    ASSERT_EQ(sink->updates[1].node_actions_size(), 1);
    const auto& back = sink->updates[1].node_actions(0);
    EXPECT_EQ(back.action(), 1);
    EXPECT_EQ(back.node().first_seen(), start_seconds);
    EXPECT_EQ(store->stored_nodes().size(), 1u);  // stored once per identity
}

TEST_F(ipnet_fixture, address_change_keeps_first_seen_and_stored_row)
{
    start();
    net->set_neighbours({neighbour(1, ipv4(10, 0, 0, 3), mac_b)});
    poll();
    // Makes a first_seen renewed by the address change show up as a different value.
    clock.step(10'000);
    net->set_neighbours({neighbour(1, ipv4(10, 0, 0, 4), mac_b)});
    poll();
    ASSERT_EQ(sink->updates.size(), 2u);
    const auto& first = sink->updates[0];
    // The first update holds two actions, because the new table lists mac_b and no longer mac_a.
    // Searching for action 2 avoids relying on their order, and 0 stands for not found.
    const std::uint32_t seen = [&] {
        for (const auto& a : first.node_actions())
            if (a.action() == 2)
                return a.node().first_seen();
        return 0u;
    }();
    ASSERT_NE(seen, 0u);
    const auto& changed = sink->updates[1].node_actions(0);
    EXPECT_EQ(changed.action(), 3);
    EXPECT_EQ(node_ipv4(changed.node()), ipv4(10, 0, 0, 4));
    EXPECT_EQ(changed.node().first_seen(), seen);
    auto stored = store->stored_nodes();
    // One row for mac_a from the baseline and one for mac_b. The address change adds none, so the
    // second row still has 10.0.0.3.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(node_ipv4(stored[1]), ipv4(10, 0, 0, 3));
}

TEST_F(ipnet_fixture, failed_reads_report_nothing_false)
{
    start();
    // A failing table between two good polls neither reports the devices gone nor back.
    for (int i = 0; i < 3; ++i) {
        // Each round has a poll without neighbours, one without adapters and a good one. A failed
        // snapshot must leave the last good one as the base for comparison, or the good poll would
        // report the device as back.
        net->fail_neighbours(true);
        poll();
        net->fail_neighbours(false);
        net->fail_adapters(true);
        poll();
        net->fail_adapters(false);
        poll();
    }
    EXPECT_TRUE(sink->updates.empty());
    // After the failures a real departure is still seen.
    net->set_neighbours({});
    poll();
    ASSERT_EQ(sink->updates.size(), 1u);
    EXPECT_EQ(sink->updates[0].node_actions(0).action(), 4);
}

TEST_F(ipnet_fixture, failed_snapshot_at_load_leaves_the_next_good_one_as_baseline)
{
    // Set before the load, so the snapshot taken on delivery fails and there is no baseline yet.
    net->fail_neighbours(true);
    ASSERT_TRUE(mng->startup(make_network_info_handlers(sink)));
    // Delivers an empty list: no device is known from earlier runs.
    store->deliver();
    mng->on_timer();
    EXPECT_TRUE(store->stored_nodes().empty());
    net->fail_neighbours(false);
    poll();  // the baseline: the device present now is stored, nothing reported
    EXPECT_TRUE(sink->updates.empty());
    EXPECT_EQ(store->stored_nodes().size(), 1u);
    net->set_neighbours({});
    // The departure can only be reported if the previous poll really was kept as the baseline.
    poll();
    ASSERT_EQ(sink->updates.size(), 1u);
    EXPECT_EQ(sink->updates[0].node_actions(0).action(), 4);
}

TEST_F(ipnet_fixture, polls_every_two_seconds_and_not_before_the_load)
{
    ASSERT_TRUE(mng->startup(make_network_info_handlers(sink)));
    mng->on_timer();  // before the load: no read at all
    EXPECT_EQ(net->reads(), 0);
    store->deliver();
    // Delivery takes the baseline snapshot by itself: the count has risen although the timer
    // hasn't run since.
    const int after_baseline = net->reads();
    EXPECT_GT(after_baseline, 0);
    for (int i = 0; i < 7; ++i) {  // 1750 ms in 250 ms steps: still waiting
        clock.step(250);
        mng->on_timer();
    }
    EXPECT_EQ(net->reads(), after_baseline);
    // The eighth step reaches 2000 ms after the first timer call, and the next read is due.
    clock.step(250);
    mng->on_timer();
    EXPECT_GT(net->reads(), after_baseline);
}

TEST_F(ipnet_fixture, default_gateway_is_a_router)
{
    // Set before start so that the baseline sees it. Adapter id and address must both match the
    // neighbour row, here mac_a's.
    net->set_gateways({gateway_t{1, ipv4(10, 0, 0, 2)}});
    start();
    post_network_info_request(*mng, sink, 5, [] {
        libpkt::proto::network_info_request_t r;
        r.set_request_id(1);
        return r;
    }());
    mng->process();
    ASSERT_EQ(sink->replies.size(), 1u);
    ASSERT_EQ(sink->replies[0].second.nodes_size(), 1);
    // Type 1 is a router; an ordinary device has type 100.
    EXPECT_EQ(sink->replies[0].second.nodes(0).type(), 1);
}

// The WORKER sleeps between its timer steps: a client's request wakes it.
TEST_F(ipnet_fixture, a_request_calls_the_wake)
{
    ASSERT_TRUE(mng->startup(make_network_info_handlers(sink)));
    int wakes = 0;
    mng->on_posted = [&] { ++wakes; };
    libpkt::proto::network_info_request_t request;
    request.set_request_id(9);
    post_network_info_request(*mng, sink, 3, request);
    // The wake comes from the posting call itself, before process has run; the answer follows only
    // with process.
    EXPECT_EQ(wakes, 1);
    mng->process();
    EXPECT_EQ(sink->replies.size(), 1u);
}

TEST_F(ipnet_fixture, requests_before_and_after_ready)
{
    ASSERT_TRUE(mng->startup(make_network_info_handlers(sink)));
    libpkt::proto::network_info_request_t request;
    request.set_request_id(41);
    // Posted before the stored nodes have arrived. Such a request is answered with empty lists
    // rather than held back until the load.
    post_network_info_request(*mng, sink, 7, request);
    mng->process();
    ASSERT_EQ(sink->replies.size(), 1u);
    // The number given when posting comes back with the reply, apart from the request's own id.
    EXPECT_EQ(sink->replies[0].first, 7u);
    EXPECT_EQ(sink->replies[0].second.request_id(), 41u);
    EXPECT_EQ(sink->replies[0].second.interfaces_size(), 0);
    EXPECT_EQ(sink->replies[0].second.nodes_size(), 0);

    store->deliver();
    // Two requests wait for a single process call; both must be answered, in the order posted,
    // with ids 42 and 43.
    request.set_request_id(42);
    post_network_info_request(*mng, sink, 8, request);
    request.set_request_id(43);
    post_network_info_request(*mng, sink, 9, request);
    mng->process();
    ASSERT_EQ(sink->replies.size(), 3u);
    for (int i : {1, 2}) {
        // Both replies must be complete: a reply may empty the vectors it is handed, so the first
        // must not use up the lists of the second.
        const auto& reply = sink->replies[static_cast<std::size_t>(i)].second;
        EXPECT_EQ(reply.request_id(), 41u + static_cast<unsigned>(i));
        ASSERT_EQ(reply.interfaces_size(), 2);
        EXPECT_EQ(reply.interfaces(0).interface_id(), 1u);
        // Four letters and a terminating zero make 10 bytes. The literal is split because a digit
        // 0 right after \0 would be read as part of the same octal escape.
        EXPECT_EQ(reply.interfaces(0).name(), std::string("e\0t\0h\0"
                                                          "0\0\0\0",
                                                          10));
        // Type 1 is a generic adapter, type 2 a wireless one.
        EXPECT_EQ(reply.interfaces(0).type(), 1);
        EXPECT_EQ(reply.interfaces(1).type(), 2);
        EXPECT_EQ(reply.interfaces(0).prefix_length(), 24u);
        ASSERT_EQ(reply.nodes_size(), 1);
        EXPECT_EQ(reply.nodes(0).mac(), std::string(mac_a.begin(), mac_a.end()));
        EXPECT_EQ(reply.nodes(0).type(), 100);
        EXPECT_FALSE(reply.nodes(0).has_reserved_bytes());
    }
    mng->process();  // the queue was taken whole
    EXPECT_EQ(sink->replies.size(), 3u);
}

// Turns the first node's vendor bytes back into UTF-16 units, low byte first. The reply must hold
// at least one node.
std::u16string vendor_of(const libpkt::proto::network_info_reply_t& reply)
{
    const std::string& b = reply.nodes(0).vendor();
    std::u16string text;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2)
        text.push_back(
            static_cast<char16_t>(static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8)));
    return text;  // with its terminating zero
}

struct vendor_case_t {
    const char* name;
    std::vector<std::pair<std::int32_t, std::u16string>> list;
    std::u16string expected;
};

class ipnet_vendor : public ipnet_fixture, public ::testing::WithParamInterface<vendor_case_t> {};

// The device asked about is mac_a, whose first three bytes give 0x001122. The explicit lengths, 8
// for Unknown and 5 for Acme, keep the terminating zero that the reply carries.
const vendor_case_t vendor_cases[] = {
    {"empty_list", {}, std::u16string(u"Unknown\0", 8)},
    {"one_entry_match", {{0x001122, u"Acme"}}, std::u16string(u"Acme\0", 5)},
    {"one_entry_other", {{0x001123, u"Acme"}}, std::u16string(u"Unknown\0", 8)},
    // Rows in the database's order, not sorted: the look-up still finds the entry.
    {"unsorted_list",
     {{0xFCFCFC, u"Last"}, {0x001122, u"Acme"}, {0x000001, u"First"}, {0x7A0000, u"Mid"}, {0x000002, u"Second"}},
     std::u16string(u"Acme\0", 5)},
    {"prefix_not_listed",
     {{0xFCFCFC, u"Last"}, {0x000001, u"First"}, {0x7A0000, u"Mid"}},
     std::u16string(u"Unknown\0", 8)},
};

TEST_P(ipnet_vendor, names_the_maker)
{
    std::vector<ipnet_mng_t::vendor_mac_prefix> list;
    for (const auto& [prefix, name] : GetParam().list) {
        ipnet_mng_t::vendor_mac_prefix v;
        v.prefix = prefix;
        v.vendor_name = name;
        list.push_back(v);
    }
    // Handed over before start, because the vendor's name is written into a node when the snapshot
    // is read.
    mng->on_vendor_info(list);
    EXPECT_TRUE(list.empty());  // the caller gets the previous (empty) list
    start();
    post_network_info_request(*mng, sink, 1, {});
    mng->process();
    ASSERT_EQ(sink->replies.size(), 1u);
    ASSERT_EQ(sink->replies[0].second.nodes_size(), 1);
    EXPECT_EQ(vendor_of(sink->replies[0].second), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(cases, ipnet_vendor, ::testing::ValuesIn(vendor_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(vendor_table, keeps_each_entry_and_shares_repeated_names)
{
    std::vector<ipnet_mng_t::vendor_mac_prefix> list;
    // Already in prefix order, with one name used twice, one prefix used twice and an empty name.
    // The last name has a character that takes two UTF-16 units.
    const std::pair<std::int32_t, std::u16string> rows[] = {{0x000001, u"Acme"},
                                                            {0x000002, u"Bolt Networks"},
                                                            {0x000003, u"Acme"},
                                                            {0x000003, u"Later"},
                                                            {0x0000FF, u""},
                                                            {0x000100, u"M\u00fcller \u00c9lectronique \u4e2d"},
                                                            {0x000101, u"Astral \U0001F600 Ltd"}};
    for (const auto& [prefix, name] : rows) {
        list.emplace_back();
        list.back().prefix = prefix;
        list.back().vendor_name = name;
    }
    vendor_table_t table;
    table.assign(list);
    EXPECT_TRUE(list.empty());
    // The second row of prefix 0x000003 is counted too, though a look-up doesn't return it.
    ASSERT_EQ(table.size(), std::size(rows));
    struct {
        const char* what;
        std::int32_t prefix;
        bool found;
        std::u16string name;
    } cases[] = {
        {"first entry", 0x000001, true, u"Acme"},
        {"repeated name", 0x000003, true, u"Acme"},  // the first entry of the prefix
        {"other name", 0x000002, true, u"Bolt Networks"},
        {"empty name", 0x0000FF, true, u""},
        {"accented and chinese name", 0x000100, true, u"M\u00fcller \u00c9lectronique \u4e2d"},
        {"name beyond the basic plane", 0x000101, true, u"Astral \U0001F600 Ltd"},
        {"not listed", 0x000004, false, u""},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so a miss must leave it empty. The result of find is what tells a
        // miss from a listed empty name.
        std::u16string name;
        ASSERT_EQ(table.find(c.prefix, name), c.found) << c.what;
        EXPECT_EQ(name, c.name) << c.what;
    }
    // The full list must give back the rows unchanged, including the one hidden behind an equal
    // prefix.
    const auto back = table.list();
    ASSERT_EQ(back.size(), std::size(rows));
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].prefix, rows[i].first) << i;
        EXPECT_EQ(back[i].vendor_name, rows[i].second) << i;
    }
}

TEST(vendor_table, sorts_the_database_order_by_prefix_and_keeps_the_first_entry_of_a_prefix)
{
    std::vector<ipnet_mng_t::vendor_mac_prefix> list;
    // Two prefixes appear twice, with rows of other prefixes in between.
    const std::pair<std::int32_t, std::u16string> rows[] = {
        {0x000300, u"Third"}, {0x000100, u"First"}, {0x000200, u"Acme"}, {0x000100, u"Acme"}, {0x000200, u"Later"}};
    for (const auto& [prefix, name] : rows) {
        list.emplace_back();
        list.back().prefix = prefix;
        list.back().vendor_name = name;
    }
    vendor_table_t table;
    table.assign(list);
    // Rows of equal prefix keep their incoming order: First stays before Acme at 0x000100. Without
    // that, a look-up could return the later name.
    const std::pair<std::int32_t, std::u16string> sorted[] = {
        {0x000100, u"First"}, {0x000100, u"Acme"}, {0x000200, u"Acme"}, {0x000200, u"Later"}, {0x000300, u"Third"}};
    const auto back = table.list();
    ASSERT_EQ(back.size(), std::size(sorted));
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].prefix, sorted[i].first) << i;
        EXPECT_EQ(back[i].vendor_name, sorted[i].second) << i;
    }
    std::u16string name;
    ASSERT_TRUE(table.find(0x000100, name));
    EXPECT_EQ(name, u"First");
    ASSERT_TRUE(table.find(0x000200, name));
    EXPECT_EQ(name, u"Acme");
}

TEST_F(ipnet_fixture, a_second_vendor_list_hands_back_the_first_sorted)
{
    std::vector<ipnet_mng_t::vendor_mac_prefix> list(2);
    list[0].prefix = 0x7A0000;
    list[0].vendor_name = u"Mid";
    list[1].prefix = 0x000001;
    list[1].vendor_name = u"First";
    mng->on_vendor_info(list);
    ASSERT_TRUE(list.empty());
    // The emptied vector is reused for the second list, which has one entry, so the two entries
    // expected below can only come from the first.
    list.resize(1);
    list[0].prefix = 0x001122;
    list[0].vendor_name = u"Acme";
    mng->on_vendor_info(list);
    ASSERT_EQ(list.size(), 2u);
    // Handed in as 0x7A0000, 0x000001 and returned in ascending order, since the table keeps its
    // entries sorted by prefix.
    EXPECT_EQ(list[0].prefix, 0x000001);
    EXPECT_EQ(list[0].vendor_name, u"First");
    EXPECT_EQ(list[1].prefix, 0x7A0000);
    EXPECT_EQ(list[1].vendor_name, u"Mid");
}

}  // namespace
