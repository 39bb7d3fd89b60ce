#pragma once
#include <libdb/params/get_visitor.h>

#include <cstdint>

namespace zorvane::libdb {

// Receives the result of one request, on the thread that runs the storage.
// A query gets on_begin, one on_row per row, on_end, then on_complete; a
// data-changing statement gets `changes`, then on_complete. A failed statement
// gets none of them.
class response_t {
public:
    virtual ~response_t() = default;
    virtual void on_begin() {}
    virtual void on_row(params::get_visitor_t& /*visitor*/) {}
    virtual void on_end() {}
    virtual void on_complete() = 0;

    std::int32_t changes = 0;
};

}  // namespace zorvane::libdb
