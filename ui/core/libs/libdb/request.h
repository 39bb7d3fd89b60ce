#pragma once
#include <libdb/params/set_visitor.h>
#include <libdb/params/values.h>
#include <libdb/response.h>
#include <libdb/sql_text.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libdb {

// One SQL statement with its positional parameters and an optional response.
class request_t {
public:
    explicit request_t(sql_text_t sql_text = {});
    virtual ~request_t() = default;

    void set_query(sql_text_t text);

    void add_param(std::int32_t value);
    void add_param(std::int64_t value);
    void add_param(const std::string& value);
    void add_param(const std::u16string& value);
    void add_param(const std::vector<std::uint8_t>& value);
    // Taken as the copying forms are: the bytes go into the request's own run,
    // so a row stays one block.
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
    // Read as a const std::string; requests of one shape share it.
    sql_text_t sql;
    // Filled at the back and read front to back; held inside the request up to
    // a row's usual size (values_t).
    params::values_t params;
};

}  // namespace zorvane::libdb
