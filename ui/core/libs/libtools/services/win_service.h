#pragma once
// Is a given system service running? libtools has no service manager of its own: the
// answer comes from a query the caller gives, or from the one its program installed.
#include <functional>
#include <string>

namespace zorvane::libtools::services {

// Reads the state of the service named `name` (UTF-8): true when it runs; `error` false
// when the state was read (whatever it is), true when it could not be.
using status_query_t = std::function<bool(const std::string& name, bool& error)>;

// The query of questions asked without one: the program that has the platform layer
// installs the system's service manager here. Until then such a question is an error.
void set_system_query(status_query_t query);

class win_service_t {
public:
    // `query` answers the question; without one, the installed system query.
    explicit win_service_t(std::u16string name, status_query_t query = {});
    virtual ~win_service_t() = default;

    const std::u16string& name() const { return name_; }

    // True when the service's state was read and it runs. error is false when the
    // state was read (whatever it is), true when it could not be read, including
    // for a name no installed service has (a name with unpaired surrogates names none).
    bool is_running(bool& error) const;

private:
    std::u16string name_;
    status_query_t query_;
};

bool is_service_running(const std::u16string& name, bool& error, const status_query_t& query = {});

}  // namespace zorvane::libtools::services
