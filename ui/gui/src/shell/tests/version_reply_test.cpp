// The new-version reply as the update endpoint sends it: outside data, so also run under
// the sanitizers.
#include <shell/version_checker.h>

#include <gtest/gtest.h>

namespace {

TEST(VersionReply, Parsing)
{
    // Accepted does not mean newer: a status that is missing, a bare number or no number at all is
    // accepted as 0. In the long row the first element has both major and minor, but an element
    // supplies one number only, so minor stays 0; 5 and {} are skipped.
    const struct {
        const char* json;
        bool accepted;
        std::uint32_t status, major, minor, build;
    } cases[] = {
        {R"({"status":"0"})", true, 0, 0, 0, 0},
        {R"({"status":2})", true, 0, 0, 0, 0},
        {R"({"other":"x"})", true, 0, 0, 0, 0},
        {R"({"status":null})", false, 0, 0, 0, 0},
        {R"({"status":"1","version":[{"major":"3","minor":"4"},{"build":"7"},5,{}]})", true, 1, 3, 0, 7},
        {R"({"status":"abc"})", true, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
        {"{}", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        VersionDetails d;
        EXPECT_EQ(parseVersionReply(c.json, &d), c.accepted) << c.json;
        if (!c.accepted)
            continue;
        EXPECT_EQ(d.status, c.status) << c.json;
        EXPECT_EQ(d.major, c.major) << c.json;
        EXPECT_EQ(d.minor, c.minor) << c.json;
        EXPECT_EQ(d.build, c.build) << c.json;
    }
}

TEST(VersionReply, HostileShapes)
{
    // Deep nesting, huge numbers and odd types are refused or read as 0, never trusted.
    const QByteArray deep = QByteArray(5000, '[') + QByteArray(5000, ']');
    // The first number overflows and reads as 0, so its version is not looked at. The explicit
    // length of 15 keeps the zero byte inside the last reply, where a plain C string would end.
    const QByteArray cases[] = {
        deep,
        R"({"status":"99999999999999999999","version":[{"major":"-1"}]})",
        R"({"status":"1","version":{"major":"1"}})",
        R"({"status":"1","url":123,"version":"x"})",
        QByteArray("{\"status\":\"1\"\0}", 15),
    };
    for (const QByteArray& c : cases) {
        VersionDetails d;
        // Refusing and accepting are both fine here; an accepted reply just must not carry a major
        // number or an address.
        if (parseVersionReply(c, &d)) {
            EXPECT_EQ(d.major, 0u);
            EXPECT_TRUE(d.url.isEmpty());
        }
    }
}

}  // namespace
