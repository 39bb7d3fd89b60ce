/*
 * Answers whether a service runs by passing its name to the object's own query or, without one, to
 * a process-wide query kept under system_lock.
 */
#include <libtools/services/win_service.h>

#include <libcore/text.h>
#include <libcore/threads/mutex.h>

namespace zorvane::libtools::services {

namespace {

libcore::threads::mutex_t system_lock;
status_query_t system_query GUARDED_BY(system_lock);

}  // namespace

void set_system_query(status_query_t query)
{
    libcore::threads::lock_guard_t g(system_lock);
    system_query = std::move(query);
}

win_service_t::win_service_t(std::u16string name, status_query_t query)
    : name_(std::move(name)), query_(std::move(query))
{}

bool win_service_t::is_running(bool& error) const
{
    // Stays true when there is no query at all; a query has to clear it itself.
    error = true;
    const std::string name = libcore::wstr_to_str(name_);
    if (query_)
        return query_(name, error);
    status_query_t query;
    {
        // Copying lets the query run with the lock released, so it may take long or install
        // another query itself.
        libcore::threads::lock_guard_t g(system_lock);
        query = system_query;
    }
    return query ? query(name, error) : false;
}

bool is_service_running(const std::u16string& name, bool& error, const status_query_t& query)
{
    return win_service_t(name, query).is_running(error);
}

}  // namespace zorvane::libtools::services
