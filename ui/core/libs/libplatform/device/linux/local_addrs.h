#pragma once
// The device's view of this host's addresses: which end of a conntrack entry is local.
#include <libplatform/os/local_addrs.h>

namespace zorvane::libplatform::device::lnx {

using local_addrs_t = os::local_addrs_t;

}  // namespace zorvane::libplatform::device::lnx
