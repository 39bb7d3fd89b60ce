#pragma once
// Log lines carry text that peers and users chose (file names, host names). A control
// character in it could end the line and forge the next one, or drive the terminal that
// shows the log: every such byte is written as \xNN instead.
#include <string>
#include <string_view>

namespace zorvane::libcore::log {

// C0 controls, DEL, C1 controls (as UTF-8) and bytes that are no part of a valid UTF-8
// sequence become \xNN, one per byte; everything else stands as it is.
std::string escape_controls(std::string_view text);

}  // namespace zorvane::libcore::log
