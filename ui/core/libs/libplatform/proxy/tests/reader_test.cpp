// The reader off the caller's thread: a user read that hangs leaves the caller and the
// machine-wide read going, results are taken once, and the reader's end does not wait
// on the hung read.
#include <libplatform/proxy/fake/fake_proxy.h>
#include <libplatform/proxy/reader.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zorvane::libplatform::proxy {
namespace {

TEST(proxy_reader, a_hung_user_read_holds_neither_the_caller_nor_the_machine_read)
{
    auto source = std::make_shared<fake::fake_proxy_source_t>();
    source->machine = {"http=m:1", ""};
    source->users = {{1000, "ann", {"http=u:1", ""}}};
    source->hold();
    proxy_reader_t reader(source);
    machine_read_t m;
    users_read_t u;

    const auto start = std::chrono::steady_clock::now();
    reader.request();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // The machine read finishes while the user read is held.
    for (int i = 0; i < 500 && !reader.take(m); ++i)
        reader.wait_finished(1, 10);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.values.proxy, "http=m:1");
    EXPECT_FALSE(reader.take(u));
    EXPECT_FALSE(reader.take(m)) << "a result is taken once";
    // Asking again while the user read runs starts no second one.
    reader.request();
    source->release();
    ASSERT_TRUE(reader.wait_finished(1, 5000));
    ASSERT_TRUE(reader.take(u));
    ASSERT_TRUE(u.ok);
    ASSERT_EQ(u.users.size(), 1u);
    EXPECT_EQ(u.users[0].values.proxy, "http=u:1");
    reader.request();
    EXPECT_TRUE(reader.wait_finished(2, 5000));
}

TEST(proxy_reader, its_end_does_not_wait_for_a_hung_read)
{
    auto source = std::make_shared<fake::fake_proxy_source_t>();
    source->hold();
    auto reader = std::make_unique<proxy_reader_t>(source);
    reader->request();
    std::uint64_t for_ms = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!reader->users_running(for_ms) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(reader->users_running(for_ms));
    const auto start = std::chrono::steady_clock::now();
    reader.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    // The left thread still holds the source and lets it go once the read returns.
    EXPECT_GT(source.use_count(), 1);
    source->release();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (source.use_count() > 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    EXPECT_EQ(source.use_count(), 1);
}

}  // namespace
}  // namespace zorvane::libplatform::proxy
