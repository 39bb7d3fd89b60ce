/*
 * Checks wrappers that are data and mutex in one: the standard lock guards take the object itself,
 * and the data is then used through that same object. While threads run, each access to the shared
 * data is made under a lock the caller takes.
 */
#include <libcore/common/cont/lockable.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using zorvane::libcore::common::cont::lockable_cont_t;
using zorvane::libcore::common::cont::lockable_var_t;

TEST(lockable, swapping_out_an_empty_container)
{
    lockable_cont_t<std::vector<int>> shared;
    std::vector<int> local;
    {
        std::unique_lock<std::mutex> lk(shared);
        // Exchanges the contents with a plain vector, so the lock is held only for the swap.
        local.swap(shared);
    }
    EXPECT_TRUE(local.empty());
    EXPECT_TRUE(shared.empty());
}

TEST(lockable, producer_appends_while_consumer_processes_swapped_batches)
{
    constexpr int total = 20000;
    lockable_cont_t<std::vector<std::shared_ptr<int>>> queue;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < total; ++i) {
            std::lock_guard<std::mutex> lk(queue);
            queue.push_back(std::make_shared<int>(i));
        }
        done = true;
    });

    std::vector<int> seen;
    int batches = 0;
    for (;;) {
        // Read before the swap on purpose. The producer sets `done` after its last append, so a
        // true here followed by an empty batch means nothing is left; read after the swap, it
        // could hide items appended in between.
        const bool last = done.load();
        std::vector<std::shared_ptr<int>> batch;
        {
            std::unique_lock<std::mutex> lk(queue);
            batch.swap(queue);
        }
        // Processing holds no lock; the producer keeps appending meanwhile.
        if (!batch.empty())
            ++batches;
        for (const auto& p : batch)
            seen.push_back(*p);
        if (last && batch.empty())
            break;
    }
    producer.join();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(seen[i], i) << "order of appending kept across batches";
    EXPECT_GE(batches, 1);
    EXPECT_TRUE(queue.empty());
}

TEST(lockable, value_under_its_lock)
{
    lockable_var_t<bool> flag(false);
    lockable_var_t<std::map<int, int>> counts;
    std::vector<std::thread> ts;
    // The locks on `counts` and `flag` are never held together, so their order cannot cause a
    // deadlock.
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                std::unique_lock<std::mutex> lk(counts);
                ++counts.value[i % 10];
            }
            std::lock_guard<std::mutex> lk(flag);
            flag.value = true;
        });
    for (auto& t : ts)
        t.join();
    std::unique_lock<std::mutex> lk(counts);
    // 1000 rounds over 10 keys add 100 per key and thread, 400 for the four threads.
    for (const auto& [k, v] : counts.value)
        EXPECT_EQ(v, 400) << k;
    EXPECT_TRUE(flag.try_lock());
    EXPECT_TRUE(flag.value);
    // `try_lock` leaves no guard behind, so the lock is released by hand before `flag` is
    // destroyed.
    flag.unlock();
}

}  // namespace
