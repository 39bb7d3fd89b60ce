/*
 * Upper-cases UTF-16 text one code point at a time. A code point from 0x61 up is looked up first
 * in a table of mappings up to three units long, then in a table of runs that shift by a fixed
 * delta. Both lookups are binary searches, so the tables must stay sorted by code point.
 */
#include <libcore/text.h>
#include <libcore/utf16.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zorvane::libcore {
namespace {

// Covers every stride-th code point from first to last inclusive: with first 0x101, last 0x105,
// stride 2 and delta -1, 0x103 becomes 0x102 and 0x104 stays.
struct upper_run_t {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    std::uint8_t stride;
};

struct upper_full_t {
    char32_t code;
    std::uint8_t size;
    char16_t units[3];
};

#include "upper_case_table.inc"

static_assert(upper_full_width <= 3);

// The single code point `cp` maps to, or `cp` itself.
char32_t simple_upper(char32_t cp)
{
    const auto* end = std::end(upper_runs);
    const auto* run =
        std::upper_bound(std::begin(upper_runs), end, cp, [](char32_t c, const upper_run_t& r) { return c < r.first; });
    if (run == std::begin(upper_runs))
        return cp;
    // Only the last run starting at or before cp can hold it.
    --run;
    if (cp > run->last || (cp - run->first) % run->stride != 0)
        return cp;
    return static_cast<char32_t>(static_cast<std::int32_t>(cp) + run->delta);
}

void append_upper(std::u16string& out, char32_t cp)
{
    // Nothing below 'a' has an upper case, so the tables are skipped.
    if (cp < 0x61)
        return utf16::append(out, cp);
    const auto* full = std::lower_bound(std::begin(upper_full), std::end(upper_full), cp,
                                        [](const upper_full_t& f, char32_t c) { return f.code < c; });
    if (full != std::end(upper_full) && full->code == cp) {
        out.append(full->units, full->size);
        return;
    }
    utf16::append(out, simple_upper(cp));
}

}  // namespace

std::u16string to_upper(const std::u16string& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = utf16::next(text, i);
        if (utf16::is_surrogate(cp))
            out += static_cast<char16_t>(cp);  // an unpaired surrogate is kept as it stands
        else
            append_upper(out, cp);
    }
    return out;
}

}  // namespace zorvane::libcore
