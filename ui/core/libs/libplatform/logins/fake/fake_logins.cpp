#include <libplatform/logins/fake/fake_logins.h>

namespace zorvane::libplatform::logins::fake {

bool fake_session_source_t::list_sessions(std::vector<login_session_t>& out, std::string& error_call,
                                          int& error_code)
{
    std::lock_guard g(_lock);
    ++_lists;
    out.clear();
    if (_failure) {
        error_call = _failure->first;
        error_code = _failure->second;
        return false;
    }
    out = _sessions;
    return true;
}

void fake_session_source_t::set_sessions(std::vector<login_session_t> sessions)
{
    std::lock_guard g(_lock);
    _sessions = std::move(sessions);
}

void fake_session_source_t::set_failure(std::optional<std::pair<std::string, int>> failure)
{
    std::lock_guard g(_lock);
    _failure = std::move(failure);
}

int fake_session_source_t::list_count()
{
    std::lock_guard g(_lock);
    return _lists;
}

class fake_process_t : public process_t {
public:
    fake_process_t(fake_launcher_t& owner, std::shared_ptr<fake_process_state_t> state)
        : _owner(owner), _state(std::move(state))
    {
    }
    int pid() const override { return _state->pid; }
    bool terminate() override
    {
        std::lock_guard g(_owner._lock);
        if (_state->reaped)
            return false;
        ++_state->terminate_calls;
        if (_state->ends_on_terminate)
            _state->running = false;
        return true;
    }
    bool kill() override
    {
        std::lock_guard g(_owner._lock);
        if (_state->reaped)
            return false;
        ++_state->kill_calls;
        _state->running = false;
        return true;
    }
    bool reap() override
    {
        std::lock_guard g(_owner._lock);
        if (!_state->running)
            _state->reaped = true;
        return _state->reaped;
    }
    bool reaped() const override
    {
        std::lock_guard g(_owner._lock);
        return _state->reaped;
    }

private:
    fake_launcher_t& _owner;
    std::shared_ptr<fake_process_state_t> _state;
};

std::unique_ptr<process_t> fake_launcher_t::launch(const launch_request_t& request, launch_error_t& error)
{
    std::lock_guard g(_lock);
    _requests.push_back(request);
    if (_failure) {
        error = *_failure;
        return nullptr;
    }
    auto state = std::make_shared<fake_process_state_t>();
    state->pid = _next_pid++;
    state->ends_on_terminate = _ends_on_terminate;
    _processes.push_back(state);
    return std::make_unique<fake_process_t>(*this, state);
}

void fake_launcher_t::set_failure(std::optional<launch_error_t> failure)
{
    std::lock_guard g(_lock);
    _failure = std::move(failure);
}

void fake_launcher_t::set_ends_on_terminate(bool ends)
{
    std::lock_guard g(_lock);
    _ends_on_terminate = ends;
}

std::vector<launch_request_t> fake_launcher_t::requests()
{
    std::lock_guard g(_lock);
    return _requests;
}

std::vector<std::shared_ptr<fake_process_state_t>> fake_launcher_t::processes()
{
    std::lock_guard g(_lock);
    return _processes;
}

void fake_launcher_t::end(int pid)
{
    std::lock_guard g(_lock);
    for (auto& p : _processes)
        if (p->pid == pid)
            p->running = false;
}

}  // namespace zorvane::libplatform::logins::fake
