// The manager on the kernel's own tables, in a namespace made for the test.
#include "support.h"

#include <libcore/time/clock.h>
#include <libplatform/net/tests/netns_scope.h>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace zorvane::service::manager;
using namespace zorvane::service::manager::testing;
using zorvane::libplatform::net::testing::netns_scope_t;
namespace libpkt = zorvane::libpkt;
namespace clk = zorvane::libcore::clock;

namespace {

// Steps the clock by the worker's 250 ms until an update arrives, at most 2 s.
bool poll_until_update(ipnet_mng_t& mng, recording_sink_t& sink, std::size_t count)
{
    for (int i = 0; i < 8 && sink.updates.size() < count; ++i) {
        clk::step(250);
        mng.on_timer();
    }
    return sink.updates.size() >= count;
}

}  // namespace

TEST(ipnet_netns, neighbour_added_and_removed_and_adapters_answered)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to create a network namespace";
    netns_scope_t ns("zvipnet");
    ASSERT_TRUE(ns.ok());
    ASSERT_TRUE(ns.ip("link add d0 type veth peer name d1"));
    ASSERT_TRUE(ns.ip("addr add 10.79.0.1/24 dev d0"));
    ASSERT_TRUE(ns.ip("link set d0 up"));

    const bool entered = ns.run_inside([&] {
        clk::manual_clock_t clock;
        auto store = std::make_shared<recording_store_t>();
        auto sink = std::make_shared<recording_sink_t>();
        ipnet_mng_t mng(zorvane::libplatform::net::make_net_reader(), store);
        ASSERT_TRUE(mng.startup(make_network_info_handlers(sink)));
        store->deliver();
        mng.on_timer();
        EXPECT_TRUE(sink->updates.empty());

        libpkt::proto::network_info_request_t request;
        request.set_request_id(230);
        post_network_info_request(mng, sink, 3, request);
        mng.process();
        ASSERT_EQ(sink->replies.size(), 1u);
        const auto& reply = sink->replies[0].second;
        EXPECT_EQ(reply.request_id(), 230u);
        // lo is down without an address and d1 has none: only d0 is an adapter here.
        ASSERT_EQ(reply.interfaces_size(), 1);
        EXPECT_EQ(reply.interfaces(0).name(), std::string("d\0"
                                                          "0\0\0\0",
                                                          6));
        EXPECT_EQ(reply.interfaces(0).prefix_length(), 24u);
        EXPECT_EQ(reply.interfaces(0).type(), 1);
        EXPECT_EQ(reply.nodes_size(), 0);
        const std::uint64_t d0 = reply.interfaces(0).interface_id();

        // A device, and one with a locally administered MAC that is never a node.
        ASSERT_TRUE(ns.ip("neigh add 10.79.0.5 lladdr 00:11:22:33:44:55 dev d0 nud permanent"));
        ASSERT_TRUE(ns.ip("neigh add 10.79.0.6 lladdr 02:11:22:33:44:66 dev d0 nud permanent"));
        ASSERT_TRUE(poll_until_update(mng, *sink, 1));
        ASSERT_EQ(sink->updates[0].node_actions_size(), 1);
        const auto& arrived = sink->updates[0].node_actions(0);
        EXPECT_EQ(arrived.action(), 2);
        EXPECT_EQ(node_ipv4(arrived.node()), ipv4(10, 79, 0, 5));
        EXPECT_EQ(arrived.node().mac(), mac_bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
        EXPECT_EQ(arrived.node().interface_id(), d0);
        EXPECT_EQ(store->stored_nodes().size(), 1u);

        ASSERT_TRUE(ns.ip("neigh del 10.79.0.5 dev d0"));
        ASSERT_TRUE(poll_until_update(mng, *sink, 2));
        ASSERT_EQ(sink->updates[1].node_actions_size(), 1);
        EXPECT_EQ(sink->updates[1].node_actions(0).action(), 4);
        EXPECT_EQ(node_ipv4(sink->updates[1].node_actions(0).node()), ipv4(10, 79, 0, 5));

        // Nothing more while the namespace stays as it is.
        for (int i = 0; i < 3; ++i) {
            clk::step(2000);
            mng.on_timer();
        }
        EXPECT_EQ(sink->updates.size(), 2u);
    });
    EXPECT_TRUE(entered);
}
