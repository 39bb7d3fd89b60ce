#pragma once
#include <libdb/params/param.h>
#include <libdb/response.h>

#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libdb {

// One SQL statement with its positional parameters and an optional response.
class request_t {
public:
    explicit request_t(std::string sql_text = {});
    virtual ~request_t() = default;

    void set_query(const std::string& text);

    void add_param(std::int32_t value);
    void add_param(std::int64_t value);
    void add_param(const std::string& value);
    void add_param(const std::u16string& value);
    void add_param(const std::vector<std::uint8_t>& value);
    // A value the caller gives up is moved in instead of copied.
    void add_param(std::string&& value);
    void add_param(std::u16string&& value);
    void add_param(std::vector<std::uint8_t>&& value);
    // SQL NULL.
    void add_param();

    // Empties the text and the parameters; the response and is_query stay.
    virtual void reset();
    // Binds every parameter, front to back.
    virtual void bind(params::set_visitor_t& visitor);

    bool is_query = false;
    std::shared_ptr<response_t> response;
    std::string sql;
    // Filled at the back and read front to back. Held inline up to four, enough
    // for the rows of traffic, host names and modifiers: a deque cost every
    // request two allocations, one of 512 bytes, before its first parameter.
    boost::container::small_vector<std::shared_ptr<params::param_t>, 4> params;
};

}  // namespace zorvane::libdb
