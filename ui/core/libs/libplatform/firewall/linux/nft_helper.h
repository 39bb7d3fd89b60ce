#pragma once
// The nftables helper's side of a session: batches read from `fd` and run through
// libnftables, one after another, until the service closes its end. Runs in a program
// of its own (ZvNft), started fresh by exec: nothing of the service's threads, heap or
// libraries is in it, and an exit() inside libnftables ends only the helper.
namespace zorvane::libplatform::firewall::lnx {

// Returns when the other end closes or a message cannot be read or written: the
// helper's exit code.
int serve_nft_batches(int fd);

}  // namespace zorvane::libplatform::firewall::lnx
