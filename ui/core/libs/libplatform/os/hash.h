#pragma once
// FNV-1a over the bytes of a key's fields, for the hash maps of connections.
#include <cstddef>
#include <cstdint>

namespace zorvane::libplatform::os {

class fnv1a_t {
public:
    fnv1a_t& mix(const void* data, std::size_t size)
    {
        const auto* b = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i)
            h_ = (h_ ^ b[i]) * 0x100000001B3ull;
        return *this;
    }
    std::size_t value() const { return static_cast<std::size_t>(h_); }

private:
    std::uint64_t h_ = 0xCBF29CE484222325ull;
};

}  // namespace zorvane::libplatform::os
