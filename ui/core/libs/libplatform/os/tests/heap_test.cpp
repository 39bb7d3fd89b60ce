// The heap trimmer on this process's own heap: a burst of small blocks freed in the
// middle of the heap stays resident until it trims, and it trims only once it is due.
#include <libplatform/os/heap.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace zorvane::libplatform::os;

constexpr std::size_t mib = std::size_t{1} << 20;

// 24 MiB in 256-byte blocks, every 64th (and the last) kept, the rest freed: the
// kept ones pin the heap's top, so nothing is given back on its own.
std::vector<void*> burst_then_free()
{
    std::vector<void*> all;
    const std::size_t blocks = 24 * mib / 256;
    all.reserve(blocks);
    for (std::size_t i = 0; i < blocks; ++i) {
        void* p = std::malloc(256);
        std::memset(p, 1, 256);
        all.push_back(p);
    }
    std::vector<void*> kept;
    for (std::size_t i = 0; i < blocks; ++i) {
        if (i % 64 == 0 || i + 1 == blocks)
            kept.push_back(all[i]);
        else
            std::free(all[i]);
    }
    return kept;
}

TEST(heap_trimmer, gives_back_what_a_burst_freed_once_due)
{
    heap_trimmer_t trimmer(10'000, 4 * mib);
    const std::uint64_t t0 = 1'000'000;
    EXPECT_FALSE(trimmer.step(t0));  // the first look only takes the measure
    const std::size_t before = heap_usage().anon_resident;
    std::vector<void*> kept = burst_then_free();
    const std::size_t freed = heap_usage().anon_resident;
    ASSERT_GT(freed, before + 18 * mib) << "the freed blocks stay resident until trimmed";

    EXPECT_FALSE(trimmer.step(t0 + 9'999));  // not due yet
    EXPECT_GT(heap_usage().anon_resident, before + 18 * mib);
    EXPECT_TRUE(trimmer.step(t0 + 10'000));
    const std::size_t after = heap_usage().anon_resident;
    EXPECT_LT(after, before + 8 * mib) << "before " << before / mib << " MiB, after " << after / mib << " MiB";
    EXPECT_EQ(trimmer.trims(), 1u);

    // Nothing new freed: the next looks leave the heap alone.
    EXPECT_FALSE(trimmer.step(t0 + 20'000));
    EXPECT_FALSE(trimmer.step(t0 + 30'000));
    EXPECT_EQ(trimmer.trims(), 1u);
    for (void* p : kept)
        std::free(p);
}

TEST(heap_trimmer, leaves_memory_in_use_alone)
{
    // As in the service (libdb raises it): free() itself gives nothing back, whatever lies
    // at the heap's top, so what the blocks leave is the trimmer's to find.
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    heap_trimmer_t trimmer(1'000, 4 * mib);
    EXPECT_FALSE(trimmer.step(0));
    // 16 MiB taken and kept: in use, not slack.
    std::vector<void*> live;
    for (std::size_t i = 0; i < 16 * mib / 256; ++i) {
        live.push_back(std::malloc(256));
        std::memset(live.back(), 2, 256);
    }
    void* top = std::malloc(256);  // keeps the freed blocks off the heap's top
    EXPECT_FALSE(trimmer.step(1'000));
    EXPECT_FALSE(trimmer.step(2'000));
    EXPECT_EQ(trimmer.trims(), 0u);
    for (void* p : live)
        std::free(p);
    // Freed, it is slack now.
    EXPECT_TRUE(trimmer.step(3'000));
    std::free(top);
}

}  // namespace

namespace {

using zorvane::libplatform::os::let_go_room;

TEST(let_go_room_test, an_emptied_vector_keeps_its_room_only_while_its_uses_fill_it)
{
    struct case_t {
        const char* name;
        std::size_t room;       // what a burst grew it to
        std::size_t last_used;  // what its last use held
        bool keeps;
    };
    const case_t cases[] = {
        {"a burst's room, a quiet use since", 1 << 20, 100, false},
        {"nothing used since", 1 << 20, 0, false},
        {"a steady load near its room", 1 << 20, (1 << 20) / 2, true},
        {"exactly an eighth", 1 << 16, (1 << 16) / 8, true},
        {"small room stays whatever the use", 4096, 0, true},
    };
    for (const auto& c : cases) {
        std::vector<std::uint64_t> v;
        v.reserve(c.room);
        v.assign(c.last_used, 7);
        v.clear();
        let_go_room(v, c.last_used);
        EXPECT_EQ(v.capacity() >= c.room, c.keeps) << c.name;
        EXPECT_TRUE(v.empty()) << c.name;
    }
    // A vector still holding something is never touched.
    std::vector<int> full(1 << 16, 1);
    let_go_room(full, 0);
    EXPECT_EQ(full.size(), std::size_t{1} << 16);
}

}  // namespace

namespace {

using zorvane::libplatform::os::heap_usage;
using zorvane::libplatform::os::let_go_pages;

// A buffer written whole: the pages past what it still holds go, those before stay and
// keep their bytes, and the ones let go read as zeros and take writes again.
TEST(let_go_pages_test, the_pages_past_what_is_kept_go_back_and_read_as_zeros)
{
    constexpr std::size_t size = 16 << 20, kept = (1 << 20) + 100;
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    std::memset(buffer.get(), 0xA5, size);
    const std::size_t written = heap_usage().anon_resident;
    let_go_pages(buffer.get(), kept, size);
    const std::size_t after = heap_usage().anon_resident;
    EXPECT_GT(written, after + (14 << 20)) << "written " << (written >> 20) << " MiB, after " << (after >> 20);
    for (std::size_t i = 0; i < kept; i += 4093)
        ASSERT_EQ(buffer[i], 0xA5) << i;
    EXPECT_EQ(buffer[kept - 1], 0xA5);
    EXPECT_EQ(buffer[size / 2], 0);
    // The block's last page, which it shares with what follows, stays.
    EXPECT_EQ(buffer[size - 8192], 0);
    buffer[size - 8192] = 7;
    EXPECT_EQ(buffer[size - 8192], 7);
    // Nothing whole inside: nothing goes.
    let_go_pages(buffer.get(), 10, 20);
    EXPECT_EQ(buffer[15], 0xA5);
}

}  // namespace
