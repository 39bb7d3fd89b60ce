#pragma once
// Size and digests of a regular file, read once.
#include <cstdint>
#include <string>

namespace zorvane::service::manager {

struct file_digest_t {
    std::uint64_t size = 0;
    std::string sha256;  // 32 raw bytes
    std::string md5;     // lower-case hex, as the package database lists it
};

// False when the path is not a regular file that could be opened and read to its end
// (missing, vanished, unreadable, a folder, a pipe or a device).
bool read_file_digest(const std::string& path, file_digest_t& out);

}  // namespace zorvane::service::manager
