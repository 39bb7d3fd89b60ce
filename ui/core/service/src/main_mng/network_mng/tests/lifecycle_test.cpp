// Start failures: no service configuration, no data folder for the identity.
#include <libcore/testing/log_capture.h>

#include <main_mng/network_mng/network_mng.h>
#include "quiet_providers.h"

#include <libinet/server/ssl/fingerprint.h>
#include <libinet/server/ssl/service_cert.h>
#include <libpkt/data/service_settings.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <stdlib.h>

namespace zorvane::service::manager {
namespace {

namespace fs = std::filesystem;

// Drives network_mng_t::start inside a temporary root folder and judges it by its return value,
// the captured log and the files it leaves. Tests fill providers_t from quiet_providers, override
// the slots that matter and call set_providers before start. The refusal tests expect a false
// result and no session in the registry. The others let start succeed on port 0, poll for a
// bounded time until the listeners report, call cleanup, and only then inspect the key and
// certificate on disk. The parameterised suite shares the fixture but damages a valid pair before
// starting.
class lifecycle_fixture_t : public ::testing::Test {
protected:
    libcore::testing::log_capture_t log;
    std::string root;
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array and not a string literal.
        char tmpl[] = "/tmp/network_mng_life_XXXXXX";
        root = ::mkdtemp(tmpl);
        ::setenv("ZORVANE_ROOT", root.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("ZORVANE_ROOT");
        std::error_code ec;
        // With the error_code overload, a folder that cannot be removed is reported through ec
        // instead of throwing out of the teardown.
        fs::remove_all(root, ec);
    }
};

TEST_F(lifecycle_fixture_t, without_a_service_configuration_start_fails_and_opens_nothing)
{
    network_mng_t mng;
    providers_t p = test::quiet_providers();
    p.get_data_folder = [this] { return root + "/data/"; };
    p.get_service_config = [](libpkt::data::ctrl_service_config_t&) { return false; };
    mng.set_providers(p);
    std::vector<libpkt::data::ctrl_service_state_t> states;
    auto h = std::make_shared<network_mng_t::complete_handlers_t>();
    h->on_service_state = [&](const auto& s) { states.push_back(s); };
    EXPECT_FALSE(mng.start(h));
    EXPECT_TRUE(log.has("Unable to get network configuration"));
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(mng.registry.srv_sessions.empty());
}

TEST_F(lifecycle_fixture_t, an_empty_provider_slot_fails_the_start_and_names_the_slot)
{
    struct case_t {
        const char* slot;
        // Captureless lambdas convert to this plain function pointer; each one clears a single
        // slot of an otherwise complete set.
        void (*empty)(providers_t&);
    };
    const case_t cases[] = {
        {"get_service_config", [](providers_t& p) { p.get_service_config = nullptr; }},
        {"request_app_list", [](providers_t& p) { p.request_app_list = nullptr; }},
        {"select_traffic", [](providers_t& p) { p.select_traffic = nullptr; }},
        {"delete_modifiers", [](providers_t& p) { p.delete_modifiers = nullptr; }},
        {"post_network_info_request", [](providers_t& p) { p.post_network_info_request = nullptr; }},
        {"remove_client", [](providers_t& p) { p.remove_client = nullptr; }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.slot);
        network_mng_t mng;
        providers_t p = test::quiet_providers();
        bool asked = false;
        // The comma expression records the call and then returns false. It is installed before
        // c.empty runs, so the get_service_config case can still clear it.
        p.get_service_config = [&](libpkt::data::ctrl_service_config_t&) { return asked = true, false; };
        c.empty(p);
        EXPECT_STREQ(c.slot, p.empty_slot());
        mng.set_providers(p);
        EXPECT_FALSE(mng.start(std::make_shared<network_mng_t::complete_handlers_t>()));
        // The log capture spans the whole loop, so the slot name in the searched text is what ties
        // the line to this case and not to an earlier one.
        EXPECT_TRUE(log.has(std::string("Unable to start network manager: no provider for ") + c.slot));
        // Refused before anything is asked or opened.
        EXPECT_FALSE(asked);
        EXPECT_TRUE(mng.registry.srv_sessions.empty());
    }
    // Control check: an untouched set has no empty slot, so each refusal above comes from the one
    // slot that was cleared.
    EXPECT_EQ(nullptr, test::quiet_providers().empty_slot());
}

TEST_F(lifecycle_fixture_t, the_identity_is_made_once_and_kept)
{
    network_mng_t mng;
    providers_t p = test::quiet_providers();
    p.get_data_folder = [this] { return root + "/data"; };
    p.get_service_config = [](libpkt::data::ctrl_service_config_t& c) {
        // CopyFrom replaces the whole settings message, so the overrides below must come after it.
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
        // Waits at least five seconds in all, 1000 rounds of 5 ms, before giving up. The lock is
        // released before each sleep so that the state handler can raise the counter.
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
    // SetUp creates only the root, so the data folder comes from start. Masking with perms::all
    // leaves the nine rwx bits, and these must be exactly 0700.
    EXPECT_EQ(fs::perms::owner_all, fs::status(root + "/data").permissions() & fs::perms::all);
    const auto written = fs::last_write_time(mng.cert_path());
    ASSERT_TRUE(fs::exists(published_cert_path()));

    network_mng_t again;
    again.set_providers(p);
    ASSERT_TRUE(again.start(h));
    // Both managers share the handler and its counter: the first wait was for two reports, so this
    // one is for a total of four.
    EXPECT_TRUE(both_up(4));
    again.cleanup();
    // An unchanged write time shows that the second manager reused the certificate; the single
    // creation line across both runs confirms it.
    EXPECT_EQ(written, fs::last_write_time(again.cert_path()));
    EXPECT_EQ(1u, log.count("Service key and certificate created"));
}

// A key or certificate that no listener can use is set aside, with a line, and a new
// pair is made: the service is reachable again, under a new fingerprint.
struct damaged_identity_t {
    const char* name;
    // Called with the paths of a valid pair already on disk, before any manager starts.
    std::function<void(const std::string& key, const std::string& cert)> damage;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// place of the raw bytes of the struct.
void PrintTo(const damaged_identity_t& c, std::ostream* os) { *os << c.name; }

class damaged_identity_test : public lifecycle_fixture_t, public ::testing::WithParamInterface<damaged_identity_t> {};

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

TEST_P(damaged_identity_test, is_set_aside_and_a_new_pair_serves)
{
    const std::string data = root + "/data/";
    fs::create_directories(data);
    const std::string key = data + "service.key", cert = data + "service.crt";
    ASSERT_TRUE(libinet::server::ssl::create_service_cert(key, cert));
    // Taken before the damage, because some cases leave a certificate that can no longer be read.
    const std::string old_fp = libinet::server::ssl::fingerprint::of_file(cert);
    GetParam().damage(key, cert);

    network_mng_t mng;
    providers_t p = test::quiet_providers();
    p.get_data_folder = [this] { return root + "/data"; };
    p.get_service_config = [](libpkt::data::ctrl_service_config_t& c) {
        c.mutable_settings()->CopyFrom(libpkt::data::builtin_service_settings());
        c.mutable_settings()->mutable_local_listener()->set_port(0);
        return true;
    };
    mng.set_providers(p);
    auto h = std::make_shared<network_mng_t::complete_handlers_t>();
    h->on_service_state = [](const auto&) {};
    ASSERT_TRUE(mng.start(h));
    bool up = false;
    for (int i = 0; i < 1000 && !up; ++i) {
        up = log.has("Listener started");
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    mng.cleanup();
    EXPECT_TRUE(up) << "the local listener did not open";
    std::string reason;
    EXPECT_TRUE(libinet::server::ssl::check_service_cert(key, cert, reason)) << reason;
    EXPECT_NE(old_fp, libinet::server::ssl::fingerprint::of_file(cert));
    int set_aside = 0;
    for (const auto& e : fs::directory_iterator(data)) {
        const std::string name = e.path().filename().string();
        // rfind with position 0 matches only at the start of the name, and the boolean adds 0 or
        // 1. Folders are listed too, so the case with a folder in place of the key is counted. One
        // backup of the key is expected even when only the certificate was damaged.
        set_aside += name.rfind("service.key.", 0) == 0 && name.size() > 7 && name.ends_with(".backup");
    }
    EXPECT_EQ(set_aside, 1);
    EXPECT_EQ(1u, log.count("the service's key and certificate cannot be used"));
    EXPECT_EQ(0u, log.count("Failed to init ssl context"));
}

// The last argument turns each case name into part of the test name, so names must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, damaged_identity_test,
    ::testing::Values(
        damaged_identity_t{"key_of_garbage",
                           [](const std::string& k, const std::string&) { write_file(k, "garbage"); }},
        damaged_identity_t{"key_cut_short",
                           [](const std::string& k, const std::string&) {
                               std::ifstream in(k);
                               std::string text((std::istreambuf_iterator<char>(in)), {});
                               // Keeps the first half, rounded down: 1001 characters would leave
                               // 500. The text is already in memory, so truncating the same file
                               // loses nothing needed here.
                               write_file(k, text.substr(0, text.size() / 2));
                           }},
        damaged_identity_t{"empty_key", [](const std::string& k, const std::string&) { write_file(k, ""); }},
        damaged_identity_t{"folder_in_place_of_the_key",
                           [](const std::string& k, const std::string&) {
                               // The file has to go first, since create_directory fails when a
                               // regular file already holds the path.
                               fs::remove(k);
                               fs::create_directory(k);
                           }},
        damaged_identity_t{"certificate_of_garbage",
                           [](const std::string&, const std::string& c) { write_file(c, "-----BEGIN CERT"); }},
        damaged_identity_t{"certificate_of_another_key",
                           [](const std::string&, const std::string& c) {
                               const std::string other = c + ".other";
                               // Makes a second complete pair, then moves only its certificate
                               // into place, so key and certificate are each valid but do not
                               // belong together. The spare key stays behind as
                               // service.crt.other.key, which the backup count ignores because of
                               // its prefix.
                               ASSERT_TRUE(libinet::server::ssl::create_service_cert(other + ".key", other));
                               fs::rename(other, c);
                           }}),
    [](const ::testing::TestParamInfo<damaged_identity_t>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvane::service::manager
