/*
 * Joins a failed step and its errno into one line, such as "socket (13: Permission denied)".
 */
#include <libplatform/error.h>

#include <cstring>

namespace zorvane::libplatform {

std::string error_t::text() const
{
    if (code == 0)
        return what;
    std::string coded = std::to_string(code) + ": " + std::strerror(code);
    return what.empty() ? coded : what + " (" + coded + ")";
}

}  // namespace zorvane::libplatform
