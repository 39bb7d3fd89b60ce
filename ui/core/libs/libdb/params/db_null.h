#pragma once
#include <libdb/params/param.h>

namespace zorvane::libdb::params {

// Binds NULL; fetching reads nothing, so the reader's column stays where it is.
class db_null_t : public param_t {
public:
    void bind(set_visitor_t& visitor) override { visitor.set_null(); }
    void fetch(get_visitor_t&) override {}
};

}  // namespace zorvane::libdb::params
