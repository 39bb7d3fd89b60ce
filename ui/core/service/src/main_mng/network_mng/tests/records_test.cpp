/*
 * Exercises the records the network manager keeps, without opening a connection: the session
 * registries, the allowed addresses, the failed sign-in attempts by address and the queue of host
 * name lookups. The tests write straight into the manager's public fields, call one operation and
 * inspect what is left. Where time matters, a manual clock is created first and then moved by
 * hand, so limits can be hit to the millisecond.
 */
#include <main_mng/network_mng/network_mng.h>

#include <iptools/iptools.h>
#include <libcore/time/clock.h>
#include <libcore/time_str.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::service::manager {
namespace {

using boost::asio::ip::make_address;

// Tells the test when (and from which registry) it is released.
class traced_handle_t : public network_mng_t::sess_handle_t {
public:
    traced_handle_t(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    // Runs only when the last shared_ptr goes, so the entry marks the real release and not just an
    // erased registry slot.
    ~traced_handle_t() override { log_.push_back(name_); }

private:
    // Held by reference, so the log must be declared before whatever owns the handles.
    std::vector<std::string>& log_;
    std::string name_;
};

TEST(network_mng_records, cleanup_empties_listeners_then_consoles_then_idle_monitors_then_stops_sessions)
{
    // Lives outside the inner block so that it outlasts the manager. The comparison after the
    // block therefore also catches an extra entry written while the manager is destroyed.
    std::vector<std::string> log;
    {
        network_mng_t mng;
        network_mng_t::links_t links;
        links.stop_session_layer = [&] { log.push_back("stop"); };
        mng.set_links(links);
        // Filled in the reverse of the expected release order, so cleanup cannot pass by following
        // insertion order. The registry is the sole owner of these handles.
        mng.registry.idl_sessions[3] = std::make_shared<traced_handle_t>(log, "idle");
        mng.registry.cli_sessions[2] = std::make_shared<traced_handle_t>(log, "console");
        mng.registry.srv_sessions[1] = std::make_shared<traced_handle_t>(log, "listener");

        mng.cleanup();

        EXPECT_TRUE(mng.registry.srv_sessions.empty());
        EXPECT_TRUE(mng.registry.cli_sessions.empty());
        EXPECT_TRUE(mng.registry.idl_sessions.empty());
    }
    EXPECT_EQ(log, (std::vector<std::string>{"listener", "console", "idle", "stop"}));
}

TEST(network_mng_records, a_handle_kept_elsewhere_outlives_cleanup_and_its_context_sees_it_go)
{
    network_mng_t mng;
    auto handle = std::make_shared<network_mng_t::sess_handle_t>();
    network_mng_t::cli_sess_ctx_t ctx;
    // The context only observes the handle and does not keep it alive.
    ctx.handle = handle;
    mng.registry.cli_sessions[7] = handle;

    mng.cleanup();
    EXPECT_FALSE(ctx.handle.expired());  // a sender still holds it
    // This was the last owner if cleanup really dropped the registry's reference; a handle left in
    // cli_sessions would keep the context from expiring.
    handle.reset();
    EXPECT_TRUE(ctx.handle.expired());
}

TEST(network_mng_records, new_handle_is_unsigned_without_password_and_stamped_now)
{
    // Must exist before the handle: with time standing still, the creation stamp can be compared
    // for equality with a later now_ms().
    libcore::clock::manual_clock_t clock;
    network_mng_t::sess_handle_t h;
    EXPECT_FALSE(h.signed_in);
    EXPECT_FALSE(h.password_required);
    EXPECT_EQ(h.created_ms, libcore::now_ms());
    EXPECT_EQ(h.session, nullptr);
}

TEST(network_mng_records, allowed_addresses_collapse_duplicates_and_replace_the_old_set)
{
    network_mng_t::settings_t s;
    // A leftover from an earlier configuration, which the rebuild has to drop and not merge with
    // the new list.
    s.allowed_remote_addrs.insert(make_address("192.0.2.99"));
    auto* list = s.config.mutable_settings()->mutable_white_list();
    for (const char* a : {"192.0.2.7", "2001:db8::1", "192.0.2.7"})
        *list->add_addrs() = iptools::to_pkt_addr(make_address(a));

    s.rebuild_allowed_addrs();

    std::vector<std::string> got;
    for (const auto& a : s.allowed_remote_addrs)
        got.push_back(a.to_string());
    // Three entries went in and two come out, with v4 ahead of v6 as the set's ordering demands.
    EXPECT_EQ(got, (std::vector<std::string>{"192.0.2.7", "2001:db8::1"}));
}

TEST(network_mng_records, a_configuration_without_settings_allows_only_loopback)
{
    network_mng_t::settings_t s;
    s.allowed_remote_addrs.insert(make_address("192.0.2.99"));
    s.rebuild_allowed_addrs();
    EXPECT_TRUE(s.allowed_remote_addrs.empty());
    // Loopback passes although the set is empty, so the check does not depend on the list for it.
    EXPECT_TRUE(s.is_addr_allowed(make_address("127.0.0.1")));
    EXPECT_FALSE(s.is_addr_allowed(make_address("192.0.2.99")));
}

TEST(network_mng_records, address_checks)
{
    network_mng_t::settings_t s;
    // Loopback is deliberately not listed, so the first two rows can pass only by the separate
    // loopback rule. The neighbour row differs by one in the last byte, which shows that whole
    // addresses are compared.
    s.allowed_remote_addrs = {make_address("192.0.2.7"), make_address("2001:db8::1")};
    struct case_t {
        const char* what;
        const char* addr;
        bool allowed;
    } cases[] = {
        {"loopback v4 beyond 127.0.0.1", "127.9.8.7", true},
        {"loopback v6", "::1", true},
        {"listed v4", "192.0.2.7", true},
        {"listed v6", "2001:db8::1", true},
        {"neighbour of a listed address", "192.0.2.8", false},
        {"v4 written as mapped v6 is another address", "::ffff:192.0.2.7", false},
        {"unspecified", "0.0.0.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.is_addr_allowed(make_address(c.addr)), c.allowed) << c.what;
}

TEST(network_mng_records, address_order_puts_v4_first_and_compares_numbers_then_bytes_then_scope)
{
    addr_less_t less;
    struct case_t {
        const char* a;
        const char* b;
    } ordered[] = {
        {"10.0.0.2", "10.0.1.1"},       {"9.255.255.255", "10.0.0.0"}, {"255.255.255.255", "::"},
        {"2001:db8::1", "2001:db8::2"}, {"fe80::1%1", "fe80::1%2"},    {"fe80::1%9", "fe80::2%1"},
    };
    for (const auto& c : ordered) {
        EXPECT_TRUE(less(make_address(c.a), make_address(c.b))) << c.a << " < " << c.b;
        EXPECT_FALSE(less(make_address(c.b), make_address(c.a))) << c.b << " !< " << c.a;
    }
    // An address must not be less than itself, or the set and map built on this ordering would not
    // recognise duplicates.
    EXPECT_FALSE(less(make_address("10.0.0.2"), make_address("10.0.0.2")));

    network_mng_t::settings_t s;
    // Inserted in the reverse of the expected order, so the listing below shows the map's sorting.
    s.addr_attempts[make_address("2001:db8::1")] = {};
    s.addr_attempts[make_address("10.0.1.1")] = {};
    s.addr_attempts[make_address("10.0.0.2")] = {};
    std::vector<std::string> keys;
    for (const auto& [a, rec] : s.addr_attempts)
        keys.push_back(a.to_string());
    EXPECT_EQ(keys, (std::vector<std::string>{"10.0.0.2", "10.0.1.1", "2001:db8::1"}));
}

struct flush_fixture_t : ::testing::Test {
    flush_fixture_t()
    {
        network_mng_t::links_t links;
        // Captures the fixture, so the link may be called only while the fixture is alive.
        links.post_addr_hostnames = [this](std::vector<libsess::addr_hostnames_t>&& batch) {
            batches.push_back(std::move(batch));
        };
        mng.set_links(links);
    }
    static libsess::addr_hostnames_t result(const char* addr, const char* name)
    {
        libsess::addr_hostnames_t r(make_address(addr));
        r.hostnames.push_back(name);
        return r;
    }
    network_mng_t mng;
    // One inner vector for each call of the link, so the size counts hand-overs and not lookup
    // results.
    std::vector<std::vector<libsess::addr_hostnames_t>> batches;
};

TEST_F(flush_fixture_t, an_empty_queue_hands_nothing_on)
{
    mng.flush_addr_hostnames();
    // Also fails if the link were called with an empty batch, since that would add an element.
    EXPECT_TRUE(batches.empty());
}

TEST_F(flush_fixture_t, results_between_two_flushes_go_together_in_arrival_order_and_only_once)
{
    mng.on_lookup_result(result("192.0.2.3", "c.example"));
    mng.on_lookup_result(result("192.0.2.1", "a.example"));
    mng.on_lookup_result(result("2001:db8::2", "b.example"));

    mng.flush_addr_hostnames();
    // The first flush took everything, so this one must not add a second batch.
    mng.flush_addr_hostnames();

    // ASSERT and not EXPECT, because the lines below index into the batch.
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 3u);
    EXPECT_EQ(batches[0][0].hostnames[0], "c.example");
    EXPECT_EQ(batches[0][1].hostnames[0], "a.example");
    EXPECT_EQ(batches[0][2].addr, make_address("2001:db8::2"));
    EXPECT_TRUE(mng.addr_hostnames_queue.empty());
}

}  // namespace
}  // namespace zorvane::service::manager

namespace zorvane::service::manager {
namespace {

TEST_F(flush_fixture_t, timer_flushes_at_most_once_a_second_and_purges_once_a_minute_starting_at_once)
{
    libcore::clock::manual_clock_t clock;
    auto& s = mng.settings.value;
    // Uses up the allowed failures from a single address, so the map holds one record and begin()
    // below is that address with its block.
    for (int i = 0; i < network_mng_t::settings_t::max_failed_attempts; ++i)
        s.check_password("x", "nonce", make_address("192.0.2.1"), libcore::now_ms());
    const std::uint64_t block_end = s.addr_attempts.begin()->second.blocked_until_ms;

    mng.on_lookup_result(result("192.0.2.3", "c.example"));
    mng.on_timer();  // first step: both at once
    ASSERT_EQ(batches.size(), 1u);

    mng.on_lookup_result(result("192.0.2.4", "d.example"));
    // 999 ms after the first flush the result must still wait; the next step of 1 ms completes the
    // 1000.
    clock.step(999);
    mng.on_timer();
    EXPECT_EQ(batches.size(), 1u) << "not before a second has passed";
    clock.step(1);
    mng.on_timer();
    EXPECT_EQ(batches.size(), 2u);

    // Step to the block's last millisecond on a purge boundary, then one past it.
    while (libcore::now_ms() < block_end) {
        // Whole minutes first, then the remainder, so time lands exactly on block_end: with 130000
        // ms left the steps are 60000, 60000 and 10000. The template argument is spelled out
        // because the literal is an int.
        clock.step(std::min<std::uint64_t>(60000, block_end - libcore::now_ms()));
        mng.on_timer();
    }
    EXPECT_EQ(s.addr_attempts.size(), 1u) << "a block ending now is kept";
    // A full minute makes a purge due again wherever the previous one fell, and by then the block
    // is over.
    clock.step(60000);
    mng.on_timer();
    EXPECT_TRUE(s.addr_attempts.empty());
}

TEST_F(flush_fixture_t, timer_flushes_every_second_with_the_clock_set_back_an_hour)
{
    libcore::clock::manual_clock_t clock;
    // Sets the timer's starting point before the wall clock moves. The queue is empty, so no batch
    // is counted yet.
    mng.on_timer();
    // Only wall time goes back. A timer measuring its second by wall time would find the last
    // flush an hour ahead and hold results back.
    libcore::clock::set_wall(libcore::clock::wall_ms() - 3600000);
    for (std::size_t second = 1; second <= 5; ++second) {
        mng.on_lookup_result(result("192.0.2.5", "e.example"));
        clock.step(1000);
        mng.on_timer();
        // One batch for each step: a skipped flush would leave the count behind at once.
        EXPECT_EQ(batches.size(), second);
    }
}

}  // namespace
}  // namespace zorvane::service::manager
