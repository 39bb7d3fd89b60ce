// The default-route check inside a namespace the test makes, against `ip route`;
// NetworkManager's verdict from a stand-in on a private bus, and a bus that could not be
// opened tried again only after a while, the networks joined over one kept connection;
// the fake.
#include <libplatform/connectivity/connectivity.h>
#include <libplatform/connectivity/fake/fake_connectivity.h>
#include <libplatform/connectivity/networks.h>
#include <libplatform/os/bus.h>
#include <libplatform/testing/netns.h>
#include <libplatform/testing/nm_stand_in.h>
#include <libplatform/testing/private_bus.h>

#include <systemd/sd-bus.h>
#include <libplatform/testing/bus_stand_in.h>

#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace cn = zorvane::libplatform::connectivity;
namespace zt = zorvane::libplatform::testing;

namespace {

// Asks for the route's verdict alone inside namespace ns, which the thread is in only while
// `inside` lives. False means the question could not be asked, either because the namespace was
// not entered or because the check failed. It says nothing about being connected, so callers
// assert on the result before they look at `connected`.
bool route_check(const std::string& ns, bool& connected)
{
    zt::in_netns_t inside(ns);
    cn::options_t options;
    options.use_network_manager = false;
    return inside.ok && cn::make_connectivity(options)->check(connected);
}

}  // namespace

TEST(connectivity, a_default_route_in_a_namespace_as_ip_route_shows_it)
{
    if (::geteuid() != 0 || !zt::have_program("ip"))
        GTEST_SKIP() << "needs root and the ip program to make a network namespace";
    zt::netns_pair_t pair("zvcn", "zvcnv", 205);
    ASSERT_TRUE(pair.create()) << pair.error();
    const std::string ip = zt::ip_tool();
    // The second opinion the checker is held against: the ip program reads the same namespace's
    // main table. If it prints nothing the answer is false, so the assertions that follow also
    // compare with a fixed expected value.
    auto ip_route_has_default = [&] {
        std::string out;
        zt::run_program({ip, "-n", pair.a, "route", "show", "default"}, &out);
        return out.find("default") != std::string::npos;
    };

    // Starts as the opposite of what is expected, so a check that returns true without writing its
    // answer is caught.
    bool connected = true;
    ASSERT_TRUE(route_check(pair.a, connected));
    EXPECT_FALSE(connected);
    EXPECT_EQ(connected, ip_route_has_default());

    ASSERT_EQ(zt::run_program({ip, "-n", pair.a, "route", "add", "default", "via", pair.addr_b()}), 0);
    ASSERT_TRUE(route_check(pair.a, connected));
    EXPECT_TRUE(connected);
    EXPECT_EQ(connected, ip_route_has_default());

    // A default route in another table is no way out.
    ASSERT_EQ(zt::run_program({ip, "-n", pair.a, "route", "del", "default"}), 0);
    // The route is the same as before except for its table, so only the table can explain the
    // different answer.
    ASSERT_EQ(zt::run_program({ip, "-n", pair.a, "route", "add", "default", "via", pair.addr_b(), "table", "77"}), 0);
    ASSERT_TRUE(route_check(pair.a, connected));
    EXPECT_FALSE(connected);
}

TEST(connectivity, the_fake)
{
    cn::fake_connectivity_t fake;
    bool connected = false;
    EXPECT_TRUE(fake.check(connected));
    EXPECT_TRUE(connected);
    fake.set(false);
    EXPECT_TRUE(fake.check(connected));
    EXPECT_FALSE(connected);
    // A failing check has to leave the caller's value alone: `connected` is set to true by hand,
    // and the fake's last verdict was false, so a stray write would show. The failed call is
    // counted as well, which makes three.
    fake.fail(true);
    connected = true;
    EXPECT_FALSE(fake.check(connected));
    EXPECT_TRUE(connected);
    EXPECT_EQ(fake.checks(), 3);
}

namespace {

// Serves a single property, Connectivity, under NetworkManager's own name and path on the private
// bus. A test sets `value` and the next property read returns it, so one instance can play each
// verdict in turn.
class fake_network_manager_t {
public:
    explicit fake_network_manager_t(const std::string& address)
    {
        ready_ = stand_in_.start(
            address, "org.freedesktop.NetworkManager",
            [this](sd_bus* bus) {
                // `this` goes along as userdata, which is how the static getter finds the
                // instance. A negative result from sd-bus means the object was not added, and
                // start is told so by the false returned here.
                return sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/NetworkManager",
                                                "org.freedesktop.NetworkManager", vtable, this) >= 0;
            },
            20'000);
    }
    // Stopped in the destructor's body, while `value` still exists, because the getter reads it
    // through the pointer registered with the bus.
    ~fake_network_manager_t() { stand_in_.stop(); }
    bool ready() const { return ready_; }
    std::atomic<std::uint32_t> value{4};

private:
    // Called by sd-bus for a read of the property. The "u" must match both the type in the vtable
    // and the 32-bit unsigned value passed; a negative return becomes an error reply.
    static int get(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        return sd_bus_message_append(reply, "u", static_cast<fake_network_manager_t*>(userdata)->value.load());
    }
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Connectivity", "u", get, 0, 0),
        SD_BUS_VTABLE_END,
    };
    bool ready_ = false;
    zorvane::libplatform::testing::bus_stand_in_t stand_in_;
};

class connectivity_bus : public zt::private_bus_test_t {};

}  // namespace

TEST_F(connectivity_bus, network_managers_verdict_and_the_route_when_it_has_none)
{
    if (::geteuid() != 0 || !zt::have_program("ip"))
        GTEST_SKIP() << "needs root and the ip program to make a network namespace";
    zt::netns_pair_t pair("zvcb", "zvcbv", 206);
    ASSERT_TRUE(pair.create()) << pair.error();
    {
        // Nobody owns the name on the bus: the route decides.
        zt::in_netns_t inside(pair.a);
        ASSERT_TRUE(inside.ok);
        bool connected = true;
        ASSERT_TRUE(cn::make_connectivity()->check(connected));
        EXPECT_FALSE(connected);
    }
    fake_network_manager_t nm(address_);
    ASSERT_TRUE(nm.ready());
    struct case_t {
        std::uint32_t value;
        bool connected;
    };
    // No default route in the namespace: a verdict of "full" still counts, and
    // "unknown" falls back to the route.
    for (const case_t c : {case_t{4, true}, case_t{1, false}, case_t{2, false}, case_t{3, false}, case_t{0, false}}) {
        SCOPED_TRACE(c.value);
        nm.value = c.value;
        zt::in_netns_t inside(pair.a);
        ASSERT_TRUE(inside.ok);
        // Set to the wrong answer for each case, so a value left over from an earlier round cannot
        // pass for a verdict.
        bool connected = !c.connected;
        // A new checker for each case, so the verdict is asked for afresh. For value 4 the result
        // is true although the namespace has no default route, which shows that the route was not
        // consulted in its place.
        ASSERT_TRUE(cn::make_connectivity()->check(connected));
        EXPECT_EQ(connected, c.connected);
    }
}

TEST_F(connectivity_bus, a_bus_that_could_not_be_opened_is_tried_again_only_after_a_while)
{
    if (::geteuid() != 0 || !zt::have_program("ip"))
        GTEST_SKIP() << "needs root and the ip program to make a network namespace";
    zt::netns_pair_t pair("zvcr", "zvcrv", 207);
    ASSERT_TRUE(pair.create()) << pair.error();
    fake_network_manager_t nm(address_);
    ASSERT_TRUE(nm.ready());
    // Time moves only by step() here, so both sides of the retry limit can be tested to the
    // millisecond without waiting.
    zorvane::libcore::clock::manual_clock_t clock;
    zt::in_netns_t inside(pair.a);
    ASSERT_TRUE(inside.ok);
    // The same checker answers all three questions, since the wait between two tries can only be
    // seen across calls.
    const auto checker = cn::make_connectivity();
    // No bus at first: the route (there is none) decides.
    ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_ + "/no-bus").c_str(), 1), 0);
    bool connected = true;
    ASSERT_TRUE(checker->check(connected));
    EXPECT_FALSE(connected);
    // The bus comes: NetworkManager's "full" counts from the next try on.
    ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1), 0);
    // One millisecond short of the limit. The bus is up and says "full" by now, so an answer of
    // false proves that no new try was made; the further step of 1 reaches the limit exactly, and
    // a try is due at that point, not after it.
    clock.step(zorvane::libplatform::os::bus_retry_ms - 1);
    ASSERT_TRUE(checker->check(connected));
    EXPECT_FALSE(connected) << "tried again before its time";
    clock.step(1);
    ASSERT_TRUE(checker->check(connected));
    EXPECT_TRUE(connected);
}

// The networks joined are asked over one connection kept from question to question.
TEST_F(connectivity_bus, the_networks_joined_are_asked_over_one_kept_connection)
{
    zt::nm_stand_in_t nm(address_);
    ASSERT_TRUE(nm.ready());
    nm.set({{"/org/freedesktop/NetworkManager/ActiveConnection/1", "802-11-wireless", "uuid-1"}});
    ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1), 0);
    const auto networks = cn::make_networks();
    for (int i = 0; i < 3; ++i) {
        // A fresh list for each question, so the size of 1 is what this call delivered and not a
        // sum over the rounds.
        std::vector<cn::network_t> joined;
        ASSERT_TRUE(networks->joined(joined)) << i;
        ASSERT_EQ(joined.size(), 1u);
        EXPECT_EQ(joined[0].uuid, "uuid-1");
    }
    // Each connection to a bus has a unique name of its own, so three questions from one caller
    // mean that the connection was reused.
    EXPECT_EQ(nm.callers().size(), 1u) << "a connection made for each question";
}
