#pragma once
// Encoded data together with the length of its plain form. On the wire it is the
// protocol's two-field record (1: size, uint32; 2: data, bytes), so the bytes made
// here parse as that message and back; libtools sits below the message library
// and carries its own small codec for it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvane::libtools::ssl {

struct sized_buffer_t {
    std::uint32_t size = 0;
    std::string data;

    // Both fields are always written, size first.
    std::string serialize() const;
    // Reads the record as a protocol-buffers parser does: fields in any order, the
    // last occurrence wins, unknown fields skipped. False for truncated or malformed
    // input; the record is then left unchanged.
    bool parse(const std::uint8_t* bytes, std::size_t length);
    bool parse(const std::string& bytes);

    bool operator==(const sized_buffer_t&) const = default;
};

}  // namespace zorvane::libtools::ssl
