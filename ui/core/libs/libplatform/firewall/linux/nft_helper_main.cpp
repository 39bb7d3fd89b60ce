// ZvNft: the service's nftables batches, run in a process of its own on descriptor 3.
#include <libplatform/firewall/linux/nft_helper.h>

int main() { return zorvane::libplatform::firewall::lnx::serve_nft_batches(3); }
