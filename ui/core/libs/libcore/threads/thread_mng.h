#pragma once
// Base of every component that runs named worker threads. Each thread calls
// thread_proc in a loop: every `interval` ms, twice that after a false result.
#include <libcore/threads/basic_thread_mng.h>
#include <libcore/threads/mutex.h>
#include <libcore/threads/thread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace boost {
class thread_group;
}

namespace zorvane::libcore::threads {

class thread_mng_t : public basic_thread_mng_t {
public:
    thread_mng_t();
    // Does not stop the threads: owners call cleanup before they are destroyed.
    ~thread_mng_t() override;
    thread_mng_t(const thread_mng_t&) = delete;
    thread_mng_t& operator=(const thread_mng_t&) = delete;

    // Creates the thread group and calls on_startup; nothing when already started.
    void startup();
    // on_cleanup, then stop and join every thread; nothing when not started.
    // Never called from one of the manager's own threads.
    void cleanup();
    // Starts one thread; false when the manager is not started. Throws
    // boost::thread_resource_error when the system cannot create the thread.
    bool add_thread(const char* name, const char* description, std::int32_t id);
    // Runs the next cycle of thread `id` (every thread when negative) now instead of
    // after its interval: for work posted to it from elsewhere. Any thread may call it.
    void wake(std::int32_t id = -1);

    // Logs "Thread STARTED: ..." at HINT and returns true.
    bool on_thread_started(thread_info_t& info) override;
    // Logs "Thread STOPPED: ..." at HINT.
    void on_thread_stopped(thread_info_t& info) override;
    // One cycle; false doubles the next wait.
    bool thread_proc(thread_info_t& info) override;
    virtual void on_startup();
    virtual void on_cleanup();

protected:
    friend class thread_t;

    std::atomic<bool> stopped{true};
    mutex_t threads_lock;
    std::vector<std::shared_ptr<thread_t>> threads GUARDED_BY(threads_lock);
    std::unique_ptr<boost::thread_group> group;
};

}  // namespace zorvane::libcore::threads
