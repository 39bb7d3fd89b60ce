#pragma once
// Storage for the entry arrays of one traffic series. A year's history is
// hundreds of megabytes of small arrays: taken from the heap, every 4 KiB page
// of it faults in on its own, and those faults were most of the load. The
// arena hands out arrays from 2 MiB blocks that the kernel may back with huge
// pages, one fault a block. Arrays are cut one after another from the newest
// block; a block goes back to the system once every array cut from it is
// freed, which suits a history that grows at its end and is trimmed at its
// start. Arrays above `largest` bytes come from the heap.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

class CSlotArena {
public:
    static constexpr std::size_t blockBytes = std::size_t(2) << 20;
    static constexpr std::size_t largest = std::size_t(64) << 10;

    CSlotArena() = default;
    CSlotArena(const CSlotArena&) = delete;
    CSlotArena& operator=(const CSlotArena&) = delete;
    // Every array must have been freed by then.
    ~CSlotArena();

    void* allocate(std::size_t bytes);
    void deallocate(void* p, std::size_t bytes) noexcept;

    // Bytes of blocks mapped by every arena of the process (the benchmark's memory figures).
    static std::size_t mappedBytes() { return mapped_.load(std::memory_order_relaxed); }

private:
    struct Block;

    static Block* mapBlock();
    static void unmapBlock(Block* b) noexcept;

    Block* current_ = nullptr;
    static std::atomic<std::size_t> mapped_;
};

// The allocator of a series' entry arrays. One without an arena (a default
// one, or a copy's: copies of a series' slots outlive nothing of it) uses the heap.
template <typename T>
class SlotAllocator {
public:
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using propagate_on_container_copy_assignment = std::false_type;

    SlotAllocator() noexcept = default;
    explicit SlotAllocator(CSlotArena* arena) noexcept : arena_(arena) {}
    template <typename U>
    SlotAllocator(const SlotAllocator<U>& o) noexcept : arena_(o.arena())
    {}

    SlotAllocator select_on_container_copy_construction() const noexcept { return SlotAllocator(); }

    // T is a pointer where a container keeps a map of its arrays (std::deque): its size
    // is the one wanted, which the sizeof check takes for a slip.
    T* allocate(std::size_t n)
    {
        static_assert(alignof(T) <= alignof(std::max_align_t));
        if (arena_ != nullptr)
            return static_cast<T*>(arena_->allocate(n * sizeof(T)));  // NOLINT(bugprone-sizeof-expression)
        return static_cast<T*>(::operator new(n * sizeof(T)));        // NOLINT(bugprone-sizeof-expression)
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (arena_ != nullptr)
            arena_->deallocate(p, n * sizeof(T));  // NOLINT(bugprone-sizeof-expression)
        else
            ::operator delete(p);
    }

    CSlotArena* arena() const noexcept { return arena_; }

    template <typename U>
    bool operator==(const SlotAllocator<U>& o) const noexcept
    {
        return arena_ == o.arena();
    }

private:
    CSlotArena* arena_ = nullptr;
};
