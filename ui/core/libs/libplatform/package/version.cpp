/*
 * Cuts a Debian version down to its upstream part, then reads dot-separated numbers from the front
 * until four are read or something else comes.
 */
#include <libplatform/package/version.h>

namespace zorvane::libplatform::package {

bool pack_version(const std::string& debian_version, packed_version_t& out)
{
    std::string upstream = debian_version;
    const auto colon = upstream.find(':');
    if (colon != std::string::npos)
        upstream.erase(0, colon + 1);
    const auto dash = upstream.rfind('-');
    if (dash != std::string::npos)
        upstream.erase(dash);

    packed_version_t parts{0, 0, 0, 0};
    std::size_t count = 0;
    std::size_t pos = 0;
    while (count < parts.size() && pos < upstream.size()) {
        const char c = upstream[pos];
        if (c < '0' || c > '9')
            break;
        std::uint32_t value = 0;
        while (pos < upstream.size() && upstream[pos] >= '0' && upstream[pos] <= '9') {
            value = value * 10 + static_cast<std::uint32_t>(upstream[pos] - '0');
            // Checked after each digit, so value cannot pass 655359 and a digit run of any length
            // does not overflow.
            if (value > 0xFFFF)
                return false;
            ++pos;
        }
        parts[count++] = value;
        if (pos >= upstream.size() || upstream[pos] != '.')
            break;
        ++pos;
    }
    if (count == 0)
        return false;
    // Written only on success; a refused version leaves the caller's array as it was.
    out = parts;
    return true;
}

}  // namespace zorvane::libplatform::package
