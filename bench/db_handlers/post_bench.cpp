// The traffic storage's post, once a second, as a busy host makes it: a second of
// traffic of N connections (one sample each) and, with the second argument 1, each
// connection's counts, written with the running periods in one transaction. Timed
// from the post until the database has run it; the rows and counts of one post are
// the same size every second.
#include <main_mng/db_handlers/traffic_stats/db_traffic_storage.h>

#include <libdb/request.h>
#include <libdb/response.h>
#include <libdb/storage/sqlite/db_sqlite_cfg.h>

#include <libcore/time/clock.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using zorvane::service::manager::db::db_storage_t;
using zorvane::service::manager::db::db_traffic_storage_t;
namespace data = zorvane::libpkt::data;

// Told once the requests posted before it have run.
class barrier_t : public zorvane::libdb::response_t {
public:
    // Called by the database side. Setting the flag under the lock means a completion that comes
    // before wait is not lost.
    void on_complete() override
    {
        std::lock_guard<std::mutex> lk(lock);
        done = true;
        cv.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lk(lock);
        // The flag is never cleared, so a barrier serves one request only; each iteration makes a
        // new one.
        cv.wait(lk, [this] { return done; });
    }
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
};

void BM_traffic_post_per_second(benchmark::State& state)
{
    const auto connections = static_cast<std::uint32_t>(state.range(0));
    const bool counts = state.range(1) != 0;
    // The process id keeps runs at the same time on separate files, and a file left under this
    // name is removed so that the run starts empty.
    const std::string path = "/tmp/zv_traffic_post_bench_" + std::to_string(::getpid()) + ".db";
    std::filesystem::remove(path);
    db_storage_t storage;
    auto cfg = std::make_shared<zorvane::libdb::storage::sqlite::db_sqlite_cfg_t>();
    cfg->file_path = path;
    if (!storage.startup(std::make_shared<zorvane::libdb::db_mng_cfg_t>(), cfg)) {
        state.SkipWithError("storage did not start");
        return;
    }
    {
        // The traffic storage refers to the database storage, so it is cleaned up and destroyed in
        // this inner block before the database is shut down.
        db_traffic_storage_t traffic(storage);
        // The rows loaded are ignored, but the load has to finish: the loop below polls until the
        // storage reports itself started, so start-up is not mixed into the first post.
        traffic.load_cache([](const db_traffic_storage_t::traffic_data_t&) {});
        while (!traffic.is_started())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Starts at the present and rises by one per iteration, so each block has its own second
        // however long the iteration takes.
        std::int64_t second = zorvane::libcore::clock::wall_seconds();
        std::uint64_t moved = 1;
        for (auto _ : state) {
            auto block = std::make_shared<db_traffic_storage_t::block_t>(second++);
            for (std::uint32_t i = 0; i < connections; ++i) {
                data::flow_t flow;
                auto* addr = flow.mutable_remote()->mutable_host()->mutable_addr();
                addr->set_family(data::ip_addr_t::ipv4_k);
                addr->set_ipv4(0x0A000000u + i);
                flow.mutable_remote()->set_port(443);
                data::application_info_t info;
                info.mutable_app()->set_id(2 + i % 50);
                block->add_sample(flow, info, 1000, 100);
                if (counts) {
                    db_traffic_storage_t::flow_count_t c;
                    c.l4 = 6;
                    c.family = 2;
                    c.local = {192, 0, 2, 10};
                    // The same address as the sample's, split into bytes: connection 258 is 10, 0,
                    // 1, 2.
                    c.remote = {10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                                static_cast<std::uint8_t>(i)};
                    c.local_port = static_cast<std::uint16_t>(30000 + i % 30000);
                    c.remote_port = 443;
                    // Counts are running totals while the sample above holds one second's bytes.
                    // They rise by the sample's amounts: the third block carries 300 sent and
                    // 3,000 received.
                    c.sent = 100 * moved;
                    c.received = 1000 * moved;
                    block->_counts.push_back(c);
                }
            }
            ++moved;
            traffic.update_block(block);
            traffic.process();
            // The post timer's second, out of the timing.
            while (traffic.next_due_ms(zorvane::libcore::clock::mono_ms()) > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Timing starts only here, after the block has been built and handed over and the
            // timer has come due. It covers the timer's post and the database's work on it.
            const auto start = std::chrono::steady_clock::now();
            traffic.on_timer();
            auto barrier = std::make_shared<barrier_t>();
            // A trivial query posted behind the traffic. Requests run in order, so its completion
            // shows that those posted before it are done.
            auto request = std::make_shared<zorvane::libdb::request_t>("SELECT 1;");
            request->is_query = true;
            request->response = barrier;
            storage.post_request(request);
            barrier->wait();
            // Reports just the measured span; UseManualTime makes the library take this in place
            // of its own clock.
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        traffic.cleanup();
    }
    storage.cleanup();
    std::filesystem::remove(path);
    state.counters["connections"] = connections;
}

}  // namespace

// The iteration count is fixed because each one waits for the post timer but reports only the
// short span after it. Left to fill a minimum time with such spans, the library could run for very
// long.
BENCHMARK(BM_traffic_post_per_second)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

BENCHMARK_MAIN();
