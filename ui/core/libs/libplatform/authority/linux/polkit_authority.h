#pragma once
// polkit over the system bus: CheckAuthorization for a unix-process subject, with user
// interaction allowed.
#include <libcore/threads/mutex.h>
#include <libplatform/authority/authority.h>

#include <atomic>
#include <cstdint>
#include <set>

namespace zorvane::libplatform::authority {

class polkit_authority_t : public authority_t {
public:
    // `subject`: the process the answer is for; `timeout_us`: how long the user may take.
    polkit_authority_t(subject_t subject, std::uint64_t timeout_us);

    ~polkit_authority_t() override;

    answer_e check(const std::string& action_id, std::string& reason) override;
    void cancel() override;

private:
    subject_t subject;
    std::uint64_t timeout_us;
    std::atomic<std::uint64_t> next_check{0};
    // Each check under way waits on its connection and this descriptor; cancel() writes
    // to it, and the check asks polkit, on its own connection (polkit takes a withdrawal
    // only from the caller that asked), to withdraw its question.
    libcore::threads::mutex_t mutex_;
    std::set<int> waiting_ GUARDED_BY(mutex_);
};

}  // namespace zorvane::libplatform::authority
