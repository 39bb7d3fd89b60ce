#pragma once
#include <libcore/threads/thread_info.h>

namespace boost {
class thread;
}

namespace zorvane::libcore::threads {

class thread_mng_t;

// One managed thread; the thread runs the call operator on its own copy.
class thread_t {
public:
    thread_t(thread_mng_t* mng_, thread_info_t info_) : mng(mng_), info(info_) {}
    virtual ~thread_t() = default;

    // The run loop: start hook, cycles paced by the interval until the manager
    // stops, stop hook.
    void operator()();

    boost::thread* thread = nullptr;  // owned by the manager's thread group
    thread_mng_t* mng;
    thread_info_t info;
};

}  // namespace zorvane::libcore::threads
