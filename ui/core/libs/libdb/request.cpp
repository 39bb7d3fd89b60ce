#include <libdb/request.h>

#include <libdb/params/db_blob.h>
#include <libdb/params/db_int.h>
#include <libdb/params/db_int64.h>
#include <libdb/params/db_null.h>
#include <libdb/params/db_string.h>
#include <libdb/params/db_wstring.h>

#include <utility>

namespace zorvane::libdb {

request_t::request_t(std::string sql_text) : sql(std::move(sql_text)) {}

void request_t::set_query(const std::string& text)
{
    if (&text != &sql) {
        sql = text;
    }
}

void request_t::add_param(std::int32_t value) { params.push_back(std::make_shared<params::db_int_t>(value)); }

void request_t::add_param(std::int64_t value) { params.push_back(std::make_shared<params::db_int64_t>(value)); }

void request_t::add_param(const std::string& value)
{
    params.push_back(std::make_shared<params::db_string_t>(value));
}

void request_t::add_param(const std::u16string& value)
{
    params.push_back(std::make_shared<params::db_wstring_t>(value));
}

void request_t::add_param(const std::vector<std::uint8_t>& value)
{
    params.push_back(std::make_shared<params::db_blob_t>(value));
}

void request_t::add_param(std::string&& value)
{
    params.push_back(std::make_shared<params::db_string_t>(std::move(value)));
}

void request_t::add_param(std::u16string&& value)
{
    params.push_back(std::make_shared<params::db_wstring_t>(std::move(value)));
}

void request_t::add_param(std::vector<std::uint8_t>&& value)
{
    // An empty vector binds NULL as its copy would, even one that still holds storage.
    params.push_back(value.empty() ? std::make_shared<params::db_blob_t>()
                                   : std::make_shared<params::db_blob_t>(std::move(value)));
}

void request_t::add_param() { params.push_back(std::make_shared<params::db_null_t>()); }

void request_t::reset()
{
    sql.clear();
    params.clear();
}

void request_t::bind(params::set_visitor_t& visitor)
{
    for (const auto& p : params) {
        p->bind(visitor);
    }
}

}  // namespace zorvane::libdb
