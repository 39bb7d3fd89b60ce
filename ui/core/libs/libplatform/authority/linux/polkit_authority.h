#pragma once
// polkit over the system bus: CheckAuthorization for a unix-process subject, with user
// interaction allowed.
#include <libplatform/authority/authority.h>

#include <cstdint>

namespace zorvane::libplatform::authority {

class polkit_authority_t : public authority_t {
public:
    // `subject`: the process the answer is for; `timeout_us`: how long the user may take.
    polkit_authority_t(subject_t subject, std::uint64_t timeout_us);

    answer_e check(const std::string& action_id, std::string& reason) override;

private:
    subject_t subject;
    std::uint64_t timeout_us;
};

}  // namespace zorvane::libplatform::authority
