/*
 * Hashes host names without regard to ASCII case and cuts a time range into six-hour windows, with
 * no state kept between calls.
 */
#include <libpkt/data/hostname.h>

namespace zorvane::libpkt::data {

std::uint64_t hostname_name_id(std::string_view name)
{
    if (name.empty())
        return 0;
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (char c : name) {
        // Unsigned, so that a byte above 0x7F does not sign-extend into the upper bits of the
        // hash.
        auto b = static_cast<unsigned char>(c);
        if (b >= 'a' && b <= 'z')
            b = static_cast<unsigned char>(b - 'a' + 'A');
        h ^= b;
        h *= 0x100000001B3ull;
    }
    return h;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> hostname_windows(std::uint32_t start, std::uint32_t stop)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    if (start >= stop)
        return out;
    if (stop - start <= hostname_period_k) {
        out.emplace_back(start, stop);
        return out;
    }
    const std::uint32_t n = (stop - start) / hostname_period_k;
    out.reserve(n + 1);
    for (std::uint32_t i = 0; i <= n; ++i) {
        const std::uint32_t high = stop - i * hostname_period_k;
        // For start 0 and stop 50000, n is 2 and the windows are [28400, 50000], [6800, 28400] and
        // [0, 6800]. Comparing high - start first keeps low from wrapping below zero.
        const std::uint32_t low = high - start > hostname_period_k ? high - hostname_period_k : start;
        out.emplace_back(low, high);
    }
    return out;
}

}  // namespace zorvane::libpkt::data
