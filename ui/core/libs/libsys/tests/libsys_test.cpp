/*
 * Drives start and stop against a fake registration placed in the process-wide manager, in one
 * sequence: stop before start, failed start, repeated start, repeated stop.
 */
#include <libsys/libsys.h>
#include <libsys/manager/session_mng.h>

#include <libplatform/device/fake/fake_device.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

namespace dev = zorvane::libplatform::device;
namespace sys = zorvane::libsys;

TEST(libsys, start_and_stop_once_each)
{
    auto reg = std::make_unique<dev::fake_registration_t>();
    // The manager singleton owns the fake after the move, so this raw pointer stays usable for
    // reading the call counters.
    auto* fake = reg.get();
    auto& mng = sys::manager::session_mng_t::instance();
    mng.use_registration(std::move(reg));

    sys::stop();  // never started: nothing happens
    EXPECT_EQ(fake->stop_calls(), 0);
    EXPECT_EQ(mng.close(), -1);

    fake->set_start_error(EPERM);
    std::uint32_t error = 0;
    EXPECT_FALSE(sys::start(error));
    EXPECT_EQ(error, std::uint32_t(EPERM));
    EXPECT_FALSE(fake->active());
    sys::stop();
    EXPECT_EQ(fake->stop_calls(), 0) << "a failed start leaves nothing to stop";

    fake->set_start_error(0);
    error = 0;
    EXPECT_TRUE(sys::start(error));
    EXPECT_TRUE(sys::start(error));
    // The two calls are the failed start above and the first success; the repeated start returns
    // on the flag.
    EXPECT_EQ(fake->start_calls(), 2) << "the second start after a success sets up nothing";
    EXPECT_TRUE(fake->active());

    sys::stop();
    sys::stop();
    EXPECT_EQ(fake->stop_calls(), 1);
    EXPECT_FALSE(fake->active());
}

}  // namespace
