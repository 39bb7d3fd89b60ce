#include <libsess/parser/zvtp/console/console_caps.h>

#include <algorithm>
#include <array>

namespace zorvane::libsess::parser::zvtp::console {

namespace {

constexpr std::uint32_t mib_k = 1024u * 1024u;

// The bulk replies carry a whole store at sign-in (applications with their
// icons, a month of host names and alerts); updates and the rest are small.
// With every payload at most 16 MiB and every message at most half a million
// entries (an empty one is two bytes on the wire and some 64 in memory), one
// frame cannot make the program hold much more than 64 MiB, whatever it holds.
constexpr console_cap_t default_cap_k{0, 1 * mib_k, 4096};
constexpr std::array caps_k{
    console_cap_t{101, 16 * mib_k, 65536},  // applications
    console_cap_t{102, 16 * mib_k, 65536},
    console_cap_t{104, 16 * mib_k, 65536},
    console_cap_t{111, 16 * mib_k, 16384},   // traffic: the service cuts replies at 1000 rows
    console_cap_t{121, 16 * mib_k, 524288},  // host names of a month, with their addresses
    console_cap_t{122, 4 * mib_k, 65536},
    console_cap_t{131, 16 * mib_k, 65536},  // flows
    console_cap_t{132, 16 * mib_k, 65536},
    console_cap_t{141, 16 * mib_k, 262144},  // alerts of a month, with what is inside their payloads
    console_cap_t{142, 4 * mib_k, 65536},
    console_cap_t{144, 4 * mib_k, 65536},
    console_cap_t{151, 16 * mib_k, 4096},  // alert handlers with their settings and state
    console_cap_t{152, 16 * mib_k, 4096},
    console_cap_t{161, 4 * mib_k, 65536},  // traffic modifiers of a month
    console_cap_t{170, 4 * mib_k, 65536},
    console_cap_t{201, 16 * mib_k, 65536},  // firewall rules
    console_cap_t{202, 16 * mib_k, 65536},
    console_cap_t{204, 16 * mib_k, 65536},
    console_cap_t{222, 4 * mib_k, 65536},
    console_cap_t{231, 4 * mib_k, 65536},  // interfaces and neighbours
    console_cap_t{232, 4 * mib_k, 65536},
};

static_assert(std::is_sorted(caps_k.begin(), caps_k.end(),
                             [](const console_cap_t& a, const console_cap_t& b) { return a.type < b.type; }));

}  // namespace

const console_cap_t& console_cap(std::uint32_t type)
{
    const auto it = std::lower_bound(caps_k.begin(), caps_k.end(), type,
                                     [](const console_cap_t& c, std::uint32_t t) { return c.type < t; });
    return it != caps_k.end() && it->type == type ? *it : default_cap_k;
}

std::uint32_t console_frame_cap()
{
    std::uint32_t largest = default_cap_k.max_bytes;
    for (const auto& c : caps_k)
        largest = std::max(largest, c.max_bytes);
    // LZ4's bound on a block of that size, and room for the envelope's fields.
    return largest + largest / 255 + 16 + 64;
}

}  // namespace zorvane::libsess::parser::zvtp::console
