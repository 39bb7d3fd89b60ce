/*
 * Tests the manager that runs requests on a database thread, with real SQLite files and a clock
 * the tests move by hand. A test posts requests from its own thread, lets passes run by a post or
 * a clock step, and learns of completions through responses called on the database thread. Waiting
 * until that thread sleeps again marks the end of a pass. Table contents are checked through a
 * separate connection to the file.
 */
#include "recording_response.h"
#include "support/test_support.h"

#include <libdb/db_mng.h>
#include <libdb/storage/sqlite/db_sqlite.h>

#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zorvane::libdb;
using namespace zorvane::libdb::testing;
namespace clock = zorvane::libcore::clock;
using storage::sqlite::db_sqlite_cfg_t;
using storage::sqlite::db_sqlite_t;
using strings = std::vector<std::string>;

// Counts completions; tests wait on it in real time, bounded.
class completion_t {
public:
    void done()
    {
        std::lock_guard<std::mutex> lk(lock);
        ++count;
        cv.notify_all();
    }
    // Waits for the total since construction, not for `n` further completions. The count is tested
    // before sleeping, so a completion that came earlier is not missed; false means ten seconds
    // went by.
    bool wait_for(int n)
    {
        std::unique_lock<std::mutex> lk(lock);
        return cv.wait_for(lk, std::chrono::seconds(10), [&] { return count >= n; });
    }
    int value()
    {
        std::lock_guard<std::mutex> lk(lock);
        return count;
    }

private:
    std::mutex lock;
    std::condition_variable cv;
    int count = 0;
};

class db_mng_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        cfg->file_path = dir.file("m.db");
        auto opened = std::make_shared<db_sqlite_t>(cfg);
        ASSERT_TRUE(opened->startup());
        // The storage is used directly from the test's thread only up to add_client(); after that
        // it belongs to the database thread.
        ASSERT_TRUE(opened->execute_one(std::make_shared<request_t>("CREATE TABLE t (who INTEGER, seq INTEGER);")));
        // Hundreds of commits: no need to wait for the disk in a test.
        auto fast = std::make_shared<request_t>("PRAGMA synchronous = OFF;");
        fast->is_query = true;
        ASSERT_TRUE(opened->execute_one(fast));
        storage = opened;
        manager->startup();
        ASSERT_TRUE(manager->is_running());
        // The thread's first pass runs at once; let it go by before there is work.
        ASSERT_TRUE(clock::wait_for_sleepers(1));
        // add_client() takes the pointer it is given and leaves it null. A copy is passed so that
        // `storage` can still tell later whether the file is open.
        std::shared_ptr<storage::storage_t> taken = storage;
        manager->add_client(taken, client);
        ASSERT_EQ(taken, nullptr);
        ASSERT_NE(client, nullptr);
    }

    void TearDown() override
    {
        // Some tests have already made both calls, so here the handle may be null and the manager
        // already stopped; both must bear being repeated.
        manager->remove_client(client);
        manager->cleanup();
    }

    // Lets the database thread run its next pass.
    void next_pass()
    {
        // The thread has to be asleep on the clock before it is stepped, or the step could pass
        // before there is a sleeper to wake.
        ASSERT_TRUE(clock::wait_for_sleepers(1));
        clock::step(100);
    }

    std::shared_ptr<request_t> insert(int who, int seq, std::shared_ptr<response_t> response = {})
    {
        auto r = std::make_shared<request_t>("INSERT INTO t VALUES (?, ?);");
        r->add_param(std::int32_t{who});
        r->add_param(std::int32_t{seq});
        r->response = std::move(response);
        return r;
    }

    // A second client on a file of its own, started and registered.
    struct other_t {
        temp_dir_t dir;
        std::shared_ptr<db_sqlite_cfg_t> cfg = std::make_shared<db_sqlite_cfg_t>();
        std::shared_ptr<db_sqlite_t> storage;
        std::shared_ptr<db_mng_cln_t> client;
    };
    // The file lies in the folder owned by `o`. A test therefore removes this client and sees its
    // storage closed before `o` goes out of scope.
    void add_other(other_t& o)
    {
        o.cfg->file_path = o.dir.file("o.db");
        o.storage = std::make_shared<db_sqlite_t>(o.cfg);
        ASSERT_TRUE(o.storage->startup());
        std::shared_ptr<storage::storage_t> taken = o.storage;
        manager->add_client(taken, o.client);
    }

    int rows()
    {
        // A connection of its own sees committed rows only, and leaves the storage to the thread
        // that uses it.
        inspector_t second(cfg->file_path);
        return std::stoi(second.scalar("SELECT count(*) FROM t;"));
    }

    // Members are destroyed in reverse order, so the manual clock and the folder outlast the
    // manager and the storage.
    clock::manual_clock_t manual;
    temp_dir_t dir;
    error_log_t log;
    std::shared_ptr<db_sqlite_cfg_t> cfg = std::make_shared<db_sqlite_cfg_t>();
    std::shared_ptr<db_sqlite_t> storage;
    std::shared_ptr<db_mng_t> manager = std::make_shared<db_mng_t>(std::make_shared<db_mng_cfg_t>());
    std::shared_ptr<db_mng_cln_t> client;
};

// Records the order in which one poster's requests complete.
class ordered_response_t : public response_t {
public:
    ordered_response_t(std::mutex& lock_, std::map<int, std::vector<int>>& seen_, completion_t& all_, int who_,
                       int seq_)
        : lock(lock_), seen(seen_), all(all_), who(who_), seq(seq_)
    {}
    void on_complete() override
    {
        {
            // Called on the database thread. The number is recorded before the completion is
            // counted, so whoever sees the count also finds the entry in `seen`.
            std::lock_guard<std::mutex> lk(lock);
            seen[who].push_back(seq);
        }
        all.done();
    }

private:
    std::mutex& lock;
    std::map<int, std::vector<int>>& seen;
    completion_t& all;
    int who;
    int seq;
};

TEST_F(db_mng_test, requests_of_several_threads_complete_in_posting_order_and_all_run_by_cleanup)
{
    constexpr int posters = 4;
    constexpr int per_poster = 60;
    std::mutex lock;
    std::map<int, std::vector<int>> seen;
    completion_t all;

    std::vector<std::thread> threads;
    for (int who = 0; who < posters; ++who) {
        threads.emplace_back([&, who] {
            for (int seq = 0; seq < per_poster;) {
                // Singles and batches of three, mixed.
                if (seq % 7 == 3 && seq + 3 <= per_poster) {
                    // Batches start at 3, 10, 17 and so on up to 52. 59 also leaves remainder 3,
                    // but 59 + 3 is over 60, so it is posted alone.
                    std::vector<std::shared_ptr<request_t>> batch;
                    for (int k = 0; k < 3; ++k, ++seq) {
                        batch.push_back(
                            insert(who, seq, std::make_shared<ordered_response_t>(lock, seen, all, who, seq)));
                    }
                    manager->post_requests(client, batch);
                    // An accepted post takes the requests: the vector is left empty here, and the
                    // single pointer below is left null.
                    EXPECT_TRUE(batch.empty());
                } else {
                    auto r = insert(who, seq, std::make_shared<ordered_response_t>(lock, seen, all, who, seq));
                    manager->post_request(client, r);
                    EXPECT_EQ(r, nullptr);
                    ++seq;
                }
            }
        });
    }
    // Passes run while the posters post.
    for (int i = 0; i < 5; ++i) {
        // Five passes need not cover all the posts; what is still queued is left for cleanup() to
        // run.
        next_pass();
    }
    for (auto& t : threads) {
        t.join();
    }
    manager->remove_client(client);
    manager->cleanup();

    // Read without waiting, and `seen` below without its lock: cleanup() must have run the whole
    // queue and finished with the thread before it returns.
    EXPECT_EQ(all.value(), posters * per_poster);
    for (int who = 0; who < posters; ++who) {
        std::vector<int> expected(per_poster);
        for (int i = 0; i < per_poster; ++i) {
            expected[i] = i;
        }
        EXPECT_EQ(seen[who], expected) << "poster " << who;
    }
    EXPECT_EQ(rows(), posters * per_poster);
    EXPECT_FALSE(storage->is_open());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(db_mng_test, item_posted_from_a_response_runs_in_the_next_pass)
{
    completion_t first_done, second_done;
    auto second = std::make_shared<recording_response_t>(0, "second");
    second->then = [&] { second_done.done(); };
    auto first = std::make_shared<recording_response_t>(0, "first");
    // Runs on the database thread, inside the pass that completes `first`, so the new request
    // arrives while that pass is still going on.
    first->then = [&] {
        auto r = insert(2, 0, second);
        manager->post_request(client, r);
        first_done.done();
    };
    auto r = insert(1, 0, first);
    manager->post_request(client, r);

    next_pass();
    ASSERT_TRUE(first_done.wait_for(1));
    // The pass is over once the thread sleeps again; the clock has not moved.
    ASSERT_TRUE(clock::wait_for_sleepers(1));
    // Had the pass taken up requests posted during it, a response that keeps posting could hold it
    // forever.
    EXPECT_TRUE(second->events().empty());

    clock::step(100);
    ASSERT_TRUE(second_done.wait_for(1));
    EXPECT_EQ(second->events(), strings{"second complete 1"});
}

TEST_F(db_mng_test, posts_from_outside_run_at_once_without_a_clock_step)
{
    // The idle thread sleeps far longer than a round; a post wakes it. One client, a
    // second one added later and a batch: each is run with the clock standing still.
    completion_t done;
    auto single = std::make_shared<recording_response_t>(0, "single");
    single->then = [&] { done.done(); };
    auto r = insert(1, 0, single);
    manager->post_request(client, r);
    ASSERT_TRUE(done.wait_for(1));

    other_t other;
    add_other(other);
    std::vector<std::shared_ptr<request_t>> batch;
    // The insert compiles only once the table exists, so its completion also shows that the batch
    // ran in order.
    batch.push_back(std::make_shared<request_t>("CREATE TABLE made (x);"));
    auto last = std::make_shared<recording_response_t>(0, "batch");
    last->then = [&] { done.done(); };
    auto marker = std::make_shared<request_t>("INSERT INTO made VALUES (1);");
    marker->response = last;
    batch.push_back(marker);
    manager->post_requests(other.client, batch);
    // Two in total: the single request above and the last one of this batch.
    ASSERT_TRUE(done.wait_for(2));

    // A close is seen at once too: the storage is cleaned up.
    manager->remove_client(other.client);
    // Closing a storage completes no response, so its state is polled, for about five seconds at
    // most.
    for (int i = 0; i < 1000 && other.storage->is_open(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(other.storage->is_open());
    // The batch wrote to the other client's file, so only the single row is found here.
    EXPECT_EQ(rows(), 1);
}

TEST_F(db_mng_test, refused_posts_leave_the_request_with_the_caller)
{
    auto other = std::make_shared<db_mng_t>(std::make_shared<db_mng_cfg_t>());
    // A copy, because an accepted removal sets the handle passed in to null; an unchanged copy
    // shows that the call was refused.
    auto foreign = client;
    other->remove_client(foreign);
    EXPECT_EQ(foreign, client) << "a handle of another manager is left alone";

    auto r = insert(1, 0);
    other->post_request(client, r);
    EXPECT_NE(r, nullptr);
    std::shared_ptr<db_mng_cln_t> none;
    manager->post_request(none, r);
    EXPECT_NE(r, nullptr);

    // Removal clears `client`, so a second handle is kept to post through after the client is
    // closed.
    auto kept = client;
    manager->remove_client(client);
    EXPECT_EQ(client, nullptr);
    manager->post_request(kept, r);
    EXPECT_NE(r, nullptr);
    std::vector<std::shared_ptr<request_t>> batch{insert(1, 1)};
    manager->post_requests(kept, batch);
    EXPECT_EQ(batch.size(), 1u);

    manager->cleanup();
    // The refused requests must not have run either, neither the single one nor the batch.
    EXPECT_EQ(rows(), 0);
}

TEST_F(db_mng_test, empty_batch_is_accepted_and_dropped)
{
    std::vector<std::shared_ptr<request_t>> empty;
    manager->post_requests(client, empty);
    // A normal request after the empty batch shows that the queue goes on past it.
    auto r = insert(1, 0);
    manager->post_request(client, r);
    manager->remove_client(client);
    manager->cleanup();
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(db_mng_test, client_added_and_removed_before_a_pass_runs_its_queue_and_is_cleaned_up)
{
    other_t other;
    add_other(other);
    auto r = std::make_shared<request_t>("CREATE TABLE made (x);");
    manager->post_request(other.client, r);
    // Removing the client must not discard the request just posted: the queue is run first, and
    // only then is the storage closed.
    manager->remove_client(other.client);

    // A marker on the first client, which comes earlier in the pass.
    completion_t marker;
    auto response = std::make_shared<recording_response_t>(0);
    response->then = [&] { marker.done(); };
    auto m = insert(1, 0, response);
    manager->post_request(client, m);
    next_pass();
    ASSERT_TRUE(marker.wait_for(1));
    // The marker completes in the middle of a pass. Only when the thread sleeps again has the
    // second client, later in the order, been handled as well.
    ASSERT_TRUE(clock::wait_for_sleepers(1));
    EXPECT_FALSE(other.storage->is_open());
    inspector_t second(other.cfg->file_path);
    // Read from the file itself, since the client and its storage connection are gone by now.
    EXPECT_EQ(second.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'made';"), "1");
}

TEST_F(db_mng_test, exception_from_a_response_does_not_stop_the_thread)
{
    auto thrower = std::make_shared<recording_response_t>(0);
    // Not an SQLite exception, so it also tests the handling of errors that come from the response
    // rather than the database.
    thrower->then = [] { throw std::logic_error("bad callback"); };
    completion_t after_done;
    auto after = std::make_shared<recording_response_t>(0);
    after->then = [&] { after_done.done(); };
    auto a = insert(1, 0, thrower);
    auto b = insert(1, 1, after);
    manager->post_request(client, a);
    next_pass();
    // The thread reaching its sleep again shows that it survived the exception, before the second
    // request is posted.
    ASSERT_TRUE(clock::wait_for_sleepers(1));
    manager->post_request(client, b);
    clock::step(100);
    ASSERT_TRUE(after_done.wait_for(1));
    // The whole log is compared: one line for the throwing response, with its SQL text and
    // message, and none for the request after it.
    EXPECT_EQ(log.lines(), strings{"zorvane::libdb::storage::sqlite::db_sqlite_t::execute: exception on 'INSERT "
                                   "INTO t VALUES (?, ?);': bad callback"});
}

}  // namespace
