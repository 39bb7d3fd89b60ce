/*
 * Compares what the allocator has handed out with the process's anonymous resident memory and
 * gives free pages back to the kernel. heap_trimmer_t::step takes the difference as slack and
 * trims once it reaches a remembered floor plus slack_bytes_.
 */
#include <libplatform/os/heap.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace zorvane::libplatform::os {

heap_usage_t heap_usage()
{
    heap_usage_t u;
    const struct mallinfo2 m = ::mallinfo2();
    // Chunks of their own mapping count as in use too.
    u.in_use = m.uordblks + m.hblkhd;
    // statm: size, resident, shared (file and shared memory) pages.
    if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
        unsigned long long size = 0, resident = 0, shared = 0;
        // The last test keeps the unsigned subtraction from wrapping. When it or the read fails,
        // anon_resident stays 0, which step takes as no slack.
        if (std::fscanf(f, "%llu %llu %llu", &size, &resident, &shared) == 3 && resident > shared)
            u.anon_resident =
                static_cast<std::size_t>(resident - shared) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::fclose(f);
    }
    return u;
}

void heap_trim() { ::malloc_trim(0); }

void let_go_pages(void* data, std::size_t from, std::size_t to)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(data);
    // Only pages wholly inside: the allocator's own words lie just outside the block.
    const std::uintptr_t first = (base + from + page - 1) & ~(page - 1);
    // The start is rounded up and the end down: with 4096-byte pages, 5000 to 13000 becomes 8192
    // to 12288, one page.
    const std::uintptr_t last = (base + to) & ~(page - 1);
    if (last > first)
        ::madvise(static_cast<char*>(data) + (first - base), last - first, MADV_DONTNEED);
}

bool heap_trimmer_t::step(std::uint64_t now_ms)
{
    if (looked_ && now_ms < next_ms_)
        return false;
    next_ms_ = now_ms + interval_ms_;
    const heap_usage_t u = heap_usage();
    const std::size_t slack = u.anon_resident > u.in_use ? u.anon_resident - u.in_use : 0;
    if (!looked_ || slack < floor_ + slack_bytes_) {
        floor_ = looked_ ? std::min(floor_, slack) : slack;
        looked_ = true;
        return false;
    }
    heap_trim();
    const heap_usage_t after = heap_usage();
    // What the trim could not give back is the new floor: with 30 MiB left and 4 MiB of
    // slack_bytes_, the next trim comes at 34 MiB unless a later look lowers the floor.
    floor_ = after.anon_resident > after.in_use ? after.anon_resident - after.in_use : 0;
    ++trims_;
    return true;
}

}  // namespace zorvane::libplatform::os
