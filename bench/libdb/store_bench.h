#pragma once
#include <cstdint>
#include <string>

// Stores `rows` traffic rows in one transaction into a fresh database at `path`
// and returns the elapsed monotonic microseconds; `cpu_us`, where given, gets
// the calling thread's CPU time over the same span.
std::uint64_t store_through_libdb(const std::string& path, int rows, std::uint64_t* cpu_us = nullptr);
std::uint64_t store_through_sqlite(const std::string& path, int rows, std::uint64_t* cpu_us = nullptr);
