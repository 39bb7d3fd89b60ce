/*
 * Checks the reader of adapters, neighbours and gateways against the running kernel, and a fake
 * reader on its own. The two namespace tests build a throwaway network namespace, read it on a
 * thread that has entered it, and assert on the results back on the test's thread. The dump test
 * works on the calling thread and tells its kept netlink socket from a new one by inode.
 */
#include <libplatform/net/fake/fake_net.h>
#include <libplatform/net/linux/rtnl_reader.h>
#include <libplatform/net/tests/netns_scope.h>
#include <libplatform/os/netlink.h>

#include <gtest/gtest.h>

#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace zorvane::libplatform::net;
using zorvane::libplatform::net::testing::netns_scope_t;

namespace {

constexpr std::uint32_t ipv4(unsigned a, unsigned b, unsigned c, unsigned d)
{
    // The first part lands in the top byte: ipv4(10, 77, 0, 5) is 0x0A4D0005. Each part must stay
    // below 256, or it spills into the one above it.
    return (a << 24) | (b << 16) | (c << 8) | d;
}

}  // namespace

TEST(net_reader, namespace_links_addresses_neighbours_gateways)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to create a network namespace";
    netns_scope_t ns("zvnet");
    ASSERT_TRUE(ns.ok());
    // A veth pair with both ends inside; d1 has no address, so has_unicast stays false.
    ASSERT_TRUE(ns.ip("link add d0 type veth peer name d1"));
    // The default route added below is refused while its device is down, so d0 comes up first.
    ASSERT_TRUE(ns.ip("link set d0 up"));
    // d1 stays down so that it gets no IPv6 link-local address either.
    ASSERT_TRUE(ns.ip("addr add 10.77.0.1/24 dev d0"));
    // The different prefix lets the check below tell which address was reported: 24 for the first,
    // 16 for this one.
    ASSERT_TRUE(ns.ip("addr add 10.78.0.1/16 dev d0"));
    ASSERT_TRUE(ns.ip("neigh add 10.77.0.5 lladdr 00:11:22:33:44:55 dev d0 nud permanent"));
    ns.ip("neigh add 10.77.0.6 dev d0 nud incomplete");  // checked below only when it took
    ASSERT_TRUE(ns.ip("route add default via 10.77.0.254 dev d0"));

    std::vector<adapter_t> adapters;
    std::vector<neighbour_t> neighbours;
    std::vector<gateway_t> gateways;
    // run_inside only tells whether the thread entered the namespace; the reads report through
    // this flag.
    bool read_ok = false;
    // A netlink socket belongs to the namespace its opening thread is in, so the reader is made
    // inside the lambda. The thread is joined before run_inside returns, so the vectors can be
    // read without a lock.
    ASSERT_TRUE(ns.run_inside([&] {
        auto reader = make_net_reader();
        read_ok =
            reader->read_adapters(adapters) && reader->read_neighbours(neighbours) && reader->read_gateways(gateways);
    }));
    ASSERT_TRUE(read_ok);

    auto by_name = [&](const std::string& n) {
        return std::find_if(adapters.begin(), adapters.end(), [&](const adapter_t& a) { return a.name == n; });
    };
    const auto d0 = by_name("d0");
    const auto d1 = by_name("d1");
    // ASSERT, not EXPECT: both iterators are dereferenced below.
    ASSERT_NE(d0, adapters.end());
    ASSERT_NE(d1, adapters.end());
    EXPECT_TRUE(d0->has_unicast);
    EXPECT_EQ(d0->prefix_length, 24u);  // the first address, not the later /16
    EXPECT_FALSE(d0->wireless);
    EXPECT_FALSE(d1->has_unicast);

    const auto n5 = std::find_if(neighbours.begin(), neighbours.end(),
                                 [](const neighbour_t& n) { return n.family == 4 && n.ipv4() == ipv4(10, 77, 0, 5); });
    ASSERT_NE(n5, neighbours.end());
    EXPECT_EQ(n5->interface_id, d0->id);
    EXPECT_EQ(n5->mac, (std::vector<std::uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_FALSE(n5->unreachable());
    const auto n6 = std::find_if(neighbours.begin(), neighbours.end(),
                                 [](const neighbour_t& n) { return n.family == 4 && n.ipv4() == ipv4(10, 77, 0, 6); });
    if (n6 != neighbours.end()) {
        // An incomplete entry is still waiting for its link-layer address, so there is no MAC to
        // report.
        EXPECT_TRUE(n6->unreachable());
        EXPECT_TRUE(n6->mac.empty());
    }

    // Exactly one: the on-link routes that come with the /24 and /16 addresses have no gateway and
    // must not be counted.
    ASSERT_EQ(gateways.size(), 1u);
    EXPECT_EQ(gateways[0].ipv4, ipv4(10, 77, 0, 254));
    EXPECT_EQ(gateways[0].interface_id, d0->id);
}

TEST(net_reader, empty_namespace_reads_succeed_with_no_neighbours)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to create a network namespace";
    netns_scope_t ns("zvnete");
    ASSERT_TRUE(ns.ok());
    // Each vector starts with a stale element, so the checks below also show that a read replaces
    // the old contents rather than adding to them.
    std::vector<adapter_t> adapters{adapter_t{}};
    std::vector<neighbour_t> neighbours{neighbour_t{}};
    std::vector<gateway_t> gateways{gateway_t{}};
    bool read_ok = false;
    ASSERT_TRUE(ns.run_inside([&] {
        auto reader = make_net_reader();
        read_ok =
            reader->read_adapters(adapters) && reader->read_neighbours(neighbours) && reader->read_gateways(gateways);
    }));
    ASSERT_TRUE(read_ok);
    ASSERT_EQ(adapters.size(), 1u);  // lo, down and without address
    EXPECT_EQ(adapters[0].name, "lo");
    EXPECT_FALSE(adapters[0].has_unicast);
    EXPECT_TRUE(neighbours.empty());
    EXPECT_TRUE(gateways.empty());
}

namespace {

// The socket the calling thread keeps for the reader's dumps, by its inode.
ino_t kept_socket()
{
    zorvane::libplatform::error_t error;
    const auto* nl = zorvane::libplatform::os::thread_netlink(NETLINK_ROUTE, rtnl_reader_t::recv_timeout_ms, error);
    struct stat st {};
    // The inode, not the descriptor, tells sockets apart: a closed descriptor's number is handed
    // out again at once. 0 stands for no socket.
    return nl && ::fstat(nl->fd(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// Dumps share the thread's socket; one the kernel refuses lets it go, and the next dump
// is asked on a new socket and answered whole.
TEST(net_reader, a_failed_dump_lets_the_kept_socket_go)
{
    int links = 0;
    const auto count = [&](const nlmsghdr&) { ++links; };
    ASSERT_TRUE(rtnl_reader_t::dump(RTM_GETLINK, AF_UNSPEC, count));
    const ino_t kept = kept_socket();
    ASSERT_NE(kept, 0u);
    // The counter runs on through the second dump, so the first total is saved here; with 3 links
    // it stands at 6 before the reset.
    const int first = links;
    EXPECT_GT(first, 0);
    ASSERT_TRUE(rtnl_reader_t::dump(RTM_GETLINK, AF_UNSPEC, count));
    EXPECT_EQ(kept_socket(), kept);
    // Only bridges have multicast databases; the kernel answers with an error.
    EXPECT_FALSE(rtnl_reader_t::dump(RTM_GETMDB, AF_PACKET, [](const nlmsghdr&) {}));
    EXPECT_NE(kept_socket(), kept);
    links = 0;
    EXPECT_TRUE(rtnl_reader_t::dump(RTM_GETLINK, AF_UNSPEC, count));
    EXPECT_EQ(links, first);
}

TEST(fake_net, failing_read_empties_and_recovers)
{
    fake_net_t fake;
    neighbour_t n;
    n.set_ipv4(1);
    fake.set_neighbours({n});
    fake.fail_neighbours(true);
    // Two stale elements, so an empty result after the failure can only come from the read
    // clearing them.
    std::vector<neighbour_t> out{neighbour_t{}, neighbour_t{}};
    EXPECT_FALSE(fake.read_neighbours(out));
    EXPECT_TRUE(out.empty());
    fake.fail_neighbours(false);
    // The neighbour set before the failure must still be there: failing hides the fake's data and
    // does not drop it.
    EXPECT_TRUE(fake.read_neighbours(out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ipv4(), 1u);
}
