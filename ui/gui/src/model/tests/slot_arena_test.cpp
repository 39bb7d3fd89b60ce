// The entry arrays' arena: blocks cut in order, given back when emptied, big
// arrays and copies on the heap, and a series' slots kept on it.
#include "slot_arena.h"
#include "traffic_history.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace {

// The masks below treat this size as a power of two and take each block to start at a multiple of
// it.
constexpr std::size_t block = CSlotArena::blockBytes;

TEST(SlotArena, CutsArraysInOrderFromOneAlignedBlock)
{
    // mappedBytes() is a static count, not one of a single arena, so the tests compare with the
    // value found at the start.
    const std::size_t before = CSlotArena::mappedBytes();
    {
        CSlotArena arena;
        void* a = arena.allocate(600);
        void* b = arena.allocate(24);
        EXPECT_EQ(CSlotArena::mappedBytes(), before + block);
        const auto pa = reinterpret_cast<std::uintptr_t>(a), pb = reinterpret_cast<std::uintptr_t>(b);
        // Clearing the low bits gives the start of the block an address lies in; equal starts mean
        // that one block holds both arrays.
        EXPECT_EQ(pa & ~(block - 1), pb & ~(block - 1));
        // 600 is no multiple of 16; rounded up it is 608, so the second array starts there and
        // keeps the alignment checked in the next line.
        EXPECT_EQ(pb, pa + 608);
        EXPECT_EQ(pa % alignof(std::max_align_t), 0u);
        // Written through, as the entries are.
        std::memset(a, 0x11, 600);
        std::memset(b, 0x22, 24);
        // The last byte of the first array is read after the second was filled, so an overlap
        // would show as 0x22.
        EXPECT_EQ(static_cast<unsigned char*>(a)[599], 0x11);
        arena.deallocate(a, 600);
        arena.deallocate(b, 24);
        // The current block emptied is cut again from its start.
        EXPECT_EQ(arena.allocate(600), a);
        arena.deallocate(a, 600);
        // The current block stays mapped when it is empty, ready for the next array. The arena's
        // end unmaps it, as the check after the scope shows.
        EXPECT_EQ(CSlotArena::mappedBytes(), before + block);
    }
    EXPECT_EQ(CSlotArena::mappedBytes(), before);
}

TEST(SlotArena, GivesABlockBackOnceItsLastArrayGoes)
{
    const std::size_t before = CSlotArena::mappedBytes();
    CSlotArena arena;
    std::vector<void*> arrays;
    const std::size_t size = 48 * 1024;
    // Enough arrays to fill the first block and start a second.
    const std::size_t perBlock = (block - 64) / size;
    for (std::size_t i = 0; i < perBlock + 1; ++i)
        arrays.push_back(arena.allocate(size));
    EXPECT_EQ(CSlotArena::mappedBytes(), before + 2 * block);
    // Frees all arrays of the first block but its last, so one array still holds the whole block.
    for (std::size_t i = 0; i + 1 < perBlock; ++i)
        arena.deallocate(arrays[i], size);
    EXPECT_EQ(CSlotArena::mappedBytes(), before + 2 * block);
    arena.deallocate(arrays[perBlock - 1], size);
    // The first block is no longer the one being cut, so it goes back as soon as it is empty.
    EXPECT_EQ(CSlotArena::mappedBytes(), before + block);
    arena.deallocate(arrays[perBlock], size);
    // The second block is now empty too, but it is the current one and is kept.
    EXPECT_EQ(CSlotArena::mappedBytes(), before + block);
}

TEST(SlotArena, BigArraysAndCopiesUseTheHeap)
{
    const std::size_t before = CSlotArena::mappedBytes();
    CSlotArena arena;
    // One byte over the limit is enough to go to the heap; the arena maps nothing for it.
    void* big = arena.allocate(CSlotArena::largest + 1);
    std::memset(big, 0, CSlotArena::largest + 1);
    EXPECT_EQ(CSlotArena::mappedBytes(), before);
    arena.deallocate(big, CSlotArena::largest + 1);

    TrafficSlot::Entries onArena{SlotAllocator<TrafficEntry>(&arena)};
    onArena.push_back(TrafficEntry{nullptr, 1, 2});
    EXPECT_EQ(CSlotArena::mappedBytes(), before + block);
    const TrafficSlot::Entries copy = onArena;
    // The copy has no arena, so it may outlive the one its source used. A move keeps the arena
    // together with the storage.
    EXPECT_EQ(copy.get_allocator().arena(), nullptr);
    TrafficSlot::Entries moved = std::move(onArena);
    EXPECT_EQ(moved.get_allocator().arena(), &arena);
    EXPECT_EQ(copy[0].secondBytes, 2u);
}

TrafficBlockRecord record(std::uint32_t app, std::uint32_t v4)
{
    TrafficBlockRecord r;
    r.host = IpAdress::fromIPv4(v4);
    r.appId = app;
    r.first = 10;
    r.second = 1;
    r.typeFlags = 3;
    return r;
}

TEST(SlotArena, ASeriesTrimmedAtItsStartGivesItsBlocksBack)
{
    const std::size_t before = CSlotArena::mappedBytes();
    // Declared outside the scope so that it outlives the history and its arena.
    std::deque<TrafficSlot> copy;
    {
        CTrafficHistory h(nullptr, nullptr, 30);
        std::vector<TrafficBlockRecord> records;
        // Applications 2 to 41, each with a host of its own, so one slot has 40 entries that
        // cannot be merged.
        for (std::uint32_t a = 0; a < 40; ++a)
            records.push_back(record(a + 2, 0x0100000a + (a << 24)));
        // 40 entries of 24 bytes a slot: a little under 2,200 slots a block.
        const int slots = 6000;
        for (int i = 0; i < slots; ++i)
            h.addSamples(30 * i, records);
        EXPECT_EQ(h.entryCount(), std::size_t(slots) * 40);
        // 40 entries of 24 bytes make 960 bytes a slot, and 6,000 slots at somewhat under 2,200 a
        // block need three blocks.
        EXPECT_EQ(CSlotArena::mappedBytes(), before + 3 * block);
        // Removes slots 0 to 4,499. The first two blocks hold under 4,400 slots between them, so
        // both become empty and go back; the 1,500 slots that stay all lie in the third.
        h.clearRange(0, 30 * 4500);
        EXPECT_EQ(CSlotArena::mappedBytes(), before + block);
        copy.assign(h.timeSlots().begin(), h.timeSlots().end());
        ASSERT_EQ(copy.size(), 1500u);
        // The slot at exactly the end time survives, so the end of the range is exclusive.
        EXPECT_EQ(copy.front().time, 30 * 4500);
        EXPECT_EQ(copy.front().entries.get_allocator().arena(), nullptr);
    }
    EXPECT_EQ(CSlotArena::mappedBytes(), before);
    // A copy's arrays live on after the series.
    EXPECT_EQ(copy.back().entries.size(), 40u);
    EXPECT_EQ(copy.back().entries[39].firstBytes, 10u);
}

TEST(SlotArena, AKeyGoneWithItsLastSlotIsInternedAfreshWhenMetAgain)
{
    CTrafficHistory h(nullptr, nullptr, 30);
    const std::vector<TrafficBlockRecord> both = {record(2, 0x0100000a), record(3, 0x0200000a)};
    const std::vector<TrafficBlockRecord> second = {record(3, 0x0200000a)};
    h.addSamples(0, both);
    h.addSamples(30, second);
    ASSERT_EQ(h.keyCount(), 2u);
    // Takes the slot at 0 and leaves the one at 30. Application 2 appeared in the first alone, so
    // its key goes; application 3 is still used and keeps its key.
    h.clearRange(0, 30);
    ASSERT_EQ(h.keyCount(), 1u);
    h.addSamples(60, both);
    EXPECT_EQ(h.keyCount(), 2u);
    const auto& slot = h.timeSlots().back();
    ASSERT_EQ(slot.entries.size(), 2u);
    EXPECT_EQ(slot.entries[0].connection->appId, 2u);
    // Pointers are compared: application 3 has to share the object of the older slot, not get an
    // equal second one.
    EXPECT_EQ(slot.entries[1].connection, h.timeSlots().front().entries[0].connection);
}

}  // namespace
