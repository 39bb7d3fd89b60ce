// The display settings read from a session leader's environment block.
#include <libplatform/logins/linux/session_environ.h>

#include <gtest/gtest.h>

#include <string>

namespace logins = zorvane::libplatform::logins;

namespace {

using namespace std::string_literals;

// Runs each block through parse_session_environ and compares all five fields, so a case also fails
// when a setting it does not mention is filled in. The entry XAUTHORITY=/a=b must give /a=b: the
// name ends at the first '=' and later ones belong to the value.
TEST(session_environ, picks_the_display_settings_from_an_environment_block)
{
    struct case_t {
        const char* name;
        // Written with the s suffix so the NULs between entries are kept; a plain literal would
        // end at the first one.
        std::string block;
        logins::lnx::session_environ_t expected;
    };
    const case_t cases[] = {
        {"all three",
         "PATH=/bin\0DISPLAY=:0\0XAUTHORITY=/run/user/1000/gdm/Xauthority\0XDG_RUNTIME_DIR=/run/user/1000\0"s,
         {":0", "/run/user/1000/gdm/Xauthority", "/run/user/1000", "", ""}},
        {"none of them", "HOME=/home/a\0LANG=C\0"s, {}},
        {"no final terminator", "DISPLAY=:1"s, {":1", "", "", "", ""}},
        {"entries without a name or '=' are passed over",
         "=x\0DISPLAY\0XAUTHORITY=/a=b\0\0\0"s,
         {"", "/a=b", "", "", ""}},
        {"names match whole", "DISPLAYX=:9\0XDISPLAY=:8\0display=:7\0"s, {}},
        {"the last of a repeated name holds", "DISPLAY=:1\0DISPLAY=:2\0"s, {":2", "", "", "", ""}},
        {"empty block", ""s, {}},
        {"a Wayland session",
         "WAYLAND_DISPLAY=wayland-0\0DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus\0"s,
         {"", "", "", "wayland-0", "unix:path=/run/user/1000/bus"}},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, as all of them share the same five checks.
        SCOPED_TRACE(c.name);
        const auto got = logins::lnx::parse_session_environ(c.block);
        EXPECT_EQ(got.display, c.expected.display);
        EXPECT_EQ(got.xauthority, c.expected.xauthority);
        EXPECT_EQ(got.runtime_dir, c.expected.runtime_dir);
        EXPECT_EQ(got.wayland_display, c.expected.wayland_display);
        EXPECT_EQ(got.session_bus, c.expected.session_bus);
    }
}

}  // namespace
