#pragma once
// Reading and writing a whole file.
#include <ios>
#include <string>

namespace zorvane::libcore {

// Replaces `out` with the file's bytes. False (and `out` untouched) when the
// file cannot be opened or read.
bool read_file(const std::string& path, std::string& out, std::ios::openmode mode = std::ios::in | std::ios::binary);

// Writes `data` with the given open mode. False when the file cannot be opened,
// written or closed.
bool write_file(const std::string& path, const std::string& data,
                std::ios::openmode mode = std::ios::out | std::ios::trunc | std::ios::binary);

}  // namespace zorvane::libcore
