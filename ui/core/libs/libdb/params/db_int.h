/*
 * Carries one 32-bit integer into a statement or out of a result column.
 */
#pragma once
#include <libdb/params/param.h>

#include <cstdint>

namespace zorvane::libdb::params {

class db_int_t : public param_t {
public:
    db_int_t() = default;
    explicit db_int_t(std::int32_t v) : value(v) {}

    void bind(set_visitor_t& visitor) override { visitor.set_int(value); }
    // A NULL column reads as 0, so only is_null tells it from a stored 0.
    void fetch(get_visitor_t& visitor) override { value = visitor.get_int(is_null); }
    virtual void set_value(std::int32_t v) { value = v; }
    virtual std::int32_t get_value() const { return value; }

    std::int32_t value = 0;
};

}  // namespace zorvane::libdb::params
