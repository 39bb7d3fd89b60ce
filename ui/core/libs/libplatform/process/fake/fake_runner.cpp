#include <libplatform/process/fake/fake_runner.h>

namespace zorvane::libplatform::process {

run_result_t fake_runner_t::run(const run_options_t& options)
{
    std::lock_guard<std::mutex> lk(lock_);
    runs_.push_back(options);
    if (!script_.empty()) {
        last_ = script_.front();
        script_.pop_front();
    }
    return last_;
}

void fake_runner_t::script(const run_result_t& result)
{
    std::lock_guard<std::mutex> lk(lock_);
    script_.push_back(result);
}

std::vector<run_options_t> fake_runner_t::runs() const
{
    std::lock_guard<std::mutex> lk(lock_);
    return runs_;
}

}  // namespace zorvane::libplatform::process
