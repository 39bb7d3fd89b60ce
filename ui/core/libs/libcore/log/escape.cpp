/*
 * Rewrites text so that it can stand inside one log line. Printable ASCII is copied byte by byte,
 * and a byte from 0x80 up is put to the UTF-8 check: a valid sequence is copied whole, anything
 * else is escaped as a single byte and the scan goes on at the very next one.
 */
#include <libcore/log/escape.h>

#include <cstdint>

namespace zorvane::libcore::log {
namespace {

// Length of the valid UTF-8 sequence at `i`, 0 when there is none (overlong forms,
// surrogates and values past U+10FFFF included).
std::size_t utf8_length(std::string_view s, std::size_t i)
{
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t c = b(i);
    std::size_t n = 0;
    std::uint32_t cp = 0, min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // `i` lies inside the text, so the subtraction cannot wrap; a sequence cut off by the end is
    // refused before its bytes are read.
    if (s.size() - i < n)
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // E0 80 AF decodes to 0x2F, below the 0x800 that three bytes must reach, so it is refused as
    // overlong.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    if (cp >= 0x80 && cp <= 0x9F)  // C1 controls
        return 0;
    return n;
}

}  // namespace

std::string escape_controls(std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<std::uint8_t>(s[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(s[i++]);
            continue;
        }
        if (c >= 0x80) {
            if (const std::size_t n = utf8_length(s, i)) {
                out.append(s.substr(i, n));
                i += n;
                continue;
            }
        }
        out += "\\x";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0x0F]);
        ++i;
    }
    return out;
}

}  // namespace zorvane::libcore::log
