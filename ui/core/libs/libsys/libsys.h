#pragma once
// Puts in place what the callout device needs to see traffic (conntrack accounting and
// the project's nftables table on Linux) and takes it away again.
#include <cstdint>

namespace zorvane::libsys {

// True when everything is in place; a second call after a success does nothing.
// False with an errno value when the set-up failed; nothing stays set up then.
bool start(std::uint32_t& error);
// Removes what start set up; nothing when it was not started.
void stop();

}  // namespace zorvane::libsys
