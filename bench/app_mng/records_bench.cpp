// Driver records taken into the application register per second, with 1,000 and
// 10,000 live flows: every record of a batch names a live flow whose counters grew.
#include <main_mng/app_mng/app_mng.h>

#include <libplatform/package/fake/fake_package_db.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using zorvane::service::manager::app_mng_t;
using zorvane::service::manager::app_stores_t;
namespace pkt = zorvane::libpkt::data;

// Keeps applications in memory and drops the blocks, so only the register is timed.
class null_stores_t : public app_stores_t {
public:
    // Writes a fresh id into the caller's record. Ids start at 2 and only grow, so no two
    // applications added to one store share an id.
    bool add_app(info_t& info) override
    {
        info.mutable_app()->set_id(next_id++);
        return false;
    }
    bool update_app(const info_t&) override { return true; }
    bool find_app(info_t&) override { return false; }
    // Hands out a real block in memory for the register to fill. The insert and update calls below
    // merely release the caller's pointer, which frees the block once nobody else holds it.
    void begin_block(std::shared_ptr<block_t>& block, std::int64_t time) override
    {
        block = std::make_shared<block_t>(time);
    }
    void insert_block(std::shared_ptr<block_t>& block) override { block.reset(); }
    void update_block(std::shared_ptr<block_t>& block) override { block.reset(); }

private:
    std::uint32_t next_id = 2;
};

// Builds a record whose identity depends only on the flow and process numbers, so repeating them
// describes the same flow again.
zorvane::libio::flow_info_t record(std::uint64_t flow, std::uint64_t pid, std::uint64_t bytes)
{
    zorvane::libio::flow_info_t r;
    r.flow_id = flow;
    r.process_id = pid;
    r.ip_protocol = 6;
    r.address_family = 2;
    r.direction = 2;
    r.flow_state = 1;
    r.local_address = {192, 0, 2, 10};
    // Only the low eight bits of the id fit here, so flows 1 and 257 share a remote address. Their
    // local ports, 30001 and 30257, keep them apart.
    r.remote_address = {198, 51, 100, static_cast<std::uint8_t>(flow & 0xff)};
    r.local_port = static_cast<std::uint16_t>(30000 + flow % 30000);
    r.remote_port = 443;
    r.bytes_received = bytes;
    r.bytes_sent = bytes / 2;
    // The process picks one of 26 paths: process 1000 leaves remainder 12 and ends in "m". Many
    // processes therefore share a program.
    r.application_path = u"/usr/lib/bench/prog" + std::u16string(1, static_cast<char16_t>(u'a' + pid % 26));
    return r;
}

void records_per_second(benchmark::State& state)
{
    const auto live = static_cast<std::uint64_t>(state.range(0));
    constexpr std::uint64_t flows_per_process = 10;
    constexpr std::size_t batch_size = 1000;

    // The callback derives its value from the process number alone, so a process gets the same
    // answer at each call.
    app_mng_t mng(std::make_shared<null_stores_t>(), [](std::uint64_t pid) { return pid * 7 + 1; });
    mng.startup(std::make_shared<app_mng_t::complete_handlers_t>(),
                std::make_shared<app_mng_t::app_resolver_t>(
                    std::make_shared<zorvane::libplatform::package::fake_package_db_t>()));

    std::vector<zorvane::libio::flow_info_t> all;
    // Ten flows share a process, apart from the first group: flows 1 to 9 go to process 1000,
    // flows 10 to 19 to 1001.
    for (std::uint64_t f = 1; f <= live; ++f)
        all.push_back(record(f, 1000 + f / flows_per_process, 1));
    // Makes all the flows live before timing, so the loop meets known flows rather than new ones.
    mng.on_driver_flows(1, all);
    mng.process();

    // Starts above the 1 byte given at set-up and rises by one per batch. With 10,000 live flows a
    // given flow comes round every tenth batch, with 2 bytes and then 12, so its counters have
    // grown each time.
    std::uint64_t bytes = 2;
    std::size_t next = 0;
    std::int64_t second = 2;
    std::vector<zorvane::libio::flow_info_t> batch(batch_size);
    for (auto _ : state) {
        for (auto& r : batch) {
            r = all[next];
            r.bytes_received = bytes;
            r.bytes_sent = bytes;
            // Carries on where the last batch stopped and wraps at the end, so all live flows are
            // visited in turn.
            next = (next + 1) % all.size();
        }
        ++bytes;
        mng.on_driver_flows(second++, batch);
        mng.process();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch_size));
    // Read after the run, so the report shows how many flows the register really held beside the
    // requested number.
    state.counters["live_flows"] = static_cast<double>(mng.flow_count());
}

BENCHMARK(records_per_second)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
