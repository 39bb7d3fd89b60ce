#pragma once
// Random bytes from OpenSSL's generator (which seeds itself from the system).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::libtools::ssl {

// False for a length of 0 or when the generator fails; the string and vector
// forms leave their output untouched on failure.
bool rand_bytes(std::uint8_t* buffer, std::size_t length);
bool rand_bytes(std::string& out, std::size_t length);
bool rand_bytes(std::vector<std::uint8_t>& out, std::size_t length);

}  // namespace zorvane::libtools::ssl
