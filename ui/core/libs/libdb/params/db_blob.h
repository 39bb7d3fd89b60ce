#pragma once
#include <libdb/params/param.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace zorvane::libdb::params {

// A vector that never held storage binds NULL; an emptied one binds an empty blob.
class db_blob_t : public param_t {
public:
    db_blob_t() = default;
    explicit db_blob_t(std::vector<std::uint8_t> v) : value(std::move(v)) {}

    void bind(set_visitor_t& visitor) override
    {
        visitor.set_blob(value.data(), static_cast<std::int32_t>(value.size()));
    }
    // A NULL or empty column leaves the content as it was.
    void fetch(get_visitor_t& visitor) override
    {
        std::int32_t length = 0;
        const void* data = visitor.get_blob(length, is_null);
        if (data != nullptr && length > 0) {
            value.resize(static_cast<std::size_t>(length));
            std::memcpy(value.data(), data, value.size());
        }
    }
    virtual void set_value(const std::vector<std::uint8_t>& v)
    {
        if (&v != &value) {
            value = v;
        }
    }
    virtual void move_value(std::vector<std::uint8_t>& v)
    {
        if (&v != &value) {
            value = std::move(v);
        }
    }
    virtual const std::vector<std::uint8_t>& get_value() const { return value; }

    std::vector<std::uint8_t> value;
};

}  // namespace zorvane::libdb::params
