/*
 * Builds local-time stamps from seconds since 1970, and reads the wall clock in milliseconds on a
 * 1601 base. The flags are tested twice, once for the default layout and once for the fields fed
 * to it, and the two tests must stay in step.
 */
#include <libcore/time_str.h>

#include <libcore/time/clock.h>

#include <boost/format.hpp>

#include <ctime>

namespace zorvane::libcore {

std::string time_to_str(const std::int64_t* t, unsigned flags, const char* format)
{
    const std::time_t when = static_cast<std::time_t>(t ? *t : clock::wall_seconds());
    std::tm tm{};
    if (!localtime_r(&when, &tm))
        return {};

    const char* def;
    if (flags & 1)
        def = "%d%02d%02d";
    else if (flags & 2)
        def = "%02d:%02d:%02d";
    else
        def = "%d%02d%02d %02d:%02d:%02d";

    try {
        boost::format f(format ? format : def);
        // Set only after parsing: a malformed format still throws from the constructor, while a
        // wrong number of placeholders no longer does.
        f.exceptions(boost::io::no_error_bits);
        if (flags & 1)
            f % (tm.tm_year + 1900) % (tm.tm_mon + 1) % tm.tm_mday;
        else if (flags & 2)
            f % tm.tm_hour % tm.tm_min % tm.tm_sec;
        else
            f % (tm.tm_year + 1900) % (tm.tm_mon + 1) % tm.tm_mday % tm.tm_hour % tm.tm_min % tm.tm_sec;
        return f.str();
    } catch (const std::exception&) {
        // A malformed caller format is reported as an empty stamp.
        return {};
    }
}

std::uint64_t now_ms() { return static_cast<std::uint64_t>(clock::wall_ms()) + ms_1601_to_1970; }

}  // namespace zorvane::libcore
