#pragma once
// The application checks' own thread. A scan may take minutes: the helper pass
// (flows, new applications, resolution) and the session thread never wait for it.
// One check at a time, in the order they were posted.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zorvane::service::manager {

class app_check_worker_t {
public:
    using job_t = std::function<void()>;

    app_check_worker_t() = default;
    ~app_check_worker_t();
    app_check_worker_t(const app_check_worker_t&) = delete;
    app_check_worker_t& operator=(const app_check_worker_t&) = delete;

    // Queues a job; the thread starts with the first one. False, and the job is
    // dropped, once stopped.
    bool post(job_t job);
    // Drops the jobs still queued, waits for the one running and ends the thread;
    // later jobs are refused until it is opened again.
    void stop();
    void open();
    // Jobs queued or running.
    std::size_t pending() const;

private:
    void run();

    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<job_t> jobs;
    bool running_job = false;
    bool stopping = false;
    bool closed = false;
    std::thread thread;
};

}  // namespace zorvane::service::manager
