/*
 * Hashes raw bytes, zero-terminated text and UTF-16 text by folding one byte after another into a
 * 64-bit value. The caller gives the start value, so one result can be passed in again to go on
 * over further data.
 */
#include <tools/fnv1a.h>

namespace zorvane::service::tools {

namespace {

inline std::uint64_t step(std::uint64_t h, std::uint8_t b) { return (h ^ b) * fnv1a_prime64; }

}  // namespace

std::uint64_t fnv1a_hash64(const void* data, std::size_t size, std::uint64_t start)
{
    auto p = static_cast<const std::uint8_t*>(data);
    std::uint64_t h = start;
    for (std::size_t i = 0; i < size; ++i)
        h = step(h, p[i]);
    return h;
}

std::uint64_t fnv1a_hash64(const char* text, std::uint64_t start)
{
    std::uint64_t h = start;
    // Null text gives back the start value, just as empty text does.
    if (text == nullptr)
        return h;
    for (auto p = reinterpret_cast<const std::uint8_t*>(text); *p; ++p)
        h = step(h, *p);
    return h;
}

std::uint64_t fnv1a_hash64(const std::u16string& text, std::uint64_t start)
{
    std::uint64_t h = start;
    for (char16_t c : text) {
        h = step(h, std::uint8_t(c & 0xFF));
        h = step(h, std::uint8_t(c >> 8));
    }
    return h;
}

}  // namespace zorvane::service::tools
