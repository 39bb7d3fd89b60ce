#include <libplatform/watch/fake/fake_watch.h>

namespace zorvane::libplatform::watch::fake {

void fake_watch_state_t::push(std::string name, change_e what)
{
    std::lock_guard<std::mutex> g(lock);
    pending.push_back({std::move(name), what});
}

bool fake_watch_t::start(const std::string& folder, std::string& error)
{
    std::lock_guard<std::mutex> g(_state->lock);
    _state->started.push_back(folder);
    if (_state->fail_starts > 0) {
        --_state->fail_starts;
        _state->watching = false;
        error = "inotify_add_watch failed: No such file or directory";
        return false;
    }
    _state->watching = true;
    return true;
}

bool fake_watch_t::read_changes(std::vector<change_t>& out, std::string& error)
{
    std::lock_guard<std::mutex> g(_state->lock);
    if (!_state->watching) {
        error = "not watching";
        return false;
    }
    if (_state->break_next_read) {
        _state->break_next_read = false;
        _state->watching = false;
        error = "the watched folder was removed or moved";
        return false;
    }
    out.insert(out.end(), _state->pending.begin(), _state->pending.end());
    _state->pending.clear();
    return true;
}

bool fake_watch_t::watching() const
{
    std::lock_guard<std::mutex> g(_state->lock);
    return _state->watching;
}

}  // namespace zorvane::libplatform::watch::fake
