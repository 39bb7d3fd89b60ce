#include <libdb/request.h>

#include <utility>

namespace zorvane::libdb {

request_t::request_t(sql_text_t sql_text) : sql(std::move(sql_text)) {}

void request_t::set_query(sql_text_t text) { sql = std::move(text); }

void request_t::add_param(std::int32_t value) { params.emplace_back(value); }

void request_t::add_param(std::int64_t value) { params.emplace_back(value); }

void request_t::add_param(const std::string& value) { params.emplace_back(value); }

void request_t::add_param(const std::u16string& value) { params.emplace_back(value); }

void request_t::add_param(const std::vector<std::uint8_t>& value) { params.emplace_back(value); }

void request_t::add_param(std::string&& value) { params.emplace_back(std::move(value)); }

void request_t::add_param(std::u16string&& value) { params.emplace_back(std::move(value)); }

void request_t::add_param(std::vector<std::uint8_t>&& value)
{
    // An empty vector binds NULL as its copy would, even one that still holds storage.
    if (value.empty()) {
        params.emplace_back(std::vector<std::uint8_t>());
    } else {
        params.emplace_back(std::move(value));
    }
}

void request_t::add_param() { params.emplace_back(); }

void request_t::reset()
{
    sql.clear();
    params.clear();
}

void request_t::bind(params::set_visitor_t& visitor)
{
    for (const auto& p : params) {
        p.bind(visitor);
    }
}

}  // namespace zorvane::libdb
