/*
 * Plays a folder watch from a state object shared with the test, each call holding that state's
 * lock. Planned failures are used up before queued changes are handed over. A failure leaves
 * watching false but keeps the queue, so the changes come out after the next successful start.
 */
#include <libplatform/watch/fake/fake_watch.h>

#include <cerrno>

namespace zorvane::libplatform::watch::fake {

void fake_watch_state_t::push(std::string name, change_e what)
{
    std::lock_guard<std::mutex> g(lock);
    pending.push_back({std::move(name), what});
}

bool fake_watch_t::start(const std::string& folder, error_t& error)
{
    std::lock_guard<std::mutex> g(state_->lock);
    // Recorded before the failure check, so refused starts are listed too. With fail_starts at 2,
    // the third start succeeds and started holds three entries.
    state_->started.push_back(folder);
    if (state_->fail_starts > 0) {
        --state_->fail_starts;
        state_->watching = false;
        error = {"inotify_add_watch", ENOENT};
        return false;
    }
    state_->watching = true;
    return true;
}

bool fake_watch_t::read_changes(std::vector<change_t>& out, error_t& error)
{
    std::lock_guard<std::mutex> g(state_->lock);
    if (!state_->watching) {
        error = {"not watching", 0};
        return false;
    }
    if (state_->break_next_read) {
        state_->break_next_read = false;
        state_->watching = false;
        error = {"the watched folder was removed or moved", 0};
        return false;
    }
    out.insert(out.end(), state_->pending.begin(), state_->pending.end());
    state_->pending.clear();
    return true;
}

bool fake_watch_t::watching() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->watching;
}

}  // namespace zorvane::libplatform::watch::fake
