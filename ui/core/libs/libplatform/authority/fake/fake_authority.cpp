#include <libplatform/authority/fake/fake_authority.h>

namespace zorvane::libplatform::authority {

namespace {
// A test that forgot to answer fails instead of hanging.
constexpr std::chrono::seconds answer_limit{30};
}  // namespace

void fake_authority_t::push(answer_e answer, std::string reason)
{
    {
        std::lock_guard lock(mutex_);
        answers_.emplace_back(answer, std::move(reason));
    }
    changed_.notify_all();
}

std::vector<std::string> fake_authority_t::asked() const
{
    std::lock_guard lock(mutex_);
    return asked_;
}

bool fake_authority_t::wait_asked(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return asked_.size() >= count; });
}

answer_e fake_authority_t::check(const std::string& action_id, std::string& reason)
{
    std::unique_lock lock(mutex_);
    asked_.push_back(action_id);
    changed_.notify_all();
    const int cancels = cancels_;
    if (!changed_.wait_for(lock, answer_limit, [&] { return !answers_.empty() || cancels_ != cancels; })) {
        reason = "no answer scripted";
        return answer_e::failed_k;
    }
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
        std::lock_guard lock(mutex_);
        ++cancels_;
    }
    changed_.notify_all();
}

int fake_authority_t::cancels() const
{
    std::lock_guard lock(mutex_);
    return cancels_;
}

}  // namespace zorvane::libplatform::authority
