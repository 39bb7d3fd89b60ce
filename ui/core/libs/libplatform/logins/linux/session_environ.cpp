/*
 * Reads at most 1 MiB of a process's environment from /proc and picks five variables out of its
 * NUL-separated entries. A variable that is not there leaves its field empty.
 */
#include <libplatform/logins/linux/session_environ.h>

#include <cstdint>
#include <fstream>
#include <iterator>

namespace zorvane::libplatform::logins::lnx {
namespace {

// Bounds a misbehaving process's environment; real ones are a few KiB.
constexpr std::size_t max_environ_bytes = 1 << 20;

}  // namespace

session_environ_t parse_session_environ(std::string_view block)
{
    session_environ_t env;
    while (!block.empty()) {
        const std::size_t end = block.find('\0');
        // With no NUL left, end is npos and the entry is the whole rest, so an unterminated last
        // entry is still read.
        const std::string_view entry = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0)
            continue;
        const std::string_view name = entry.substr(0, eq);
        // Split at the first '=' only: "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/bus" gives
        // "unix:path=/run/bus". When a name comes twice, the later value stays.
        const std::string_view value = entry.substr(eq + 1);
        if (name == "DISPLAY")
            env.display = value;
        else if (name == "XAUTHORITY")
            env.xauthority = value;
        else if (name == "XDG_RUNTIME_DIR")
            env.runtime_dir = value;
        else if (name == "WAYLAND_DISPLAY")
            env.wayland_display = value;
        else if (name == "DBUS_SESSION_BUS_ADDRESS")
            env.session_bus = value;
    }
    return env;
}

session_environ_t read_session_environ(std::uint32_t pid)
{
    if (pid == 0)
        return {};
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!in)
        return {};
    std::string block;
    char buffer[4096];
    while (block.size() < max_environ_bytes) {
        in.read(buffer, sizeof buffer);
        // A short last read marks the stream as failed but still has bytes, so the count decides,
        // not the stream's state.
        if (in.gcount() <= 0)
            break;
        block.append(buffer, std::size_t(in.gcount()));
    }
    if (block.size() > max_environ_bytes)
        block.resize(max_environ_bytes);
    return parse_session_environ(block);
}

}  // namespace zorvane::libplatform::logins::lnx
