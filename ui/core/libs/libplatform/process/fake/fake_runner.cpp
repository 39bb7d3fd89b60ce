#include <libplatform/process/fake/fake_runner.h>

namespace zorvane::libplatform::process {

run_result_t fake_runner_t::run(const run_options_t& options)
{
    std::lock_guard<std::mutex> lk(_lock);
    _runs.push_back(options);
    if (!_script.empty()) {
        _last = _script.front();
        _script.pop_front();
    }
    return _last;
}

void fake_runner_t::script(const run_result_t& result)
{
    std::lock_guard<std::mutex> lk(_lock);
    _script.push_back(result);
}

std::vector<run_options_t> fake_runner_t::runs() const
{
    std::lock_guard<std::mutex> lk(_lock);
    return _runs;
}

}  // namespace zorvane::libplatform::process
