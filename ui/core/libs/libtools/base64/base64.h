#pragma once
// Base64 text (standard alphabet, "=" padding, one single line) of byte data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::libtools::base64 {

// An empty input gives an empty result.
std::vector<std::uint8_t> encode(const std::uint8_t* data, std::size_t size);
std::string encode(const std::string& data);

// Text that is not one line of padded base64 (wrong length, a character outside
// the alphabet, a line break, "=" anywhere but at the end) decodes to an empty result.
std::vector<std::uint8_t> decode(const std::uint8_t* text, std::size_t size);
std::string decode(const std::string& text);

}  // namespace zorvane::libtools::base64
