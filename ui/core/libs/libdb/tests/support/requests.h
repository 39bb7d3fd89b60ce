#pragma once
// Requests as the tests make them: a change or a query, with an optional response.
#include <libdb/request.h>

#include <memory>
#include <string>

namespace zorvane::libdb::testing {

inline std::shared_ptr<request_t> dml(const std::string& sql, std::shared_ptr<response_t> response = {})
{
    auto r = std::make_shared<request_t>(sql);
    r->response = std::move(response);
    return r;
}

inline std::shared_ptr<request_t> query(const std::string& sql, std::shared_ptr<response_t> response = {})
{
    auto r = dml(sql, std::move(response));
    r->is_query = true;
    return r;
}

}  // namespace zorvane::libdb::testing
