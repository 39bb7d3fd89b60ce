#pragma once
// 64-bit FNV-1a, the service's hash for record and cache keys.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvane::service::tools {

inline constexpr std::uint64_t fnv1a_basis64 = 0xCBF29CE484222325ull;
inline constexpr std::uint64_t fnv1a_prime64 = 0x100000001B3ull;

std::uint64_t fnv1a_hash64(const void* data, std::size_t size, std::uint64_t start);
// The bytes before the terminator.
std::uint64_t fnv1a_hash64(const char* text, std::uint64_t start);
// Wide text is hashed as its UTF-16LE bytes (low byte first), whatever the host order.
std::uint64_t fnv1a_hash64(const std::u16string& text, std::uint64_t start);

}  // namespace zorvane::service::tools
