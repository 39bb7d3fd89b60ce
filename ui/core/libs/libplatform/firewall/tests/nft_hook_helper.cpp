// The nftables helper with a test's hook first: argv[1] names it. Each ends the helper
// with a code the test can read when its check fails.
#include <libplatform/firewall/linux/nft_helper.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

int main(int argc, char** argv)
{
    const char* hook = argc > 1 ? argv[1] : "";
    if (std::strcmp(hook, "starve") == 0) {
        const rlimit none{4, 4};  // 0, 1, 2 and its socket: none for netlink
        ::setrlimit(RLIMIT_NOFILE, &none);
    } else if (std::strcmp(hook, "kill") == 0) {
        ::raise(SIGKILL);
    } else if (std::strcmp(hook, "fds") == 0) {
        std::size_t fds = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            ++fds;
        // 0, 1, 2, its socket and the directory being read.
        if (fds != 5)
            return 40 + static_cast<int>(std::min<std::size_t>(fds, 50));
    }
    // Idle after 50 ms instead of its seconds.
    if (std::strcmp(hook, "idle") == 0)
        return zorvane::libplatform::firewall::lnx::serve_nft_batches(3, 50);
    return zorvane::libplatform::firewall::lnx::serve_nft_batches(3);
}
