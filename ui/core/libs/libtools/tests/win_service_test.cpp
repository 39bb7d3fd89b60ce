#include <libtools/services/win_service.h>

#include <libplatform/services/fake/fake_service_status.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace svc = zorvane::libtools::services;
using fake_t = zorvane::libplatform::services::fake_service_status_t;

namespace {

TEST(win_service, answers_from_the_service_status)
{
    fake_t status;
    status.set("EventLog", fake_t::state_e::running_k);
    status.set("Spooler", fake_t::state_e::stopped_k);
    status.set("Broken", fake_t::state_e::unreadable_k);
    struct case_t {
        const char16_t* name;
        bool running;
        bool error;
    };
    const case_t cases[] = {
        {u"EventLog", true, false},
        {u"Spooler", false, false},
        {u"Broken", false, true},
        {u"NoSuchService", false, true},
        {u"", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        bool error = !c.error;
        const svc::win_service_t service(c.name, &status);
        EXPECT_EQ(service.name(), c.name);
        EXPECT_EQ(service.is_running(error), c.running);
        EXPECT_EQ(error, c.error);

        error = !c.error;
        EXPECT_EQ(svc::is_service_running(c.name, error, &status), c.running);
        EXPECT_EQ(error, c.error);
    }
}

TEST(win_service, wide_name_reaches_the_manager_as_utf8)
{
    fake_t status;
    status.set("Dienst\xc3\xbc", fake_t::state_e::running_k);
    bool error = true;
    EXPECT_TRUE(svc::is_service_running(u"Dienst\u00fc", error, &status));
    EXPECT_FALSE(error);
    EXPECT_EQ(status.queries(), std::vector<std::string>{"Dienst\xc3\xbc"});
}

TEST(win_service, system_manager_knows_no_such_service)
{
    // Holds with or without a running service manager: the answer is an error either way.
    bool error = false;
    EXPECT_FALSE(svc::is_service_running(u"zorvane-no-such-unit-4f1c", error));
    EXPECT_TRUE(error);
}

}  // namespace
