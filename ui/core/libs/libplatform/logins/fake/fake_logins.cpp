/*
 * Answers session lists and launches from state that the test sets and reads under a mutex. A
 * launch hands out a process handle and keeps the same shared state in the launcher's list, so a
 * signal through the handle and an end set by the test are seen on both sides. Handles lock the
 * launcher's own mutex, so the launcher must outlive them.
 */
#include <libplatform/logins/fake/fake_logins.h>

namespace zorvane::libplatform::logins::fake {

bool fake_session_source_t::list_sessions(std::vector<login_session_t>& out, error_t& error)
{
    libcore::threads::lock_guard_t g(lock_);
    // Counted before the failure check, so list_count includes lists that failed.
    ++lists;
    out.clear();
    if (failure_) {
        error = *failure_;
        return false;
    }
    out = sessions_;
    return true;
}

void fake_session_source_t::set_sessions(std::vector<login_session_t> sessions)
{
    libcore::threads::lock_guard_t g(lock_);
    sessions_ = std::move(sessions);
}

void fake_session_source_t::set_failure(std::optional<error_t> failure)
{
    libcore::threads::lock_guard_t g(lock_);
    failure_ = std::move(failure);
}

int fake_session_source_t::list_count()
{
    libcore::threads::lock_guard_t g(lock_);
    return lists;
}

// Signals change only running; reap then turns a stopped process into a reaped one. After that
// terminate and kill return false and are no longer counted.
class fake_process_t : public process_t {
public:
    fake_process_t(fake_launcher_t& owner, std::shared_ptr<fake_process_state_t> state)
        : owner_(owner), state_(std::move(state))
    {}
    int pid() const override { return state_->pid; }
    bool terminate() override
    {
        libcore::threads::lock_guard_t g(owner_.lock_);
        if (state_->reaped)
            return false;
        ++state_->terminate_calls;
        // With ends_on_terminate off the call is still counted and returns true, but the process
        // keeps running until kill or end.
        if (state_->ends_on_terminate)
            state_->running = false;
        return true;
    }
    bool kill() override
    {
        libcore::threads::lock_guard_t g(owner_.lock_);
        if (state_->reaped)
            return false;
        ++state_->kill_calls;
        state_->running = false;
        return true;
    }
    bool reap() override
    {
        libcore::threads::lock_guard_t g(owner_.lock_);
        if (!state_->running)
            state_->reaped = true;
        return state_->reaped;
    }
    bool reaped() const override
    {
        libcore::threads::lock_guard_t g(owner_.lock_);
        return state_->reaped;
    }

private:
    fake_launcher_t& owner_;
    std::shared_ptr<fake_process_state_t> state_;
};

std::unique_ptr<process_t> fake_launcher_t::launch(const process::start_options_t& request, launch_error_t& error)
{
    libcore::threads::lock_guard_t g(lock_);
    // Recorded before the failure check, so requests() also shows launches that were refused.
    requests_.push_back(request);
    if (failure_) {
        error = *failure_;
        return nullptr;
    }
    auto state = std::make_shared<fake_process_state_t>();
    // The first process gets 40000 and the next 40001; a failed launch uses up no pid.
    state->pid = next_pid++;
    // Copied at launch, so a later set_ends_on_terminate affects only processes launched after it.
    state->ends_on_terminate = ends_on_terminate_;
    processes_.push_back(state);
    return std::make_unique<fake_process_t>(*this, state);
}

void fake_launcher_t::set_failure(std::optional<launch_error_t> failure)
{
    libcore::threads::lock_guard_t g(lock_);
    failure_ = std::move(failure);
}

void fake_launcher_t::set_ends_on_terminate(bool ends)
{
    libcore::threads::lock_guard_t g(lock_);
    ends_on_terminate_ = ends;
}

std::vector<process::start_options_t> fake_launcher_t::requests()
{
    libcore::threads::lock_guard_t g(lock_);
    return requests_;
}

std::vector<std::shared_ptr<fake_process_state_t>> fake_launcher_t::processes()
{
    libcore::threads::lock_guard_t g(lock_);
    // The vector is a copy but its pointers are shared, so the caller sees later changes to each
    // state.
    return processes_;
}

// Leaves reaped alone: the handle's owner must still call reap. An unknown pid changes nothing.
void fake_launcher_t::end(int pid)
{
    libcore::threads::lock_guard_t g(lock_);
    for (auto& p : processes_)
        if (p->pid == pid)
            p->running = false;
}

}  // namespace zorvane::libplatform::logins::fake
