// The monitors of the network's state: hardware addresses of the neighbour
// table, the adapters' DNS servers and the internet connection, on the fakes
// and, where it matters, on the Linux backends inside namespaces the tests make.
#include <main_mng/alerts_mng/handlers/arp_table_mntr.h>
#include <main_mng/alerts_mng/handlers/dns_addrs_mntr.h>
#include <main_mng/alerts_mng/handlers/inet_access_mntr.h>
#include <main_mng/alerts_mng/tests/support/recording_storage.h>

#include <iptools/iptools.h>
#include <libcore/testing/log_capture.h>
#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>
#include <libplatform/connectivity/fake/fake_connectivity.h>
#include <libplatform/dns_servers/fake/fake_dns_servers.h>
#include <libplatform/net/fake/fake_net.h>
#include <libplatform/testing/bus_stand_in.h>
#include <libplatform/testing/netns.h>
#include <libplatform/testing/nm_stand_in.h>
#include <libplatform/testing/private_bus.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>

namespace zorvane::service::manager::alerts::testing {
namespace {

namespace pd = libpkt::data;
namespace pa = libpkt::alerts;
namespace nb = libplatform::net;
namespace ds = libplatform::dns_servers;
namespace cn = libplatform::connectivity;
namespace zt = libplatform::testing;
namespace clock = libcore::clock;
using handlers::arp_table_mntr_t;
using handlers::dns_addrs_mntr_t;
using handlers::inet_access_mntr_t;

// The log lines these monitors write about their reads.
constexpr unsigned read_lines = libcore::log::ERROR | libcore::log::HINT;

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// One handler of the family in an engine on a recording storage, switched on.
template <typename H, typename P>
struct one_handler_fixture {
    // Building the fixture does not start the engine. A test can therefore set up the platform
    // first, and what it sets before up() is what the monitor meets at its start.
    explicit one_handler_fixture(std::shared_ptr<P> platform_,
                                 std::shared_ptr<recording_storage_t> storage = std::make_shared<recording_storage_t>())
        : platform(std::move(platform_)),
          e(std::move(storage), {[this](const std::shared_ptr<handlers::base_core_t>& core) {
                auto h = std::make_unique<H>(core, platform);
                handler = h.get();
                return h;
            }})
    {
        auto& row = e.storage->rows[H::id_k];
        // A row that already has a handler is left alone, so a second fixture on the same storage
        // behaves like a restart with the state and cache of the first run. A fresh row is
        // switched on here because a monitor may be off by default.
        if (!row.has_handler()) {
            row.mutable_handler()->set_id(static_cast<pd::alert_handler_t_handlers_e>(H::id_k));
            row.mutable_handler()->set_state(pd::alert_handler_t_state_e_state_on_k);
            row.mutable_handler()->set_tray_state(pd::alert_handler_t_state_e_state_on_k);
        }
    }
    // The extra pass after the start runs the first timer call, at which the ARP monitor stores
    // its baseline; tests that look at the cache or restart on the same storage rely on it.
    void up()
    {
        e.run_up();
        e.pass();
    }
    // Lets the next poll run.
    void poll()
    {
        // The clock moves by exactly one check interval, so one call stands for one poll and no
        // test has to wait.
        clk.step(H::check_interval_ms_k);
        e.pass();
    }
    template <typename M>
    std::vector<M> alerts() const
    {
        return payloads_of<M>(*e.storage, H::id_k);
    }

    // Member order matters: the engine comes last, so it is built after the clock, the platform
    // and the handler pointer that its factory uses, and is destroyed before them.
    clock::manual_clock_t clk;
    std::shared_ptr<P> platform;
    H* handler = nullptr;
    engine_t e;
};

// ---- ARP table ----

using arp_fixture = one_handler_fixture<arp_table_mntr_t, nb::fake_net_t>;

// Gives 192.168.1.last on interface 2. The hardware address may have any length, which lets the
// tests pass malformed ones.
nb::neighbour_t v4(std::uint8_t last, std::vector<std::uint8_t> mac, nb::nud_e state = nb::nud_e::reachable,
                   nb::link_kind_e link = nb::link_kind_e::ethernet)
{
    nb::neighbour_t n;
    n.family = 4;
    n.addr[0] = 192;
    n.addr[1] = 168;
    n.addr[2] = 1;
    n.addr[3] = last;
    n.interface_id = 2;
    n.state = state;
    n.link = link;
    n.mac = std::move(mac);
    return n;
}

// The address is fe80::1 for every caller, so two such entries differ by their interface alone.
nb::neighbour_t link_local(std::uint32_t interface_id, std::vector<std::uint8_t> mac)
{
    nb::neighbour_t n;
    n.family = 6;
    n.addr[0] = 0xfe;
    n.addr[1] = 0x80;
    n.addr[15] = 1;
    n.interface_id = interface_id;
    n.state = nb::nud_e::reachable;
    n.link = nb::link_kind_e::ethernet;
    n.mac = std::move(mac);
    return n;
}

// These are 02:00:00:00:00:0a, 0b and 0c; the namespace test writes the first two as text for the
// ip program and compares the alert with these constants.
const std::vector<std::uint8_t> mac_a{2, 0, 0, 0, 0, 0xa};
const std::vector<std::uint8_t> mac_b{2, 0, 0, 0, 0, 0xb};
const std::vector<std::uint8_t> mac_c{2, 0, 0, 0, 0, 0xc};

std::string bytes(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// An alert needs two usable hardware addresses for the same key, the one held and the one just
// read. Entries that come or go, or that have no usable address, do not give one.
TEST(arp_table, polls)
{
    using tables_t = std::vector<std::vector<nb::neighbour_t>>;
    struct case_t {
        const char* name;
        tables_t polls;  // the first is the baseline of the start
        std::size_t alerts;
    };
    const auto stale = nb::nud_e::stale;
    // Two traces show the rule. With A, three bytes, B, C the bad read drops A, so B is merely
    // taken up and C is the one alert. With A, an empty table, B, C the empty table clears what
    // was held, B becomes the baseline and again C alerts. In contrast, a stale entry keeps its
    // address, so the later change to B is seen.
    const case_t cases[] = {
        {"a changed address gives one alert, the same again nothing",
         {{v4(1, mac_a)}, {v4(1, mac_b)}, {v4(1, mac_b)}},
         1},
        {"adding and removing entries gives nothing",
         {{v4(1, mac_a)}, {v4(1, mac_a), v4(2, mac_b)}, {v4(2, mac_b)}},
         0},
        {"a change behind a stale entry is still seen",
         {{v4(1, mac_a)}, {v4(1, mac_a, stale)}, {v4(1, mac_b, nb::nud_e::delay)}, {v4(1, mac_b)}},
         1},
        {"a wireless link counts",
         {{v4(1, mac_a, stale, nb::link_kind_e::wireless)}, {v4(1, mac_b, stale, nb::link_kind_e::wireless)}},
         1},
        {"other links and unresolved entries do not",
         {{v4(1, mac_a, nb::nud_e::reachable, nb::link_kind_e::other), v4(2, mac_a, nb::nud_e::failed)},
          {v4(1, mac_b, nb::nud_e::reachable, nb::link_kind_e::other), v4(2, mac_b, nb::nud_e::incomplete)}},
         0},
        {"not six bytes is no address: no alert, then from it nothing, then a change",
         {{v4(1, mac_a)}, {v4(1, {1, 2, 3})}, {v4(1, mac_b)}, {v4(1, mac_c)}},
         1},
        {"all-zero bytes are no address", {{v4(1, mac_a)}, {v4(1, {0, 0, 0, 0, 0, 0})}, {v4(1, mac_b)}}, 0},
        {"addresses sharing one hardware address", {{v4(1, mac_a), v4(2, mac_b)}, {v4(1, mac_a), v4(2, mac_a)}}, 1},
        {"two links' link-local addresses do not collide",
         {{link_local(2, mac_a), link_local(3, mac_b)}, {link_local(2, mac_a), link_local(3, mac_b)}},
         0},
        {"the first row of an address wins", {{v4(1, mac_a), v4(1, mac_c)}, {v4(1, mac_a), v4(1, mac_b)}}, 0},
        {"an empty first read: the next table is the baseline", {{}, {v4(1, mac_a)}, {v4(1, mac_b)}}, 1},
        {"an empty poll: the next table is a new baseline", {{v4(1, mac_a)}, {}, {v4(1, mac_b)}, {v4(1, mac_c)}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arp_fixture f(std::make_shared<nb::fake_net_t>());
        // The first table has to be in place before up(), or the start would take an empty
        // baseline and the next table would replace it without an alert.
        f.platform->set_neighbours(c.polls[0]);
        f.up();
        for (std::size_t i = 1; i < c.polls.size(); ++i) {
            f.platform->set_neighbours(c.polls[i]);
            f.poll();
        }
        EXPECT_EQ(f.alerts<pa::arp_table_mntr_t>().size(), c.alerts);
    }
}

// The neighbour table and the network manager's networks of one test.
struct arp_bed_t {
    // The fixture hands a handler a single platform object, so the two sources that this monitor
    // reads travel together in one struct.
    std::shared_ptr<nb::fake_net_t> neighbours = std::make_shared<nb::fake_net_t>();
    // Starts out null. A test fills it in before it builds the fixture, because the handler is
    // given this pointer at its construction and a later change of the field would not reach it.
    std::shared_ptr<cn::networks_t> networks;
};

// Adapts the monitor to the (core, platform) constructor that the fixture calls; the id and the
// check interval are inherited.
struct arp_on_networks_t : arp_table_mntr_t {
    arp_on_networks_t(std::shared_ptr<handlers::base_core_t> core, const std::shared_ptr<arp_bed_t>& bed)
        : arp_table_mntr_t(std::move(core), bed->neighbours, bed->networks)
    {}
};

using arp_networks_fixture = one_handler_fixture<arp_on_networks_t, arp_bed_t>;

// The default profile id lets a test bring up the same profile under another activation path, as a
// resume does.
cn::network_t active(const char* activation, const char* uuid = "5e1d-home") { return {activation, uuid}; }

// While the monitor runs, a network counts as joined when its activation was not in the previous
// answer, even if its profile is the same. The table read with it then becomes the baseline and is
// not compared.
TEST(arp_table, a_network_joined_starts_a_new_baseline)
{
    using networks_t = std::vector<cn::network_t>;
    struct step_t {
        std::vector<nb::neighbour_t> table;
        networks_t networks;
        bool manager = true;  // a network manager answers
    };
    struct case_t {
        const char* name;
        std::vector<step_t> polls;  // the first is the baseline of the start
        std::size_t alerts;
    };
    const networks_t home{active("/AC/1")};
    const networks_t office{active("/AC/2", "5e1d-office")};
    // The set of activations decides. Going from home to home and office adds one, so B is a new
    // baseline; going from both to home adds none, so B alerts. In the last case the manager is
    // silent for one poll: A to B alerts, and B to C alerts as well because home, known from
    // before the silence, is not taken for a new network.
    const case_t cases[] = {
        {"on the same network a changed gateway alerts", {{{v4(1, mac_a)}, home}, {{v4(1, mac_b)}, home}}, 1},
        {"another network whose gateway shares the address: a new baseline",
         {{{v4(1, mac_a)}, home}, {{v4(1, mac_b)}, office}, {{v4(1, mac_b)}, office}},
         0},
        {"and a change on that network afterwards alerts",
         {{{v4(1, mac_a)}, home}, {{v4(1, mac_b)}, office}, {{v4(1, mac_c)}, office}},
         1},
        {"the same profile brought up again (a resume) is a joining too",
         {{{v4(1, mac_a)}, home}, {{v4(1, mac_b)}, {active("/AC/3")}}},
         0},
        {"a second connection coming up alongside",
         {{{v4(1, mac_a)}, home}, {{v4(1, mac_b)}, {home[0], office[0]}}},
         0},
        {"a connection going down is no joining", {{{v4(1, mac_a)}, {home[0], office[0]}}, {{v4(1, mac_b)}, home}}, 1},
        {"no network manager: every change alerts",
         {{{v4(1, mac_a)}, {}, false}, {{v4(1, mac_b)}, {}, false}, {{v4(1, mac_c)}, {}, false}},
         2},
        {"a manager that stops answering and comes back with the same network",
         {{{v4(1, mac_a)}, home}, {{v4(1, mac_b)}, {}, false}, {{v4(1, mac_c)}, home}},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bed = std::make_shared<arp_bed_t>();
        auto networks = std::make_shared<cn::fake_networks_t>();
        bed->networks = networks;
        arp_networks_fixture f(bed);
        for (std::size_t i = 0; i < c.polls.size(); ++i) {
            bed->neighbours->set_neighbours(c.polls[i].table);
            networks->set(c.polls[i].networks);
            // The failure flag is set again at each step, so a manager can fall silent and come
            // back within one case.
            networks->fail(!c.polls[i].manager);
            if (i == 0)
                f.up();
            else
                f.poll();
        }
        EXPECT_EQ(f.alerts<pa::arp_table_mntr_t>().size(), c.alerts);
        // The monitor has to ask for the networks at least once for each table it reads, or a
        // joining between two polls would go unnoticed.
        EXPECT_GE(networks->asks(), static_cast<int>(c.polls.size()));
    }
}

// Across a restart the activation path says nothing, since a new manager run numbers its
// connections afresh. The stored networks are compared by profile id instead, and only when both
// runs had an answer.
TEST(arp_table, a_start_on_another_network_than_the_kept_tables_is_a_new_baseline)
{
    struct case_t {
        const char* name;
        bool manager_then;  // a network manager answered in the run that kept the table
        std::vector<cn::network_t> now;
        bool manager_now;
        std::size_t alerts;
    };
    // The first run keeps A with the profile 5e1d-home, and the second finds B. With the office
    // profile up, B is a new baseline. With the home profile under another path, or with no answer
    // in either run, A is compared with B and one alert follows.
    const case_t cases[] = {
        {"another network's profile is up", true, {active("/AC/1", "5e1d-office")}, true, 0},
        {"the same profile (a new manager run names it anew)", true, {active("/AC/1", "5e1d-home")}, true, 1},
        {"no manager now: compared as before", true, {}, false, 1},
        {"no manager then: compared as before", false, {active("/AC/1", "5e1d-office")}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto storage = std::make_shared<recording_storage_t>();
        {
            // The inner scope ends the first run, engine included, before the second one opens the
            // same storage.
            auto bed = std::make_shared<arp_bed_t>();
            auto networks = std::make_shared<cn::fake_networks_t>();
            networks->set({active("/AC/4", "5e1d-home")});
            networks->fail(!c.manager_then);
            bed->networks = networks;
            arp_networks_fixture f(bed, storage);
            bed->neighbours->set_neighbours({v4(1, mac_a)});
            f.up();  // the table is kept at the first timer call
        }
        pa::cache::arp_table_cache_t cache;
        ASSERT_TRUE(cache.ParseFromString(storage->rows[7].cache()));
        // A silent manager leaves no network in the cache, and the next start then has nothing to
        // compare and treats the table as on the same network.
        EXPECT_EQ(cache.networks_size(), c.manager_then ? 1 : 0);

        auto bed = std::make_shared<arp_bed_t>();
        auto networks = std::make_shared<cn::fake_networks_t>();
        networks->set(c.now);
        networks->fail(!c.manager_now);
        bed->networks = networks;
        arp_networks_fixture f(bed, storage);
        bed->neighbours->set_neighbours({v4(1, mac_b)});
        f.up();
        f.poll();
        EXPECT_EQ(f.alerts<pa::arp_table_mntr_t>().size(), c.alerts);
    }
}

using zt::nm_stand_in_t;

// The base class provides a message bus of the test's own and its address, so the real network
// client does not talk to the manager of the host.
class arp_table_bus : public zt::private_bus_test_t {};

// The neighbour table is still the fake one; what is tested is the real reading of active
// connections over the bus and its effect on the baseline.
TEST_F(arp_table_bus, the_network_managers_new_connection_is_a_new_baseline)
{
    const std::string ac = "/org/freedesktop/NetworkManager/ActiveConnection/";
    auto bed = std::make_shared<arp_bed_t>();
    bed->networks = cn::make_networks();
    std::vector<cn::network_t> seen;
    // Without a manager the call reports failure, which differs from success with an empty list: a
    // failure must not look like every network having gone.
    EXPECT_FALSE(bed->networks->joined(seen)) << "no manager on the bus yet";

    nm_stand_in_t nm(address_);
    ASSERT_TRUE(nm.ready());
    nm.set({{ac + "1", "802-11-wireless", "5e1d-home"}, {ac + "2", "loopback", "5e1d-lo"}});
    ASSERT_TRUE(bed->networks->joined(seen));
    ASSERT_EQ(seen.size(), 1u) << "the wireless connection, not loopback";
    EXPECT_EQ(seen[0].activation, ac + "1");
    EXPECT_EQ(seen[0].uuid, "5e1d-home");

    // The first baseline is A under connection 1. The move to connection 3 makes B the baseline
    // without an alert.
    arp_networks_fixture f(bed);
    bed->neighbours->set_neighbours({v4(1, mac_a)});
    f.up();
    // Another network: the home connection goes, the office one comes; same gateway address.
    nm.set({{ac + "3", "802-11-wireless", "5e1d-office"}, {ac + "2", "loopback", "5e1d-lo"}});
    bed->neighbours->set_neighbours({v4(1, mac_b)});
    f.poll();
    EXPECT_TRUE(f.alerts<pa::arp_table_mntr_t>().empty()) << "a move, not a spoof";
    // A bridge or tunnel coming up is no network joined.
    nm.set({{ac + "3", "802-11-wireless", "5e1d-office"}, {ac + "4", "bridge", "5e1d-docker"}});
    // The bridge has a new activation too. If it counted as a network, C would become a baseline;
    // the alert proves that it was filtered out and that B was compared with C.
    bed->neighbours->set_neighbours({v4(1, mac_c)});
    f.poll();
    EXPECT_EQ(f.alerts<pa::arp_table_mntr_t>().size(), 1u) << "on the same network";
}

TEST(arp_table, the_alert_carries_both_addresses)
{
    arp_fixture f(std::make_shared<nb::fake_net_t>());
    // Three entries are held and two of them change, from A to B and from A to C; the third stays
    // at C and must not appear among the alerts.
    f.platform->set_neighbours({v4(1, mac_a), v4(2, mac_a), v4(3, mac_c)});
    f.up();
    f.platform->set_neighbours({v4(1, mac_b), v4(2, mac_c), v4(3, mac_c)});
    f.poll();
    const auto a = f.alerts<pa::arp_table_mntr_t>();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].action(), pa::arp_table_mntr_t_action_e_mac_changed_k);
    EXPECT_EQ(iptools::from_pkt_addr(a[0].ip()).to_string(), "192.168.1.1");  // in address order
    EXPECT_EQ(a[0].old_mac(), bytes(mac_a));
    EXPECT_EQ(a[0].new_mac(), bytes(mac_b));
    EXPECT_EQ(iptools::from_pkt_addr(a[1].ip()).to_string(), "192.168.1.2");
    // The importance belongs to the stored alert record around the payload, so it is read from
    // storage directly.
    EXPECT_EQ(f.e.storage->alerts[0].alert.importance().value(), 5u);
}

// A failed read is not an empty table: an empty one clears the baseline, while a failure keeps it,
// so a change that happens during the failure is still found afterwards.
TEST(arp_table, a_failed_read_changes_nothing_and_is_logged_when_it_starts_and_ends)
{
    arp_fixture f(std::make_shared<nb::fake_net_t>());
    f.platform->set_neighbours({v4(1, mac_a)});
    f.up();
    // Capturing begins after the start, so the counts below cover the failure and the recovery
    // alone.
    libcore::testing::screen_capture_t log(read_lines);
    f.platform->fail_neighbours(true);
    // Five failing polls must give a single line, because only the change from working to failing
    // is logged.
    for (int i = 0; i < 5; ++i)
        f.poll();
    EXPECT_EQ(f.handler->held(), 1u);
    f.platform->fail_neighbours(false);
    f.platform->set_neighbours({v4(1, mac_b)});
    // The first poll finds B against the A held since before the failure and alerts; the second
    // must add neither an alert nor another recovery line.
    f.poll();
    f.poll();
    const std::string printed = log.take();
    EXPECT_EQ(count_of(printed, "reading the neighbour table failed"), 1u) << printed;
    EXPECT_EQ(count_of(printed, "reading the neighbour table works again"), 1u) << printed;
    EXPECT_EQ(f.alerts<pa::arp_table_mntr_t>().size(), 1u);
}

TEST(arp_table, a_change_while_stopped_is_found_by_the_first_poll)
{
    auto storage = std::make_shared<recording_storage_t>();
    {
        arp_fixture f(std::make_shared<nb::fake_net_t>(), storage);
        f.platform->set_neighbours({v4(1, mac_a), link_local(3, mac_c)});
        f.up();  // the baseline is stored at the first timer call
    }
    // Row 7 is the ARP monitor's. Reading the stored cache here shows that the first run really
    // kept its table, so the alerts below cannot come from anywhere else.
    pa::cache::arp_table_cache_t cache;
    ASSERT_TRUE(cache.ParseFromString(storage->rows[7].cache()));
    ASSERT_EQ(cache.records_size(), 2);
    // The interface is stored with a link-local address, since fe80::1 can exist on several links
    // at once and would be ambiguous after a restart.
    EXPECT_EQ(cache.records(1).scope_id(), 3u);

    arp_fixture f(std::make_shared<nb::fake_net_t>(), storage);
    // Both hardware addresses differ from the stored ones, A to B and C to A, so the first poll
    // owes two alerts.
    f.platform->set_neighbours({v4(1, mac_b), link_local(3, mac_a)});
    f.up();
    EXPECT_EQ(f.platform->reads(), 1);  // no baseline read at start: the cache is it
    EXPECT_EQ(f.alerts<pa::arp_table_mntr_t>().size(), 2u);
}

TEST(arp_table, cache_elements)
{
    pa::cache::arp_table_cache_t cache;
    cache.add_records()->set_mac(bytes(mac_a));  // no address: 0.0.0.0
    auto* short_mac = cache.add_records();
    *short_mac->mutable_ip() = iptools::to_pkt_addr(boost::asio::ip::make_address("192.168.1.1"));
    short_mac->set_mac("\x01\x02");
    auto storage = std::make_shared<recording_storage_t>();
    auto& row = storage->rows[7];
    row.mutable_handler()->set_id(pd::alert_handler_t_handlers_e_hid_arp_table_mntr_k);
    row.mutable_handler()->set_state(pd::alert_handler_t_state_e_state_on_k);
    row.set_cache(cache.SerializeAsString());
    arp_fixture f(std::make_shared<nb::fake_net_t>(), storage);
    nb::neighbour_t zero = v4(0, mac_b);
    zero.addr = {};
    f.platform->set_neighbours({zero, v4(1, mac_b)});
    f.up();
    // 0.0.0.0 was held with A: one alert; 192.168.1.1 had no address: none.
    const auto a = f.alerts<pa::arp_table_mntr_t>();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(iptools::from_pkt_addr(a[0].ip()).to_string(), "0.0.0.0");

    // A garbage cache is ignored: the start reads a baseline.
    auto garbage = std::make_shared<recording_storage_t>();
    // The copy brings along the handler that is switched on; the fixture then leaves the row as it
    // is, and the cache is the one thing that differs.
    garbage->rows[7] = row;
    garbage->rows[7].set_cache("\xff\xff\xff");
    arp_fixture g(std::make_shared<nb::fake_net_t>(), garbage);
    g.platform->set_neighbours({v4(1, mac_a)});
    g.up();
    // One entry held and no alert: the table read at the start became the baseline, just as with
    // no cache.
    EXPECT_EQ(g.handler->held(), 1u);
    EXPECT_TRUE(g.alerts<pa::arp_table_mntr_t>().empty());
}

// Runs the real reader on a kernel table. It makes and enters a network namespace, which takes
// root, so it skips itself otherwise and leaves the host's own neighbours alone.
TEST(arp_table, a_replaced_neighbour_in_a_namespace)
{
    if (::geteuid() != 0 || !zt::have_program("ip"))
        GTEST_SKIP() << "needs root and the ip program to make a network namespace";
    zt::netns_pair_t pair("zvarp", "zvarpv", 207);
    ASSERT_TRUE(pair.create()) << pair.error();
    const std::string ip = zt::ip_tool();
    // An empty hardware address leaves out the lladdr part, as deleting needs none. Entries are
    // made permanent so that the kernel neither ages them out nor replaces them by its own
    // resolution between two polls.
    auto neigh = [&](const std::string& verb, const std::string& addr, const std::string& mac) {
        std::vector<std::string> argv{ip, "-n", pair.a, "neigh", verb, addr};
        if (!mac.empty())
            argv.insert(argv.end(), {"lladdr", mac, "nud", "permanent"});
        argv.insert(argv.end(), {"dev", pair.veth_a()});
        return zt::run_program(argv) == 0;
    };
    ASSERT_TRUE(neigh("replace", pair.addr_b(), "02:00:00:00:00:0a"));

    // Entered before the reader is made, so that the reader sees the neighbours of this namespace
    // and not those of the host.
    zt::in_netns_t inside(pair.a);
    ASSERT_TRUE(inside.ok);
    one_handler_fixture<arp_table_mntr_t, nb::net_reader_t> real(
        std::shared_ptr<nb::net_reader_t>(nb::make_net_reader()));
    real.up();
    ASSERT_GE(real.handler->held(), 1u);  // the kernel may add link-local neighbours of its own

    // The entry appears in one poll and is gone in the next; neither step is a change of an
    // address already held.
    ASSERT_TRUE(neigh("add", "10.207.0.9", "02:00:00:00:00:09"));
    real.poll();
    ASSERT_TRUE(neigh("del", "10.207.0.9", ""));
    real.poll();
    EXPECT_TRUE(real.alerts<pa::arp_table_mntr_t>().empty());

    ASSERT_TRUE(neigh("replace", pair.addr_b(), "02:00:00:00:00:0b"));
    real.poll();
    const auto a = real.alerts<pa::arp_table_mntr_t>();
    // Exactly one alert, although the kernel may have added neighbours of its own in the meantime:
    // new entries do not alert.
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(iptools::from_pkt_addr(a[0].ip()).to_string(), pair.addr_b());
    EXPECT_EQ(a[0].old_mac(), bytes(mac_a));
    EXPECT_EQ(a[0].new_mac(), bytes(mac_b));
    real.poll();
    EXPECT_EQ(real.alerts<pa::arp_table_mntr_t>().size(), 1u);
}

// ---- DNS servers ----

using dns_fixture = one_handler_fixture<dns_addrs_mntr_t, ds::fake_dns_servers_t>;

// IPv4 is tried first and anything else is parsed as IPv6, so callers must pass a valid address.
// An IPv4 address fills the first four bytes of the array.
ds::dns_server_t server(const char* text)
{
    ds::dns_server_t s;
    if (::inet_pton(AF_INET, text, s.addr.data()) == 1) {
        s.family = 4;
    } else {
        s.family = 6;
        ::inet_pton(AF_INET6, text, s.addr.data());
    }
    return s;
}

ds::dns_adapter_t adapter(const char* name, std::vector<const char*> servers)
{
    ds::dns_adapter_t a;
    a.name = name;
    for (const char* s : servers)
        a.servers.push_back(server(s));
    return a;
}

std::vector<std::string> texts(const google::protobuf::RepeatedPtrField<pd::ip_addr_t>& addrs)
{
    std::vector<std::string> out;
    for (const auto& a : addrs)
        out.push_back(iptools::from_pkt_addr(a).to_string());
    return out;
}

// For each adapter the servers are compared as a set, so order and repeats do not count. An
// adapter seen for the first time is taken up silently.
TEST(dns_addrs, checks)
{
    using reads_t = std::vector<std::vector<ds::dns_adapter_t>>;
    struct case_t {
        const char* name;
        reads_t reads;
        std::size_t alerts;
    };
    const case_t cases[] = {
        {"A,B to A,C: one alert",
         {{adapter("eth0", {"10.0.0.1", "10.0.0.2"})}, {adapter("eth0", {"10.0.0.1", "10.0.0.3"})}},
         1},
        {"reordered or listed twice: nothing",
         {{adapter("eth0", {"10.0.0.1", "10.0.0.2"})}, {adapter("eth0", {"10.0.0.2", "10.0.0.1", "10.0.0.2"})}},
         0},
        {"down, then back with other servers: alerted",
         {{adapter("wlan0", {"10.0.0.1"}), adapter("eth0", {"10.0.0.9"})},
          {adapter("eth0", {"10.0.0.9"})},
          {adapter("wlan0", {"10.66.0.1"}), adapter("eth0", {"10.0.0.9"})}},
         1},
        {"down and back with the same servers: nothing",
         {{adapter("wlan0", {"10.0.0.1"})}, {}, {adapter("wlan0", {"10.0.0.1"})}},
         0},
        {"a new adapter: nothing",
         {{adapter("eth0", {"10.0.0.1"})}, {adapter("eth0", {"10.0.0.1"}), adapter("eth1", {"1.1.1.1"})}},
         0},
        {"names differing in case are one adapter",
         {{adapter("ETH0", {"10.0.0.1"})}, {adapter("eth0", {"10.0.0.2"})}},
         1},
        {"an adapter without servers gets one", {{adapter("eth0", {})}, {adapter("eth0", {"10.0.0.2"})}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dns_fixture f(std::make_shared<ds::fake_dns_servers_t>());
        // The first read is set before the start and becomes the baseline; the later ones are
        // compared poll by poll.
        f.platform->set(c.reads[0]);
        f.up();
        for (std::size_t i = 1; i < c.reads.size(); ++i) {
            f.platform->set(c.reads[i]);
            f.poll();
        }
        EXPECT_EQ(f.alerts<pa::dns_addrs_mntr_t>().size(), c.alerts);
    }
}

TEST(dns_addrs, the_alert_and_its_log_lines)
{
    dns_fixture f(std::make_shared<ds::fake_dns_servers_t>());
    f.platform->set({adapter("eth0", {"10.0.0.1", "10.0.0.2"})});
    f.up();
    libcore::testing::screen_capture_t log(read_lines);
    f.platform->set({adapter("eth0", {"10.0.0.1", "10.0.0.3", "9.0.0.1", "2001:db8::1"})});
    f.poll();
    const std::string printed = log.take();
    const auto a = f.alerts<pa::dns_addrs_mntr_t>();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].action(), pa::dns_addrs_mntr_t_action_e_addresses_changed_k);
    // The name is UTF-16LE, 8 bytes for four letters. The literal is split because a zero digit
    // right after \0 would be read as part of that escape and the digit would be lost.
    EXPECT_EQ(a[0].friendly_name(), std::string("e\0t\0h\0"
                                                "0\0",
                                                8));
    EXPECT_EQ(texts(a[0].added()), (std::vector<std::string>{"9.0.0.1", "10.0.0.3", "2001:db8::1"}));
    EXPECT_EQ(texts(a[0].removed()), std::vector<std::string>{"10.0.0.2"});
    EXPECT_NE(printed.find("added addr: 9.0.0.1"), std::string::npos) << printed;
    EXPECT_NE(printed.find("removed addr: 10.0.0.2"), std::string::npos) << printed;
}

// Two properties are checked on one storage: a failed read is not taken for servers removed, and a
// second run compares with what the first one held.
TEST(dns_addrs, a_failed_read_changes_nothing_and_a_restart_keeps_the_baseline)
{
    auto storage = std::make_shared<recording_storage_t>();
    {
        dns_fixture f(std::make_shared<ds::fake_dns_servers_t>(), storage);
        f.platform->set({adapter("eth0", {"10.0.0.1"})});
        f.up();
        libcore::testing::screen_capture_t log(read_lines);
        f.platform->fail(true);
        // Two failing polls in a row give one log line, as for the neighbour table.
        f.poll();
        f.poll();
        f.platform->fail(false);
        f.poll();
        const std::string printed = log.take();
        EXPECT_EQ(count_of(printed, "reading the adapters failed"), 1u) << printed;
        EXPECT_EQ(count_of(printed, "works again"), 1u) << printed;
        EXPECT_TRUE(f.alerts<pa::dns_addrs_mntr_t>().empty());
        f.e.mng.stop();
    }
    dns_fixture f(std::make_shared<ds::fake_dns_servers_t>(), storage);
    f.platform->set({adapter("eth0", {"10.0.0.7"})});
    f.up();
    EXPECT_EQ(f.alerts<pa::dns_addrs_mntr_t>().size(), 1u);
}

TEST(dns_addrs, on_a_resolver_file)
{
    // The process id in the name keeps test runs at the same time from writing to each other's
    // file.
    const auto dir = std::filesystem::temp_directory_path() / ("zv_dnsmon_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "resolv.conf").string();
    std::ofstream(path) << "nameserver 10.9.0.1\nnameserver 10.9.0.2\n";
    ds::options_t options;
    // Turns off the resolver service, so that the servers come from the file below and not from
    // the configuration of the host.
    options.use_resolved = false;
    options.resolv_conf = path;
    one_handler_fixture<dns_addrs_mntr_t, ds::dns_servers_reader_t> f(
        std::shared_ptr<ds::dns_servers_reader_t>(ds::make_dns_servers_reader(options)));
    f.up();
    // The temporary stream is closed at the end of the statement, so the new content is complete
    // on disk before the poll. The same two servers in another order must not alert.
    std::ofstream(path) << "nameserver 10.9.0.2\nnameserver 10.9.0.1\n";
    f.poll();
    EXPECT_TRUE(f.alerts<pa::dns_addrs_mntr_t>().empty());
    std::ofstream(path) << "nameserver 10.9.0.1\nnameserver 10.9.0.3\n";
    f.poll();
    const auto a = f.alerts<pa::dns_addrs_mntr_t>();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(texts(a[0].added()), std::vector<std::string>{"10.9.0.3"});
    EXPECT_EQ(texts(a[0].removed()), std::vector<std::string>{"10.9.0.2"});
    std::filesystem::remove_all(dir);
}

// ---- Internet access ----

using inet_fixture = one_handler_fixture<inet_access_mntr_t, cn::fake_connectivity_t>;

// An alert is given for the step from connected to disconnected alone. Being offline at the first
// check is no loss, and coming back is not reported.
TEST(inet_access, checks)
{
    struct step_t {
        bool connected;
        bool fails;
    };
    struct case_t {
        const char* name;
        std::vector<step_t> steps;
        std::size_t alerts;
    };
    // In the last case the failing check is set up with a connected answer. Had that been taken as
    // the state, the following disconnected one would be a loss and alert; no alert shows that the
    // failure left the state disconnected.
    const case_t cases[] = {
        {"connected, connected, lost: one alert", {{true, false}, {true, false}, {false, false}}, 1},
        {"lost at the first check: nothing", {{false, false}, {false, false}}, 0},
        {"lost, back, lost: one alert", {{false, false}, {true, false}, {false, false}}, 1},
        {"a failed check keeps the state", {{false, false}, {true, true}, {false, false}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inet_fixture f(std::make_shared<cn::fake_connectivity_t>());
        // The first step runs with failure off; its connected value is the state that the monitor
        // starts from.
        f.platform->set(c.steps[0].connected);
        f.up();
        for (std::size_t i = 1; i < c.steps.size(); ++i) {
            f.platform->set(c.steps[i].connected);
            f.platform->fail(c.steps[i].fails);
            f.poll();
        }
        const auto a = f.alerts<pa::inet_access_mntr_t>();
        ASSERT_EQ(a.size(), c.alerts);
        for (const auto& p : a) {
            EXPECT_EQ(p.state(), pa::inet_access_mntr_t_state_e_disconnected_k);
            EXPECT_EQ(p.previous_state(), pa::inet_access_mntr_t_state_e_connected_k);
        }
    }
}

// Uses a bare engine, because the fixture would switch the handler on. Row 11 is not seeded, so
// its state is the handler's own default.
TEST(inet_access, off_by_default)
{
    auto storage = std::make_shared<recording_storage_t>();
    engine_t e(storage, {[](const std::shared_ptr<handlers::base_core_t>& core) {
                   return std::make_unique<inet_access_mntr_t>(core, std::make_shared<cn::fake_connectivity_t>());
               }});
    e.run_up();
    EXPECT_EQ(storage->rows[11].handler().state(), pd::alert_handler_t_state_e_state_off_k);
}

// With the network manager left out, the state follows the default route of the namespace: adding
// and deleting that route stands for the connection coming and going.
TEST(inet_access, the_default_route_of_a_namespace)
{
    if (::geteuid() != 0 || !zt::have_program("ip"))
        GTEST_SKIP() << "needs root and the ip program to make a network namespace";
    zt::netns_pair_t pair("zvinet", "zvinetv", 208);
    ASSERT_TRUE(pair.create()) << pair.error();
    const std::string ip = zt::ip_tool();
    // The route exists before the monitor starts, so the first state is connected and its removal
    // counts as a loss.
    ASSERT_EQ(zt::run_program({ip, "-n", pair.a, "route", "add", "default", "via", pair.addr_b()}), 0);

    // Entered before the connectivity reader is made, so that the routes it looks at are those of
    // the namespace.
    zt::in_netns_t inside(pair.a);
    ASSERT_TRUE(inside.ok);
    cn::options_t options;
    options.use_network_manager = false;
    one_handler_fixture<inet_access_mntr_t, cn::connectivity_t> f(
        std::shared_ptr<cn::connectivity_t>(cn::make_connectivity(options)));
    f.up();
    EXPECT_EQ(f.handler->get_last_state(), inet_access_mntr_t::connected_k);
    ASSERT_EQ(zt::run_program({ip, "-n", pair.a, "route", "del", "default"}), 0);
    f.poll();
    EXPECT_EQ(f.alerts<pa::inet_access_mntr_t>().size(), 1u);
    // The restored route brings the state back to connected without a second alert; the count
    // stays at one over two polls.
    ASSERT_EQ(zt::run_program({ip, "-n", pair.a, "route", "add", "default", "via", pair.addr_b()}), 0);
    f.poll();
    f.poll();
    EXPECT_EQ(f.alerts<pa::inet_access_mntr_t>().size(), 1u);
    EXPECT_EQ(f.handler->get_last_state(), inet_access_mntr_t::connected_k);
}

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
