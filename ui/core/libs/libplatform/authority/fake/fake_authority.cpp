/*
 * Answers authority checks from a test's script: each check records its action, then blocks until
 * a pushed answer is there, a cancel arrives or the time limit passes. Answers are used up in the
 * order they were pushed. One condition variable wakes both waiting checks and wait_asked, hence
 * notify_all throughout.
 */
#include <libplatform/authority/fake/fake_authority.h>

namespace zorvane::libplatform::authority {

namespace {
// A test that forgot to answer fails instead of hanging.
constexpr std::chrono::seconds answer_limit{30};
}  // namespace

void fake_authority_t::push(answer_e answer, std::string reason)
{
    {
        libcore::threads::lock_guard_t lock(mutex_);
        answers_.emplace_back(answer, std::move(reason));
    }
    changed_.notify_all();
}

std::vector<std::string> fake_authority_t::asked() const
{
    libcore::threads::lock_guard_t lock(mutex_);
    return asked_;
}

bool fake_authority_t::wait_asked(std::size_t count, std::chrono::milliseconds limit) const
{
    libcore::threads::unique_lock_t lock(mutex_);
    return changed_.wait_for(lock.native(), limit, [&]() REQUIRES(mutex_) { return asked_.size() >= count; });
}

answer_e fake_authority_t::check(const std::string& action_id, std::string& reason)
{
    libcore::threads::unique_lock_t lock(mutex_);
    asked_.push_back(action_id);
    changed_.notify_all();
    // Only a change from this count ends the wait, so an earlier cancel does not touch this check,
    // while one cancel ends all checks under way.
    const int cancels = cancels_;
    if (!changed_.wait_for(lock.native(), answer_limit,
                           [&]() REQUIRES(mutex_) { return !answers_.empty() || cancels_ != cancels; })) {
        reason = "no answer scripted";
        return answer_e::failed_k;
    }
    // Tested ahead of the answers, so a withdrawn check leaves a pushed answer for the next one.
    if (cancels_ != cancels) {
        reason = "withdrawn";
        return answer_e::cancelled_k;
    }
    auto [answer, text] = answers_.front();
    answers_.pop_front();
    reason = text;
    return answer;
}

}  // namespace zorvane::libplatform::authority

namespace zorvane::libplatform::authority {

void fake_authority_t::cancel()
{
    {
        libcore::threads::lock_guard_t lock(mutex_);
        ++cancels_;
    }
    changed_.notify_all();
}

int fake_authority_t::cancels() const
{
    libcore::threads::lock_guard_t lock(mutex_);
    return cancels_;
}

}  // namespace zorvane::libplatform::authority
