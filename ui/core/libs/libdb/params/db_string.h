#pragma once
#include <libdb/params/param.h>

#include <string>
#include <utility>

namespace zorvane::libdb::params {

// Narrow text travels as a blob of its bytes, without conversion or terminator.
class db_string_t : public param_t {
public:
    db_string_t() = default;
    explicit db_string_t(std::string v) : value(std::move(v)) {}

    void bind(set_visitor_t& visitor) override
    {
        visitor.set_blob(value.data(), static_cast<std::int32_t>(value.size()));
    }
    // Appends what it reads to what it holds.
    void fetch(get_visitor_t& visitor) override
    {
        std::int32_t length = 0;
        const void* data = visitor.get_blob(length, is_null);
        if (data != nullptr && length > 0) {
            value.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
        }
    }
    virtual void set_value(const std::string& v)
    {
        if (&v != &value) {
            value = v;
        }
    }
    virtual void move_value(std::string& v)
    {
        if (&v != &value) {
            value = std::move(v);
        }
    }
    virtual const std::string& get_value() const { return value; }

    std::string value;
};

}  // namespace zorvane::libdb::params
