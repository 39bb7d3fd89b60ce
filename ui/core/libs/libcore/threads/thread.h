#pragma once
#include <libcore/threads/thread_info.h>

#include <atomic>
#include <memory>

namespace boost {
class thread;
}

namespace zorvane::libcore::threads {

class thread_mng_t;

// One managed thread; the thread runs the call operator on its own copy.
class thread_t {
public:
    thread_t(thread_mng_t* mng_, const thread_info_t& info_) : mng(mng_), info(info_) {}
    virtual ~thread_t() = default;

    // The run loop: start hook, cycles paced by the interval until the manager
    // stops, stop hook.
    void operator()();

    boost::thread* thread = nullptr;  // owned by the manager's thread group
    thread_mng_t* mng;
    thread_info_t info;
    // Set (through clock::abort) to end the wait between cycles early: by the manager's
    // stop and by wake(). Shared by the record and the running copy.
    std::shared_ptr<std::atomic<bool>> woken = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace zorvane::libcore::threads
