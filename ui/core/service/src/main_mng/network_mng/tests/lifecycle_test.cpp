// Start failures: no service configuration, no data folder for the identity.
#include "../../../../../libs/libsess/tests/log_capture.h"

#include <main_mng/network_mng/network_mng.h>

#include <libpkt/data/service_settings.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <stdlib.h>

namespace zorvane::service::manager {
namespace {

namespace fs = std::filesystem;

class lifecycle_fixture_t : public ::testing::Test {
protected:
    libsess::test::log_capture_t log;
    std::string root;
    void SetUp() override
    {
        char tmpl[] = "/tmp/network_mng_life_XXXXXX";
        root = ::mkdtemp(tmpl);
        ::setenv("ZORVANE_ROOT", root.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("ZORVANE_ROOT");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

TEST_F(lifecycle_fixture_t, without_a_service_configuration_start_fails_and_opens_nothing)
{
    network_mng_t mng;
    providers_t p;
    p.get_data_folder = [this] { return root + "/data/"; };
    p.get_service_config = [](libpkt::data::ctrl_service_config_t&) { return false; };
    mng.set_providers(p);
    std::vector<libpkt::data::ctrl_service_state_t> states;
    auto h = std::make_shared<network_mng_t::complete_handlers_t>();
    h->on_service_state = [&](const auto& s) { states.push_back(s); };
    EXPECT_FALSE(mng.start(h));
    EXPECT_TRUE(log.has("Unable to get network configuration"));
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(mng.srv_sessions.empty());
}

TEST_F(lifecycle_fixture_t, the_identity_is_made_once_and_kept)
{
    network_mng_t mng;
    providers_t p;
    p.get_data_folder = [this] { return root + "/data"; };
    p.get_service_config = [](libpkt::data::ctrl_service_config_t& c) {
        c.mutable_settings()->CopyFrom(libpkt::data::builtin_service_settings());
        // Ports nobody else holds: the listeners are not under test here.
        c.mutable_settings()->mutable_local_listener()->set_port(0);
        c.mutable_settings()->mutable_main_listener()->set_port(0);
        c.mutable_settings()->mutable_main_listener()->set_address("127.0.0.1");
        // The main listener opens only with remote access on.
        c.mutable_settings()->set_remote_access(libpkt::data::ctrl_service_settings_t::enabled_k);
        return true;
    };
    mng.set_providers(p);
    std::mutex lock;
    int started = 0;
    auto h = std::make_shared<network_mng_t::complete_handlers_t>();
    h->on_service_state = [&](const auto&) {
        std::lock_guard<std::mutex> g(lock);
        ++started;
    };
    // Both listeners up before each stop: a stop while they open is not under test.
    auto both_up = [&](int n) {
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard<std::mutex> g(lock);
                if (started >= n)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    ASSERT_TRUE(mng.start(h));
    EXPECT_TRUE(both_up(2));
    mng.cleanup();
    EXPECT_EQ(root + "/data/service.key", mng.key_path());
    EXPECT_EQ(fs::perms::owner_all, fs::status(root + "/data").permissions() & fs::perms::all);
    const auto written = fs::last_write_time(mng.cert_path());
    ASSERT_TRUE(fs::exists(published_cert_path()));

    network_mng_t again;
    again.set_providers(p);
    ASSERT_TRUE(again.start(h));
    EXPECT_TRUE(both_up(4));
    again.cleanup();
    EXPECT_EQ(written, fs::last_write_time(again.cert_path()));
    EXPECT_EQ(1u, log.count("Service key and certificate created"));
}

}  // namespace
}  // namespace zorvane::service::manager
