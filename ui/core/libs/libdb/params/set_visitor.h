#pragma once
#include <cstdint>

namespace zorvane::libdb::params {

// Binds positional parameters of one statement; every call fills the next one.
class set_visitor_t {
public:
    virtual ~set_visitor_t() = default;
    virtual void set_int(std::int32_t value) = 0;
    virtual void set_int64(std::int64_t value) = 0;
    // NUL-terminated UTF-16 text.
    virtual void set_wstring(const char16_t* text) = 0;
    // A null address binds SQL NULL.
    virtual void set_blob(const void* data, std::int32_t length) = 0;
    virtual void set_null() = 0;
};

}  // namespace zorvane::libdb::params
