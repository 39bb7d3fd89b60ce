#pragma once
// The display settings of a session as its leader's environment holds them.
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvane::libplatform::logins::lnx {

struct session_environ_t {
    std::string display;
    std::string xauthority;
    std::string runtime_dir;
    std::string wayland_display;
    std::string session_bus;  // DBUS_SESSION_BUS_ADDRESS
};

// `block` is the NUL-separated text of /proc/<pid>/environ; entries that are not
// NAME=value are passed over.
session_environ_t parse_session_environ(std::string_view block);
// Empty when the process is gone or cannot be read.
session_environ_t read_session_environ(std::uint32_t pid);

}  // namespace zorvane::libplatform::logins::lnx
