#pragma once
#include <cstdint>

namespace zorvane::libcore::threads {

// Identity and pace of one managed thread. `name` and `description` are not
// copied: the owner passes text that lives as long as it does.
struct thread_info_t {
    virtual ~thread_info_t() = default;

    std::uint32_t interval = 100;  // ms between two cycles; thread_proc may change it
    const char* name = nullptr;
    const char* description = nullptr;  // may be null
    std::int32_t id = 0;                // the owner's number, dispatched on in thread_proc
    std::uint32_t os_thread_id = 0;     // set by the thread itself
};

}  // namespace zorvane::libcore::threads
