#pragma once
// The nftables helper's side of a session: batches read from `fd` and run through
// libnftables, one after another, until the service closes its end. Runs in a program
// of its own (ZvNft), started fresh by exec: nothing of the service's threads, heap or
// libraries is in it, and an exit() inside libnftables ends only the helper.
namespace zorvane::libplatform::firewall::lnx {

// Returns when the other end closes, a message cannot be read or written, or no batch
// came for `idle_ms` (so that no helper stays resident between the service's rare
// changes): the helper's exit code, `idle_exit_code` for the last.
inline constexpr int idle_exit_code = 4;
inline constexpr int default_idle_ms = 10'000;
int serve_nft_batches(int fd, int idle_ms = default_idle_ms);

}  // namespace zorvane::libplatform::firewall::lnx
