#pragma once
// The system's groups, as an install needs them: whether one exists, and making a system
// group that is missing (groupadd, the system's own tool, so that every place the
// system keeps groups in is written as it expects).
#include <libplatform/error.h>

#include <string>

namespace zorvane::libplatform::groups {

enum class ensure_e {
    exists_k,   // the system has the group already: nothing run
    created_k,  // made now
    failed_k,   // `error` says which step ("name", "groupadd" with its exit code, …)
};

bool group_exists(const std::string& name);

// Makes the system group `name` when there is none, with `groupadd --system NAME` (the
// program at `groupadd`). Only names groupadd takes anywhere: lower-case letters, digits,
// '_' and '-', not starting with a digit or '-', at most 32.
ensure_e ensure_system_group(const std::string& name, error_t& error,
                             const std::string& groupadd = "/usr/sbin/groupadd");

}  // namespace zorvane::libplatform::groups
