/*
 * Each run() records its arguments and moves the front of the script queue into last_, which it
 * returns; with the queue empty, last_ simply stays. One mutex guards all three, so runs() hands
 * back a copy.
 */
#include <libplatform/process/fake/fake_runner.h>

namespace zorvane::libplatform::process {

run_result_t fake_runner_t::run(const start_options_t& options, std::uint64_t time_limit_ms)
{
    libcore::threads::lock_guard_t lk(lock_);
    runs_.push_back({options, time_limit_ms});
    if (!script_.empty()) {
        last_ = script_.front();
        script_.pop_front();
    }
    return last_;
}

void fake_runner_t::script(const run_result_t& result)
{
    libcore::threads::lock_guard_t lk(lock_);
    script_.push_back(result);
}

std::vector<fake_runner_t::run_t> fake_runner_t::runs() const
{
    libcore::threads::lock_guard_t lk(lock_);
    return runs_;
}

}  // namespace zorvane::libplatform::process
