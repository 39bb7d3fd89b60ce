// The bus handle against a private dbus-daemon: names with and without an owner, calls
// to a name whose owner never answers, and a daemon that answers nothing at all.
#include <libplatform/os/bus.h>

#include <libplatform/testing/bus_stand_in.h>
#include <libplatform/testing/private_bus.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>

namespace zorvane::libplatform::os {
namespace {

using clock_type = std::chrono::steady_clock;

constexpr const char* mute_name = "org.zorvane.Mute";

class bus_test : public testing::private_bus_test_t {
protected:
    void TearDown() override
    {
        if (mute_)
            sd_bus_close_unref(mute_);
        mute_ = nullptr;
        private_bus_test_t::TearDown();
    }

    // A connection that takes `mute_name` and then never reads its calls.
    void start_mute()
    {
        ASSERT_GE(sd_bus_new(&mute_), 0);
        ASSERT_GE(sd_bus_set_address(mute_, address_.c_str()), 0);
        ASSERT_GE(sd_bus_set_bus_client(mute_, 1), 0);
        ASSERT_GE(sd_bus_start(mute_), 0);
        ASSERT_GE(sd_bus_request_name(mute_, mute_name, 0), 0);
    }

    sd_bus* mute_ = nullptr;
};

TEST_F(bus_test, tells_whether_a_name_has_an_owner_on_the_system_and_a_user_bus)
{
    bus_t system, user;
    ASSERT_EQ(system.open_system(), 0);
    ASSERT_EQ(user.open_user(address_), 0);
    EXPECT_EQ(system.timeout_us(), bus_t::default_timeout_us);
    EXPECT_FALSE(system.has_owner("org.zorvane.Stand"));
    testing::bus_stand_in_t stand;
    ASSERT_TRUE(stand.start(address_, "org.zorvane.Stand", [](sd_bus*) { return true; }));
    EXPECT_TRUE(system.has_owner("org.zorvane.Stand"));
    EXPECT_TRUE(user.has_owner("org.zorvane.Stand"));
    stand.stop();
    EXPECT_FALSE(system.has_owner("org.zorvane.Stand"));

    bus_t moved = std::move(system);
    EXPECT_FALSE(system);
    EXPECT_TRUE(moved.has_owner("org.freedesktop.DBus"));
}

struct timeout_case_t {
    const char* name;
    std::uint64_t asked_us;     // 0: the handle's default
    std::uint64_t expected_us;  // what the call waits
};

class bus_timeout_test : public bus_test, public ::testing::WithParamInterface<timeout_case_t> {};

// The call's own error tells that it gave up, and when: after the handle's time-out,
// far short of the library's 25 s.
TEST_P(bus_timeout_test, a_call_to_an_owner_that_never_answers_fails_with_its_time_out)
{
    start_mute();
    bus_t bus;
    ASSERT_EQ(bus.open_system(GetParam().asked_us), 0);
    ASSERT_TRUE(bus.has_owner(mute_name));
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const auto start = clock_type::now();
    const int r = sd_bus_call_method(bus.get(), mute_name, "/", "org.zorvane.Mute", "Ping", &error, &reply, "");
    const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - start).count();
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    EXPECT_EQ(r, -ETIMEDOUT);
    EXPECT_GE(waited, std::int64_t(GetParam().expected_us) - 50'000);
    EXPECT_LT(waited, std::int64_t(GetParam().expected_us) + 3'000'000);
}

INSTANTIATE_TEST_SUITE_P(timeouts, bus_timeout_test,
                         ::testing::Values(timeout_case_t{"the_default_second", 0, bus_t::default_timeout_us},
                                           timeout_case_t{"a_caller_asking_less", 200'000, 200'000},
                                           timeout_case_t{"a_caller_asking_more", 2'500'000, 2'500'000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A daemon that accepts the connection and then answers nothing: without a bound of
// its own the connect would wait out sd-bus's authentication time (90 s).
TEST_F(bus_test, a_connect_to_a_bus_that_never_answers_fails_with_its_time_out)
{
    ASSERT_EQ(::kill(daemon_, SIGSTOP), 0);
    bus_t bus;
    const auto start = clock_type::now();
    const int r = bus.open_system(300'000);
    const auto waited = clock_type::now() - start;
    ASSERT_EQ(::kill(daemon_, SIGCONT), 0);
    EXPECT_EQ(r, -ETIMEDOUT);
    EXPECT_FALSE(bus);
    EXPECT_LT(waited, std::chrono::seconds(3));
    // Once the daemon answers again, so does a new connect.
    EXPECT_EQ(bus.open_system(), 0);
    EXPECT_TRUE(bus.has_owner("org.freedesktop.DBus"));
}

}  // namespace
}  // namespace zorvane::libplatform::os
