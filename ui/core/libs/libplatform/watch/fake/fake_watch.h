#pragma once
// A folder watch for tests: the test queues changes and failures and reads what was asked.
#include <libplatform/watch/watch.h>

#include <deque>
#include <mutex>

namespace zorvane::libplatform::watch::fake {

struct fake_watch_state_t {
    // Tests set and read the fields directly while the fake is idle; the lock only orders the
    // fake's own calls, so the fields name no guard.
    std::mutex lock;
    std::vector<std::string> started;  // every folder a start was asked for
    int fail_starts = 0;               // so many starts fail
    bool break_next_read = false;      // the next read reports the watch gone
    std::deque<change_t> pending;
    bool watching = false;

    void push(std::string name, change_e what = change_e::written);
};

class fake_watch_t : public folder_watch_t {
public:
    explicit fake_watch_t(std::shared_ptr<fake_watch_state_t> state) : state_(std::move(state)) {}
    bool start(const std::string& folder, error_t& error) override;
    bool read_changes(std::vector<change_t>& out, error_t& error) override;
    bool watching() const override;

private:
    std::shared_ptr<fake_watch_state_t> state_;
};

}  // namespace zorvane::libplatform::watch::fake
