#pragma once
// A runner that starts nothing: it records every run and answers what the test scripted
// (the last scripted result again once the script is used up; exited with 0 without one).
#include <libcore/threads/mutex.h>
#include <libplatform/process/process.h>

#include <deque>
#include <vector>

namespace zorvane::libplatform::process {

class fake_runner_t : public runner_t {
public:
    struct run_t {
        start_options_t options;
        std::uint64_t time_limit_ms = 0;
    };

    run_result_t run(const start_options_t& options, std::uint64_t time_limit_ms) override;

    void script(const run_result_t& result);
    std::vector<run_t> runs() const;

private:
    mutable libcore::threads::mutex_t lock_;
    std::deque<run_result_t> script_ GUARDED_BY(lock_);
    run_result_t last_ GUARDED_BY(lock_){run_result_t::state_e::exited, 0, 0};
    std::vector<run_t> runs_ GUARDED_BY(lock_);
};

}  // namespace zorvane::libplatform::process
