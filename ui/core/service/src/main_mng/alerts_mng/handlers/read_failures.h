#pragma once
// One line when a periodic read starts failing and one when it works again,
// instead of a line at every poll.
#include <libcore/log/log_mng.h>

#include <string>

namespace zorvane::service::manager::alerts::handlers {

class read_failures_t {
public:
    explicit read_failures_t(std::string what_) : what(std::move(what_)) {}

    void failed()
    {
        if (++count == 1)
            libcore::log::logger.log_msg(libcore::log::ERROR, "%s failed", what.c_str());
    }
    void succeeded()
    {
        if (count != 0)
            libcore::log::logger.log_msg(libcore::log::HINT, "%s works again after %u failed tries", what.c_str(),
                                         count);
        count = 0;
    }
    bool failing() const { return count != 0; }

private:
    std::string what;
    unsigned count = 0;
};

}  // namespace zorvane::service::manager::alerts::handlers
