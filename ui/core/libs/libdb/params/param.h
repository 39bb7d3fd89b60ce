#pragma once
#include <libdb/params/get_visitor.h>
#include <libdb/params/set_visitor.h>

namespace zorvane::libdb::params {

// One statement parameter or one result column.
class param_t {
public:
    virtual ~param_t() = default;
    virtual void bind(set_visitor_t& visitor) = 0;
    virtual void fetch(get_visitor_t& visitor) = 0;

    bool is_null = false;
};

}  // namespace zorvane::libdb::params
