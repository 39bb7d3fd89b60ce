// The index of tracked flows by id: finds, takes over and gives back records, and its
// buckets grow and shrink with them.
#include <main_mng/hostname_mng/flow_index.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>

using zorvane::service::manager::flow_index_t;

namespace {

struct record_t {
    explicit record_t(std::uint64_t id_, int* alive_) : id(id_), alive(alive_) { ++*alive; }
    ~record_t() { --*alive; }
    record_t(const record_t&) = delete;
    record_t& operator=(const record_t&) = delete;

    std::uint64_t id;
    record_t* next_by_id = nullptr;
    int* alive;
};

TEST(flow_index, finds_takes_and_frees_records_by_id)
{
    int alive = 0;
    {
        flow_index_t<record_t> index;
        // Ids that differ only in high bits, or by a large stride, share no bucket run.
        const std::uint64_t ids[] = {1, 2, 1ull << 40, 3ull << 40, 1ull << 63, 0, 4096, 8192};
        for (const auto id : ids)
            index.insert(std::make_unique<record_t>(id, &alive));
        EXPECT_EQ(index.size(), std::size(ids));
        for (const auto id : ids) {
            ASSERT_NE(index.find(id), nullptr) << id;
            EXPECT_EQ(index.find(id)->id, id);
        }
        EXPECT_EQ(index.find(3), nullptr);

        auto taken = index.take(index.find(1ull << 40));
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(taken->next_by_id, nullptr);
        EXPECT_EQ(index.find(1ull << 40), nullptr);
        EXPECT_NE(index.find(3ull << 40), nullptr);
        EXPECT_EQ(index.size(), std::size(ids) - 1);
        taken.reset();
        EXPECT_EQ(alive, static_cast<int>(std::size(ids)) - 1);

        std::set<std::uint64_t> seen;
        index.for_each([&](const record_t& r) { seen.insert(r.id); });
        EXPECT_EQ(seen.size(), index.size());
    }
    // The index frees what it still holds.
    EXPECT_EQ(alive, 0);
}

TEST(flow_index, buckets_grow_with_a_burst_and_shrink_after_it)
{
    int alive = 0;
    flow_index_t<record_t> index;
    const std::size_t least = index.bucket_count();
    constexpr std::uint64_t burst = 100000;
    for (std::uint64_t id = 1; id <= burst; ++id)
        index.insert(std::make_unique<record_t>(id * 7, &alive));
    EXPECT_GE(index.bucket_count(), burst);
    EXPECT_LE(index.bucket_count(), 2 * burst);
    for (std::uint64_t id = 1; id <= burst; ++id)
        ASSERT_NE(index.find(id * 7), nullptr) << id;

    // All but ten go: the buckets go with them, and those left are still found.
    index.erase_if([](const record_t& r) { return r.id > 70; });
    EXPECT_EQ(index.size(), 10u);
    EXPECT_EQ(alive, 10);
    EXPECT_LE(index.bucket_count(), 8 * least);
    for (std::uint64_t id = 1; id <= 10; ++id)
        EXPECT_NE(index.find(id * 7), nullptr) << id;
    EXPECT_EQ(index.find(77), nullptr);

    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(index.bucket_count(), least);
}

}  // namespace
