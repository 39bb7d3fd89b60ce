#pragma once
// A scriptable authority: answers are queued by the test; a check with none queued waits
// for the next one (bounded, then fails), so a test can hold a request open and see what
// the program does meanwhile. Every asked action is recorded.
#include <libcore/threads/mutex.h>
#include <libplatform/authority/authority.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace zorvane::libplatform::authority {

class fake_authority_t : public authority_t {
public:
    void push(answer_e answer, std::string reason = {});
    std::vector<std::string> asked() const;
    // True once `count` checks have been asked, false when `limit` passed first.
    bool wait_asked(std::size_t count, std::chrono::milliseconds limit) const;

    answer_e check(const std::string& action_id, std::string& reason) override;
    // Checks waiting for an answer return cancelled_k.
    void cancel() override;
    int cancels() const;

private:
    mutable libcore::threads::mutex_t mutex_;
    mutable std::condition_variable changed_;
    std::deque<std::pair<answer_e, std::string>> answers_ GUARDED_BY(mutex_);
    std::vector<std::string> asked_ GUARDED_BY(mutex_);
    int cancels_ GUARDED_BY(mutex_) = 0;
};

}  // namespace zorvane::libplatform::authority
