/*
 * Checks the naming rule, the scripted fake and the real backend on the machine's own system bus.
 * Only the last test needs systemd and skips itself elsewhere; the one for unknown names holds
 * either way, since an unreachable manager and an unknown unit both count as errors.
 */
#include <libplatform/services/fake/fake_service_status.h>
#include <libplatform/services/linux/systemd_status.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace services = zorvane::libplatform::services;
using fake_t = services::fake_service_status_t;

namespace {

// systemd marks a system it booted with this folder.
bool systemd_runs()
{
    std::error_code ec;
    return std::filesystem::is_directory("/run/systemd/system", ec);
}

TEST(service_status, plain_names_mean_service_units)
{
    struct case_t {
        const char* name;
        const char* unit;
    };
    // "foo.bar" gets the suffix because ".bar" is no unit type, so a dot alone does not make a
    // full unit name.
    const case_t cases[] = {
        {"EventLog", "EventLog.service"},
        {"ssh.service", "ssh.service"},
        {"dbus.socket", "dbus.socket"},
        {"multi-user.target", "multi-user.target"},
        {"getty@tty1.service", "getty@tty1.service"},
        {"systemd-journald", "systemd-journald.service"},
        {"foo.bar", "foo.bar.service"},
        {".service", ".service.service"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(services::systemd_status_t::unit_name(c.name), c.unit) << c.name;
}

TEST(service_status, fake_answers_as_scripted_and_records)
{
    fake_t fake;
    fake.set("a", fake_t::state_e::running_k);
    fake.set("b", fake_t::state_e::stopped_k);
    bool error = true;
    EXPECT_TRUE(fake.is_running("a", error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(fake.is_running("b", error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(fake.is_running("c", error));
    EXPECT_TRUE(error);
    fake.remove("a");
    EXPECT_FALSE(fake.is_running("a", error));
    EXPECT_TRUE(error);
    // Queries are recorded in call order, including those for names never set or already removed.
    EXPECT_EQ(fake.queries(), (std::vector<std::string>{"a", "b", "c", "a"}));
}

TEST(service_status, unknown_and_invalid_names_are_errors)
{
    const auto status = services::make_system_service_status();
    // The explicit length 3 keeps the NUL inside the string; without it the name would be just
    // "x".
    const std::vector<std::string> names = {"zorvane-no-such-unit-4f1c", "", "a/b", std::string("x\0y", 3)};
    for (const auto& name : names) {
        bool error = false;
        EXPECT_FALSE(status->is_running(name, error)) << name;
        EXPECT_TRUE(error) << name;
    }
}

TEST(service_status, systemd_reports_running_and_stopped_units)
{
    if (!systemd_runs())
        GTEST_SKIP() << "systemd is not the service manager of this system (no /run/systemd/system)";
    const auto status = services::make_system_service_status();
    // Starts as the opposite of the expected value, so the call has to write it.
    bool error = true;
    EXPECT_TRUE(status->is_running("systemd-journald", error));
    EXPECT_FALSE(error);
    // Present on every systemd system and only active while halting.
    error = true;
    EXPECT_FALSE(status->is_running("systemd-halt.service", error));
    EXPECT_FALSE(error);
}

}  // namespace
