#pragma once
// The kernel's process events (exec, fork, exit) through the netlink connector.
#include <libplatform/error.h>

namespace zorvane::libplatform::os {

// A nonblocking connector socket bound to the process events group and subscribed,
// made in the network namespace at `ns` (null: the calling thread's), the thread
// returned to its own namespace after; -1 with `error` set when refused there. The
// kernel sends process events only into its initial namespace and refuses the
// subscription elsewhere: a caller run in another one tries again with `ns` naming
// the initial namespace (such as "/proc/1/ns/net").
int proc_events_socket(const char* ns, error_t& error);

}  // namespace zorvane::libplatform::os
