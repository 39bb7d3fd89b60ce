/*
 * Runs posted jobs one after another on a thread of its own, which the first post starts and stop
 * or the destructor ends. `lock` guards the queue and the flags, but a job runs outside it, so
 * posting and counting go on during a long check. After stop, post refuses jobs until open is
 * called.
 */
#include <main_mng/app_mng/app_check_worker.h>

#include <libcore/log/log_mng.h>

#include <exception>

namespace zorvane::service::manager {

constexpr const char* run_fn = "zorvane::service::manager::app_check_worker_t::run";

app_check_worker_t::~app_check_worker_t() { stop(); }

bool app_check_worker_t::post(job_t job)
{
    std::lock_guard<std::mutex> g(lock);
    if (closed)
        return false;
    jobs.push_back(std::move(job));
    if (!thread.joinable()) {
        stopping = false;
        thread = std::thread([this] { run(); });
    }
    wake.notify_one();
    return true;
}

void app_check_worker_t::open()
{
    std::lock_guard<std::mutex> g(lock);
    closed = false;
}

void app_check_worker_t::stop()
{
    std::thread ending;
    {
        std::lock_guard<std::mutex> g(lock);
        closed = true;
        jobs.clear();
        if (!thread.joinable())
            return;
        stopping = true;
        jobs.clear();
        // The thread is moved out under the lock but joined outside it: run needs the lock to see
        // `stopping`, so a join under it would not end.
        ending = std::move(thread);
    }
    wake.notify_one();
    ending.join();
}

std::size_t app_check_worker_t::pending() const
{
    std::lock_guard<std::mutex> g(lock);
    return jobs.size() + (running_job ? 1 : 0);
}

void app_check_worker_t::run()
{
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
        wake.wait(g, [this] { return stopping || !jobs.empty(); });
        // Checked before the queue, so a stop wins over waiting jobs.
        if (stopping)
            break;
        job_t job = std::move(jobs.front());
        jobs.pop_front();
        running_job = true;
        g.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            libcore::log::logger.log_msg(libcore::log::ERROR, "%s: %s", run_fn, e.what());
        }
        job = nullptr;  // the completion and its session go before the next check
        g.lock();
        running_job = false;
    }
}

}  // namespace zorvane::service::manager
