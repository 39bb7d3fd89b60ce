#pragma once
// The process's heap as the allocator and the kernel see it, and its free pages handed
// back to the system. The allocator keeps what a burst freed: pages in the middle of the
// heap are never given back on their own, and the service keeps a large trim threshold
// so that a database batch's pages stay from cycle to cycle.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvane::libplatform::os {

struct heap_usage_t {
    std::size_t in_use = 0;         // bytes the allocator has handed out
    std::size_t anon_resident = 0;  // the process's anonymous resident bytes (heap, stacks, maps)
};
heap_usage_t heap_usage();
// Every free page of every arena back to the system.
void heap_trim();
// The whole pages within [data + from, data + to) of a block the caller owns go back to
// the system; they read as zeros when next touched. For a kept buffer that a burst wrote
// far past what it holds now: no trim reaches pages still allocated.
void let_go_pages(void* data, std::size_t from, std::size_t to);

// Trims the heap, at most once an interval, when its anonymous resident memory beyond
// what is in use grew by `slack_bytes` since the last look: what a burst took comes back
// once it has been freed, and an idle or steady heap is left alone.
// A vector that a burst grew keeps its room through clear() and swaps, in the middle of
// the heap where no trim reaches it. Given an emptied vector and what its last use held,
// lets its room go when that was under an eighth of it: a burst's room goes with the
// burst, a steady load keeps its own.
template <typename T>
void let_go_room(std::vector<T>& emptied, std::size_t last_used)
{
    if (emptied.empty() && emptied.capacity() > 4096 && last_used < emptied.capacity() / 8)
        std::vector<T>().swap(emptied);
}

class heap_trimmer_t {
public:
    explicit heap_trimmer_t(std::uint64_t interval_ms = 10'000, std::size_t slack_bytes = std::size_t{4} << 20)
        : interval_ms_(interval_ms), slack_bytes_(slack_bytes)
    {}
    // A look when one is due at `now_ms` (monotonic); true when it trimmed.
    bool step(std::uint64_t now_ms);
    std::size_t trims() const { return trims_; }

private:
    std::uint64_t interval_ms_;
    std::size_t slack_bytes_;
    std::uint64_t next_ms_ = 0;
    bool looked_ = false;
    // The least slack (resident beyond in use) seen since the last trim: stacks, mapped
    // tables and what the allocator cannot give back stay in it.
    std::size_t floor_ = 0;
    std::size_t trims_ = 0;
};

}  // namespace zorvane::libplatform::os
