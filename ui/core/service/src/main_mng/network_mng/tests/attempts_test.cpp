#include <main_mng/network_mng/network_mng.h>

#include <libcore/time/clock.h>
#include <libcore/time_str.h>
#include <libtools/ssl/hmac.h>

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
    EXPECT_TRUE(libtools::ssl::hmac_generate("right horse", digest, key));
    s.config.mutable_password_hmac()->set_digest(digest);
    s.config.mutable_password_hmac()->set_key(key);
    return s;
}

struct attempts_fixture_t : ::testing::Test {
    attempts_fixture_t() : s(with_password()) {}
    std::uint64_t now() const { return libcore::now_ms(); }
    bool attempt(const std::string& pw) { return s.check_password(pw, peer, now()); }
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
    struct case_t {
        const char* what;
        std::string password;
        void (*verifier)(libpkt::data::ctrl_service_config_t&);
    } cases[] = {
        {"wrong password", "wrong horse", [](libpkt::data::ctrl_service_config_t&) {}},
        {"right password with a byte more", std::string("right horse\0", 12), [](libpkt::data::ctrl_service_config_t&) {}},
        {"empty password", "", [](libpkt::data::ctrl_service_config_t&) {}},
        {"no verifier stored", "right horse", [](libpkt::data::ctrl_service_config_t& c) { c.clear_password_hmac(); }},
        {"verifier cleared", "right horse",
         [](libpkt::data::ctrl_service_config_t& c) { c.mutable_password_hmac()->Clear(); }},
        {"digest truncated", "right horse",
         [](libpkt::data::ctrl_service_config_t& c) {
             c.mutable_password_hmac()->mutable_digest()->resize(19);
         }},
    };
    for (const auto& c : cases) {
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
    EXPECT_EQ(record()->failed_attempts, 4);
    EXPECT_FALSE(s.is_addr_blocked(peer, now()));
}

TEST_F(attempts_fixture_t, records_that_never_blocked_age_out)
{
    attempt("x");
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
        s.check_password("x", boost::asio::ip::address_v4(0x0A000000u + i), now());
        clock.step(1);
    }
    const auto oldest = boost::asio::ip::address_v4(0x0A000000u);
    ASSERT_EQ(s.addr_attempts.count(oldest), 1u);

    s.check_password("x", make_address("198.51.100.1"), now());

    EXPECT_EQ(s.addr_attempts.size(), settings_t::max_attempt_records);
    EXPECT_EQ(s.addr_attempts.count(oldest), 0u) << "the oldest unblocked record made room";
    EXPECT_EQ(s.addr_attempts.count(make_address("198.51.100.1")), 1u);
    EXPECT_TRUE(s.is_addr_blocked(peer, now()));
}

}  // namespace
}  // namespace zorvane::service::manager
