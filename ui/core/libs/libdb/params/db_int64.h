/*
 * The 64-bit counterpart of db_int_t, with bind sending the number and fetch replacing it.
 */
#pragma once
#include <libdb/params/param.h>

#include <cstdint>

namespace zorvane::libdb::params {

class db_int64_t : public param_t {
public:
    db_int64_t() = default;
    explicit db_int64_t(std::int64_t v) : value(v) {}

    // is_null is not consulted here: a value fetched as NULL would be bound again as 0.
    void bind(set_visitor_t& visitor) override { visitor.set_int64(value); }
    void fetch(get_visitor_t& visitor) override { value = visitor.get_int64(is_null); }
    virtual void set_value(std::int64_t v) { value = v; }
    virtual std::int64_t get_value() const { return value; }

    std::int64_t value = 0;
};

}  // namespace zorvane::libdb::params
