// The proxy settings monitor on the real backend while logind, on a private bus, takes
// its name and never answers: the engine's passes still return at once, the
// machine-wide check goes on, and the failed session list is logged once.
#include <main_mng/alerts_mng/handlers/proxy_mntr.h>
#include <main_mng/alerts_mng/tests/support/recording_storage.h>

#include <libcore/time/clock.h>

#include <libcore/testing/log_capture.h>
#include <libplatform/testing/private_bus.h>
#include <libpkt/proto/alerts/alerts.pb.h>

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace zorvane::service::manager::alerts::testing {
namespace {

using handlers::proxy_mntr_t;
namespace px = libplatform::proxy;

class proxy_bus : public libplatform::testing::private_bus_test_t {
protected:
    void TearDown() override
    {
        if (silent)
            sd_bus_flush_close_unref(silent);
        private_bus_test_t::TearDown();
    }
    // Owns logind's name and never reads what is sent to it.
    bool silent_logind()
    {
        return sd_bus_new(&silent) >= 0 && sd_bus_set_address(silent, address_.c_str()) >= 0 &&
               sd_bus_set_bus_client(silent, 1) >= 0 && sd_bus_start(silent) >= 0 &&
               sd_bus_request_name(silent, "org.freedesktop.login1", 0) >= 0;
    }
    sd_bus* silent = nullptr;
};

TEST_F(proxy_bus, a_logind_that_never_answers_leaves_the_alerts_thread_answering)
{
    ASSERT_TRUE(silent_logind());
    libcore::clock::manual_clock_t manual;
    libcore::testing::log_capture_t log;
    const std::string env_file = dir_ + "/environment";
    std::ofstream(env_file) << "http_proxy=http://m:3128\n";
    px::linux_options_t opt;
    opt.environment_file = env_file;  // logind: the system bus, here the private one
    opt.environment_dir = dir_ + "/environment.d";
    auto reader = std::make_shared<px::proxy_reader_t>(px::make_system_proxy_source(opt));
    engine_t e(
        std::make_shared<recording_storage_t>(),
        {[reader](const std::shared_ptr<handlers::base_core_t>& core) -> std::unique_ptr<handlers::base_handler_t> {
            return std::make_unique<proxy_mntr_t>(core, reader);
        }});
    e.run_up();
    // One run of the ALERTS thread a second, each timed on the real clock.
    auto pass = [&] {
        const auto start = std::chrono::steady_clock::now();
        e.pass();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
        manual.step(1000);
    };
    pass();
    // The session list gives up after its bus time-out; the machine's check went on meanwhile.
    ASSERT_TRUE(reader->wait_finished(1, 5000));
    pass();
    pass();
    ASSERT_TRUE(reader->wait_finished(2, 5000));
    pass();
    const auto got = payloads_of<libpkt::alerts::proxy_mntr_t>(*e.storage, 9);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].changes(), 1u);
    EXPECT_EQ(log.count("ListSessions failed, error 110"), 1u) << log.text();
}

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
