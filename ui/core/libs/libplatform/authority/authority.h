#pragma once
// Whether the user of this process may take an administrative action, as the system's
// authority (polkit) decides. The authority may ask the user to confirm or to type an
// administrator's password first, so a check can take as long as the user takes.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zorvane::libplatform::authority {

enum class answer_e {
    granted_k = 0,
    refused_k = 1,    // the authority said no (no agent to ask, wrong password, not allowed)
    cancelled_k = 2,  // the user dismissed the question
    failed_k = 3,     // no bus, no authority, or an answer that could not be read
};

// A process as the authority knows it: its id and its start time (in clock ticks since
// boot, the kernel's own count), so that a reused id is not taken for the process.
struct subject_t {
    std::uint32_t pid = 0;
    std::uint64_t start_time = 0;
};

// The subject of process `pid` (0: this process) from /proc; false when it cannot be read.
bool process_subject(pid_t pid, subject_t& out);

class authority_t {
public:
    virtual ~authority_t() = default;

    // Asks whether this process may take `action_id`, letting the authority ask the user.
    // Blocks until the answer: call it off any thread that must stay responsive. `reason`
    // holds the bus's or the authority's words when the answer is not granted.
    virtual answer_e check(const std::string& action_id, std::string& reason) = 0;

    // Withdraws every check under way, from any thread: each returns cancelled_k soon
    // after, and the authority takes its question off the screen. For a program that
    // quits while the user has not answered.
    virtual void cancel() = 0;
};

// The authority of the system bus (org.freedesktop.PolicyKit1), asked for this process.
std::unique_ptr<authority_t> make_polkit_authority();

}  // namespace zorvane::libplatform::authority
