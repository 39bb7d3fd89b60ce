/*
 * Checks how a question about a service travels from a UTF-16 name through a query function to a
 * service status object and back as a running flag and an error flag. Most tests use a fake status
 * with states set by hand, which also records the names it was asked for. A query is either passed
 * in with the call or installed for the whole process. Tests that install one remove it again
 * before they end, because the installed query outlives a single test.
 */
#include <libtools/services/win_service.h>

#include <libplatform/services/fake/fake_service_status.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace svc = zorvane::libtools::services;
using fake_t = zorvane::libplatform::services::fake_service_status_t;

namespace {

// The function keeps a reference to the status and not a copy, so the status must outlive every
// service or installed query that uses it.
svc::status_query_t query_of(zorvane::libplatform::services::service_status_t& status)
{
    return [&status](const std::string& name, bool& error) { return status.is_running(name, error); };
}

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
    // A stopped service is a plain "no" without an error. An unreadable state, an unknown name and
    // an empty name all give "not running" together with an error.
    const case_t cases[] = {
        {u"EventLog", true, false},      {u"Spooler", false, false}, {u"Broken", false, true},
        {u"NoSuchService", false, true}, {u"", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        // Starts as the opposite of the expected value, so a call that forgets to set the flag
        // fails in both directions.
        bool error = !c.error;
        const svc::win_service_t service(c.name, query_of(status));
        EXPECT_EQ(service.name(), c.name);
        EXPECT_EQ(service.is_running(error), c.running);
        EXPECT_EQ(error, c.error);

        error = !c.error;
        EXPECT_EQ(svc::is_service_running(c.name, error, query_of(status)), c.running);
        EXPECT_EQ(error, c.error);
    }
}

TEST(win_service, wide_name_reaches_the_manager_as_utf8)
{
    fake_t status;
    // The letter is one UTF-16 unit, 0x00FC, but two bytes in UTF-8, so a conversion that merely
    // drops the high byte would ask for a different name.
    status.set("Dienst\xc3\xbc", fake_t::state_e::running_k);
    bool error = true;
    EXPECT_TRUE(svc::is_service_running(u"Dienst\u00fc", error, query_of(status)));
    EXPECT_FALSE(error);
    EXPECT_EQ(status.queries(), std::vector<std::string>{"Dienst\xc3\xbc"});
}

TEST(win_service, without_an_installed_query_the_answer_is_an_error)
{
    fake_t status;
    status.set("EventLog", fake_t::state_e::running_k);
    bool error = false;
    // Relies on no query being installed at this point, so a test that leaves one behind would
    // break this one.
    EXPECT_FALSE(svc::is_service_running(u"EventLog", error));
    EXPECT_TRUE(error);
    // Installed, it answers the questions asked without a query; removed, it answers none.
    svc::set_system_query(query_of(status));
    EXPECT_TRUE(svc::is_service_running(u"EventLog", error));
    EXPECT_FALSE(error);
    svc::set_system_query({});
    EXPECT_FALSE(svc::is_service_running(u"EventLog", error));
    EXPECT_TRUE(error);
    // Of the three questions only the middle one was asked while the query was installed, so the
    // fake has seen a single name.
    EXPECT_EQ(status.queries(), std::vector<std::string>{"EventLog"});
}

TEST(win_service, system_manager_knows_no_such_service)
{
    // Holds with or without a running service manager: the answer is an error either way.
    const std::shared_ptr<zorvane::libplatform::services::service_status_t> system =
        zorvane::libplatform::services::make_system_service_status();
    svc::set_system_query(query_of(*system));
    bool error = false;
    EXPECT_FALSE(svc::is_service_running(u"zorvane-no-such-unit-4f1c", error));
    EXPECT_TRUE(error);
    svc::set_system_query({});
}

}  // namespace
