/*
 * Runs error_t::text() over a table holding a step and an errno, either one alone, or neither, and
 * compares the whole string each time.
 */
#include <libplatform/error.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using zorvane::libplatform::error_t;

struct text_case_t {
    const char* name;
    error_t error;
    std::string text;
};

TEST(error_test, text_names_the_step_and_the_errno_it_has)
{
    // The message comes from strerror, as its wording depends on the C library and locale.
    const std::string enoent = std::string("2: ") + std::strerror(ENOENT);
    const text_case_t cases[] = {
        {"step and errno", {"socket", ENOENT}, "socket (" + enoent + ")"},
        {"step alone, not the system's", {"the answer was cut short", 0}, "the answer was cut short"},
        {"errno alone", error_t::of(ENOENT), enoent},
        {"nothing failed", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.text(), c.text) << c.name;
}

}  // namespace
