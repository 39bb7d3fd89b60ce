#include <libdb/request.h>

#include <utility>

namespace zorvane::libdb {

request_t::request_t(sql_text_t sql_text) : sql(std::move(sql_text)) {}

void request_t::set_query(sql_text_t text) { sql = std::move(text); }

void request_t::add_param(std::int32_t value) { params.add(value); }

void request_t::add_param(std::int64_t value) { params.add(value); }

void request_t::add_param(const std::string& value) { params.add_text(value); }

void request_t::add_param(const std::u16string& value) { params.add_wide(value); }

// A copy of an empty vector never holds storage, so it binds NULL.
void request_t::add_param(const std::vector<std::uint8_t>& value) { params.add_bytes(value.data(), value.size()); }

void request_t::add_param(std::string&& value) { params.add_text(value); }

void request_t::add_param(std::u16string&& value) { params.add_wide(value); }

// An empty vector binds NULL as its copy would, even one that still holds storage.
void request_t::add_param(std::vector<std::uint8_t>&& value) { params.add_bytes(value.data(), value.size()); }

void request_t::add_param() { params.add_null(); }

void request_t::reset()
{
    sql.clear();
    params.clear();
}

void request_t::bind(params::set_visitor_t& visitor) { params.bind(visitor); }

}  // namespace zorvane::libdb
