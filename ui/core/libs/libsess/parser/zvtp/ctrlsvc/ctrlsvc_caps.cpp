#include <libsess/parser/zvtp/ctrlsvc/ctrlsvc_caps.h>

#include <algorithm>
#include <array>

namespace zorvane::libsess::parser::zvtp::ctrlsvc {

namespace {

constexpr std::uint32_t mib_k = 1024u * 1024u;

// Requests are small; the change requests carry at most a store's worth of
// what the service sends in its bulk replies (applications, alerts of a month,
// firewall rules, each with a few entries inside), the rule changes room for
// tens of thousands of programs. An empty entry is two bytes on the wire and
// some 64 in memory: a frame cannot make the service hold much more than 16 MiB.
constexpr ctrlsvc_cap_t default_cap_k{0, 1 * mib_k, 4096};
constexpr std::array caps_k{
    ctrlsvc_cap_t{103, 16 * mib_k, 262144},  // application changes
    ctrlsvc_cap_t{143, 16 * mib_k, 262144},  // alert changes, a month of them
    ctrlsvc_cap_t{153, 4 * mib_k, 16384},    // alert handlers with their settings
    ctrlsvc_cap_t{163, 4 * mib_k, 65536},    // traffic modifiers
    ctrlsvc_cap_t{183, 4 * mib_k, 65536},    // service settings with their address list
    ctrlsvc_cap_t{193, 4 * mib_k, 65536},    // firewall settings
    ctrlsvc_cap_t{203, 16 * mib_k, 262144},  // firewall rule changes
};

static_assert(std::is_sorted(caps_k.begin(), caps_k.end(),
                             [](const ctrlsvc_cap_t& a, const ctrlsvc_cap_t& b) { return a.type < b.type; }));

}  // namespace

const ctrlsvc_cap_t& ctrlsvc_cap(std::uint32_t type)
{
    const auto it = std::lower_bound(caps_k.begin(), caps_k.end(), type,
                                     [](const ctrlsvc_cap_t& c, std::uint32_t t) { return c.type < t; });
    return it != caps_k.end() && it->type == type ? *it : default_cap_k;
}

std::uint32_t ctrlsvc_frame_cap()
{
    std::uint32_t largest = default_cap_k.max_bytes;
    for (const auto& c : caps_k)
        largest = std::max(largest, c.max_bytes);
    return largest + largest / 255 + 16 + 64;
}

}  // namespace zorvane::libsess::parser::zvtp::ctrlsvc
