#pragma once
// What a failed call of the platform layer tells its caller, the one form for every
// facility: the step that failed in a few words ("socket", "ListSessions",
// "inotify_add_watch /var/lib/x") and the errno behind it, 0 when the failure is not
// the system's (an answer cut short, a refused rule, a file in a wrong form).
#include <string>

namespace zorvane::libplatform {

struct error_t {
    std::string what;
    int code = 0;

    // Only the errno: where a caller wants nothing but the code.
    static error_t of(int code) { return {{}, code}; }

    // For a log line: "what (code: text)", "what" without a code, "code: text" without
    // a what.
    std::string text() const;
};

}  // namespace zorvane::libplatform
