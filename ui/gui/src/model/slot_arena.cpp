#include "slot_arena.h"

#include <sys/mman.h>

#include <cstdint>

std::atomic<std::size_t> CSlotArena::mapped_{0};

// At the start of each block: where the next array is cut, and the bytes of
// the arrays still held.
struct CSlotArena::Block {
    std::size_t next;
    std::size_t live;
};

namespace {

constexpr std::size_t grain = alignof(std::max_align_t);
constexpr std::size_t roundUp(std::size_t n) { return (n + grain - 1) & ~(grain - 1); }
constexpr std::size_t firstOffset = roundUp(sizeof(std::size_t) * 2);

}  // namespace

CSlotArena::~CSlotArena()
{
    if (current_ != nullptr)
        unmapBlock(current_);
}

CSlotArena::Block* CSlotArena::mapBlock()
{
    // Twice the size, then cut to a block that starts on a 2 MiB boundary, so
    // that one huge page can back it and an array finds its block by its address.
    const std::size_t span = 2 * blockBytes;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    // Addresses are stepped from the mapping's own pointer, never made from integers.
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::size_t lead = ((start + blockBytes - 1) & ~std::uintptr_t(blockBytes - 1)) - start;
    char* const block = static_cast<char*>(raw) + lead;
    if (lead > 0)
        ::munmap(raw, lead);
    if (const std::size_t tail = span - lead - blockBytes; tail > 0)
        ::munmap(block + blockBytes, tail);
    // Advice only: without huge pages the block faults in page by page, as the heap does.
    ::madvise(block, blockBytes, MADV_HUGEPAGE);
    mapped_.fetch_add(blockBytes, std::memory_order_relaxed);
    auto* b = reinterpret_cast<Block*>(block);
    b->next = firstOffset;
    b->live = 0;
    return b;
}

void CSlotArena::unmapBlock(Block* b) noexcept
{
    ::munmap(b, blockBytes);
    mapped_.fetch_sub(blockBytes, std::memory_order_relaxed);
}

void* CSlotArena::allocate(std::size_t bytes)
{
    if (bytes == 0)
        bytes = 1;
    if (bytes > largest)
        return ::operator new(bytes);
    const std::size_t size = roundUp(bytes);
    if (current_ == nullptr || blockBytes - current_->next < size) {
        Block* fresh = mapBlock();
        // The block left behind goes once its last array is freed; an empty one goes now.
        if (current_ != nullptr && current_->live == 0)
            unmapBlock(current_);
        current_ = fresh;
    }
    char* p = reinterpret_cast<char*>(current_) + current_->next;
    current_->next += size;
    current_->live += size;
    return p;
}

void CSlotArena::deallocate(void* p, std::size_t bytes) noexcept
{
    if (p == nullptr)
        return;
    if (bytes == 0)
        bytes = 1;
    if (bytes > largest) {
        ::operator delete(p);
        return;
    }
    char* const at = static_cast<char*>(p);
    auto* b = reinterpret_cast<Block*>(at - (reinterpret_cast<std::uintptr_t>(p) & (blockBytes - 1)));
    b->live -= roundUp(bytes);
    if (b->live != 0)
        return;
    if (b == current_)
        b->next = firstOffset;  // cut again from its start
    else
        unmapBlock(b);
}
