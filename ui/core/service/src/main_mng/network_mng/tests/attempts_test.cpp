/*
 * Checks how check_password counts failures and what they lead to. A failure adds to a record for
 * the caller's address and to a count over all addresses: five in one record block that address
 * for block_ms, while too many overall start a growing wait that is_backing_off reports. A success
 * clears both. The fixture holds settings with a known password and a manual clock, so each
 * deadline can be tested to the millisecond. Old records go through purge_attempts or make room
 * when the table is full.
 */
#include <main_mng/network_mng/network_mng.h>

#include <libcore/testing/log_capture.h>
#include <libcore/time/clock.h>
#include <libcore/time_str.h>
#include <libtools/ssl/hmac.h>
#include <libtools/ssl/sign_in.h>

#include <gtest/gtest.h>

#include <string>

namespace zorvane::service::manager {
namespace {

using boost::asio::ip::make_address;
using settings_t = network_mng_t::settings_t;

const auto peer = make_address("192.0.2.10");

// Settings whose verifier is that of "right horse".
settings_t with_password()
{
    settings_t s;
    std::string digest, key;
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns settings.
    EXPECT_TRUE(libtools::ssl::hmac_generate("right horse", digest, key));
    s.config.mutable_password_hmac()->set_digest(digest);
    s.config.mutable_password_hmac()->set_key(key);
    return s;
}

struct attempts_fixture_t : ::testing::Test {
    attempts_fixture_t() : s(with_password()) {}
    std::uint64_t now() const { return libcore::now_ms(); }
    // The answer a client makes from `pw` to a challenge.
    bool attempt(const std::string& pw)
    {
        // The proof is built from the same salt, nonce and certificate hash that the settings
        // check it against, so only the password decides the outcome.
        const std::string nonce(libtools::ssl::sign_in_nonce_size, 'n');
        std::string proof;
        libtools::ssl::sign_in_answer(pw, s.invite_salt(), nonce, s.cert_sha256, proof);
        return s.check_password(proof, nonce, peer, now());
    }
    // Points into addr_attempts, so the result goes stale once that record is erased; call it
    // again after each step.
    const settings_t::addr_attempt_t* record() const
    {
        auto it = s.addr_attempts.find(peer);
        return it == s.addr_attempts.end() ? nullptr : &it->second;
    }

    libcore::clock::manual_clock_t clock;
    settings_t s;
};

TEST_F(attempts_fixture_t, the_right_password_passes_and_leaves_no_record)
{
    EXPECT_TRUE(attempt("right horse"));
    EXPECT_EQ(record(), nullptr);
}

TEST_F(attempts_fixture_t, refused_passwords_each_count_one_failure)
{
    // The explicit length 12 keeps the trailing zero byte after the 11 characters of the password;
    // without it the string would end at that byte and be the right password.
    struct case_t {
        const char* what;
        std::string password;
        void (*verifier)(libpkt::data::ctrl_service_config_t&);
    } cases[] = {
        {"wrong password", "wrong horse", [](libpkt::data::ctrl_service_config_t&) {}},
        {"right password with a byte more", std::string("right horse\0", 12),
         [](libpkt::data::ctrl_service_config_t&) {}},
        {"empty password", "", [](libpkt::data::ctrl_service_config_t&) {}},
        {"no verifier stored", "right horse", [](libpkt::data::ctrl_service_config_t& c) { c.clear_password_hmac(); }},
        {"verifier cleared", "right horse",
         [](libpkt::data::ctrl_service_config_t& c) { c.mutable_password_hmac()->Clear(); }},
        {"digest truncated", "right horse",
         [](libpkt::data::ctrl_service_config_t& c) { c.mutable_password_hmac()->mutable_digest()->resize(19); }},
    };
    for (const auto& c : cases) {
        // Fresh settings drop the previous case's record; otherwise the second case would count 2.
        s = with_password();
        c.verifier(s.config);
        EXPECT_FALSE(attempt(c.password)) << c.what;
        ASSERT_NE(record(), nullptr) << c.what;
        EXPECT_EQ(record()->failed_attempts, 1) << c.what;
        EXPECT_EQ(record()->blocked_until_ms, 0u) << c.what;
    }
}

TEST_F(attempts_fixture_t, the_fifth_failure_blocks_through_the_last_millisecond_and_the_purge_after_it_frees)
{
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(attempt("x"));
        EXPECT_FALSE(s.is_addr_blocked(peer, now())) << "after failure " << i + 1;
        clock.step(1000);
    }
    EXPECT_FALSE(attempt("x"));
    // The block runs from the fifth failure, not the first, which came 4000 ms earlier.
    const std::uint64_t end = now() + settings_t::block_ms;
    EXPECT_EQ(record()->blocked_until_ms, end);
    EXPECT_TRUE(s.is_addr_blocked(peer, now()));
    EXPECT_TRUE(s.is_addr_blocked(peer, end));
    EXPECT_FALSE(s.is_addr_blocked(peer, end + 1));
    EXPECT_FALSE(s.is_addr_blocked(make_address("192.0.2.11"), now())) << "only that address";

    s.purge_attempts(end);
    EXPECT_NE(record(), nullptr) << "a block ending this millisecond stays";
    s.purge_attempts(end + 1);
    EXPECT_EQ(record(), nullptr);
}

TEST_F(attempts_fixture_t, a_failure_after_the_block_ran_out_counts_from_one_again)
{
    for (int i = 0; i < 5; ++i)
        attempt("x");
    // No purge is called here, so check_password itself must start over from an expired block.
    // This failure counts 1, the next three make 4, and the fifth blocks.
    clock.step(settings_t::block_ms + 1);
    EXPECT_FALSE(attempt("x"));
    EXPECT_EQ(record()->failed_attempts, 1);
    EXPECT_EQ(record()->blocked_until_ms, 0u);
    for (int i = 0; i < 3; ++i)
        attempt("x");
    EXPECT_FALSE(s.is_addr_blocked(peer, now()));
    attempt("x");
    EXPECT_TRUE(s.is_addr_blocked(peer, now())) << "a fresh five block again";
}

TEST_F(attempts_fixture_t, a_success_forgets_earlier_failures)
{
    for (int i = 0; i < 4; ++i)
        attempt("x");
    EXPECT_TRUE(attempt("right horse"));
    for (int i = 0; i < 4; ++i)
        attempt("x");
    // Without the reset this would be the eighth failure, well past the limit of five.
    EXPECT_EQ(record()->failed_attempts, 4);
    EXPECT_FALSE(s.is_addr_blocked(peer, now()));
}

TEST_F(attempts_fixture_t, records_that_never_blocked_age_out)
{
    attempt("x");
    // A record exactly attempt_ttl_ms old is still kept; it goes one millisecond later.
    clock.step(settings_t::attempt_ttl_ms);
    s.purge_attempts(now());
    EXPECT_NE(record(), nullptr);
    clock.step(1);
    s.purge_attempts(now());
    EXPECT_EQ(record(), nullptr);
}

TEST_F(attempts_fixture_t, the_records_are_capped_and_blocked_addresses_are_kept_first)
{
    for (int i = 0; i < 5; ++i)
        attempt("x");  // peer blocked
    clock.step(1);
    for (std::uint32_t i = 0; s.addr_attempts.size() < settings_t::max_attempt_records; ++i) {
        s.check_password("x", "nonce", boost::asio::ip::address_v4(0x0A000000u + i), now());
        clock.step(1);
    }
    const auto oldest = boost::asio::ip::address_v4(0x0A000000u);
    // Makes sure the record is still there before the table overflows, so that its absence
    // afterwards is due to the new address.
    ASSERT_EQ(s.addr_attempts.count(oldest), 1u);

    s.check_password("x", "nonce", make_address("198.51.100.1"), now());

    EXPECT_EQ(s.addr_attempts.size(), settings_t::max_attempt_records);
    EXPECT_EQ(s.addr_attempts.count(oldest), 0u) << "the oldest unblocked record made room";
    EXPECT_EQ(s.addr_attempts.count(make_address("198.51.100.1")), 1u);
    EXPECT_TRUE(s.is_addr_blocked(peer, now()));
}

TEST_F(attempts_fixture_t, failures_count_per_address_per_127_8_and_per_ipv6_64)
{
    struct case_t {
        const char* what;
        const char* first;
        const char* second;
        bool one_record;
    } cases[] = {
        {"two loopback addresses", "127.1.2.3", "127.200.0.9", true},
        {"127.0.0.1 and another of 127/8", "127.0.0.1", "127.0.0.2", true},
        {"v4-mapped loopback", "::ffff:127.3.3.3", "127.4.4.4", true},
        {"one IPv6 /64", "2001:db8:1:2::1", "2001:db8:1:2:ffff::7", true},
        {"IPv6 loopback and its /64", "::1", "::2", true},
        {"two IPv6 /64s", "2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"two IPv4 addresses", "192.0.2.1", "192.0.2.2", false},
        {"v4-mapped remote", "::ffff:192.0.2.1", "192.0.2.1", true},
    };
    for (const auto& c : cases) {
        s = with_password();
        // Four failures from the first address and one from the second: a shared record reaches
        // five and blocks both, separate ones stay at 4 and 1 and block neither.
        for (int i = 0; i < 4; ++i)
            s.check_password("x", "nonce", make_address(c.first), now());
        s.check_password("x", "nonce", make_address(c.second), now());
        EXPECT_EQ(c.one_record, s.is_addr_blocked(make_address(c.second), now())) << c.what;
        EXPECT_EQ(c.one_record, s.is_addr_blocked(make_address(c.first), now())) << c.what;
    }
    libcore::testing::log_capture_t log;
    s = with_password();
    for (int i = 0; i < 5; ++i)
        s.check_password("x", "nonce", boost::asio::ip::address_v4(0x7F010000u + i), now());
    EXPECT_TRUE(log.has("IP address blocked (invalid password connecting attempts exceeded): 127.0.0.0/8"))
        << log.text();
}

TEST_F(attempts_fixture_t, past_ten_failures_over_all_addresses_each_one_doubles_a_wait_until_a_success)
{
    auto from = [](std::uint32_t i) { return boost::asio::ip::address_v4(0xC6336400u + i); };  // 198.51.100.i
    // Each failure comes from a new address, so no single record nears five and only the overall
    // count is at work.
    for (std::uint32_t i = 0; i < settings_t::global_free_failures; ++i) {
        s.check_password("x", "nonce", from(i), now());
        EXPECT_FALSE(s.is_backing_off()) << i;
    }
    std::uint32_t next = settings_t::global_free_failures;
    for (std::uint64_t wait : {1000u, 2000u, 4000u}) {
        s.check_password("x", "nonce", from(next++), now());
        EXPECT_TRUE(s.is_backing_off()) << wait;
        // Unlike an address block, the wait excludes its end: after 1000 ms it is already over.
        clock.step(wait - 1);
        EXPECT_TRUE(s.is_backing_off()) << wait;
        clock.step(1);
        EXPECT_FALSE(s.is_backing_off()) << wait;
    }
    // The wait stops doubling at its maximum.
    for (int i = 0; i < 30; ++i)
        s.check_password("x", "nonce", from(next++), now());
    // Uncapped doubling from 1000 ms would be far beyond this after 30 more failures. They all
    // fall in the same millisecond, so the wait is measured from now.
    clock.step(settings_t::global_backoff_max_ms - 1);
    EXPECT_TRUE(s.is_backing_off());
    clock.step(1);
    EXPECT_FALSE(s.is_backing_off());

    EXPECT_TRUE(attempt("right horse"));
    s.check_password("x", "nonce", from(next++), now());
    EXPECT_FALSE(s.is_backing_off()) << "a success starts the count again";

    // So does a quiet spell.
    for (std::uint32_t i = 0; i < settings_t::global_free_failures; ++i)
        s.check_password("x", "nonce", from(next++), now());
    // The failure after the success plus these ten make eleven, so one more would bring a wait of
    // 2000 ms if the quiet time didn't restart the count.
    clock.step(settings_t::global_quiet_ms + 1);
    s.check_password("x", "nonce", from(next++), now());
    EXPECT_FALSE(s.is_backing_off());
}

}  // namespace
}  // namespace zorvane::service::manager
