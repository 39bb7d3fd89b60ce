#pragma once
#include <cstdint>

namespace zorvane::libdb::params {

// Reads the columns of the current result row, one after the other.
// A NULL column sets `is_null` and yields 0, an empty text or a zero length.
class get_visitor_t {
public:
    virtual ~get_visitor_t() = default;
    virtual bool eof() = 0;
    virtual std::int32_t get_int(bool& is_null) = 0;
    virtual std::int64_t get_int64(bool& is_null) = 0;
    // NUL-terminated UTF-16 text, valid until the next row.
    virtual const char16_t* get_wstring(bool& is_null) = 0;
    virtual const void* get_blob(std::int32_t& length, bool& is_null) = 0;
};

}  // namespace zorvane::libdb::params
