// DNS answers applied per second by the host-name manager whose cache holds
// 100,000 names: answers repeated for known names, and new names at the
// cache's bound, where every new address pushes out the oldest one.
#include <main_mng/hostname_mng/hostname_mng.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zorvane::service::manager;
using address_t = boost::asio::ip::address;

// The fill loop steps by batch, so cached_names must be a multiple of it: 100,000 / 1,000 gives
// 100 full batches and exactly 100,000 names. Otherwise the last batch would run past the count.
constexpr std::size_t cached_names = 100000;
constexpr std::size_t batch = 1000;

// Name i with its one address, 10.x.y.z.
hostname_addrs_t answer(std::size_t i)
{
    const auto v4 = boost::asio::ip::address_v4(static_cast<std::uint32_t>(0x0A000000u + i));
    return hostname_addrs_t("host" + std::to_string(i) + ".bench.example", {address_t(v4)});
}

std::unique_ptr<hostname_mng_t> make_manager(std::size_t max_addrs)
{
    hostname_mng_t::links_t links;
    // Blocks are made in memory and dropped at commit, so no storage cost enters the figures.
    links.begin_block = [](hostname_mng_t::block_ptr_t& block, std::int64_t time) {
        block = std::make_shared<hostname_mng_t::block_t>(time);
    };
    links.commit_block = [](hostname_mng_t::block_ptr_t& block) { block.reset(); };
    hostname_mng_t::limits_t limits;
    limits.max_addrs = max_addrs;
    auto mng = std::make_unique<hostname_mng_t>(links, limits);
    for (std::size_t i = 0; i < cached_names; i += batch) {
        std::vector<hostname_addrs_t> answers;
        for (std::size_t j = i; j < i + batch; ++j) {
            answers.push_back(answer(j));
        }
        mng->post_hostname_addrs(answers);
        mng->process();
    }
    return mng;
}

void BM_repeated_answers(benchmark::State& state)
{
    // Room for twice the names filled in, so the bound plays no part here.
    auto mng = make_manager(2 * cached_names);
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<hostname_addrs_t> answers;
        for (std::size_t j = 0; j < batch; ++j) {
            // The step of 97 spreads a batch over the cache without repeats: the last offset is
            // 999 * 97 = 96,903, below 100,000, so all 1,000 indexes differ.
            answers.push_back(answer((next + j * 97) % cached_names));
        }
        next = (next + 1) % cached_names;
        state.ResumeTiming();
        mng->post_hostname_addrs(answers);
        mng->process();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
    state.counters["names"] = static_cast<double>(mng->name_count());
}
BENCHMARK(BM_repeated_answers)->Unit(benchmark::kMicrosecond);

void BM_new_names_at_the_bound(benchmark::State& state)
{
    // The bound equals the number of names filled in, so the cache starts full.
    auto mng = make_manager(cached_names);
    std::size_t next = cached_names;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<hostname_addrs_t> answers;
        for (std::size_t j = 0; j < batch; ++j) {
            // next starts at 100,000 and never wraps, so no answer repeats a filled name or an
            // earlier round's.
            answers.push_back(answer(next++));
        }
        state.ResumeTiming();
        mng->post_hostname_addrs(answers);
        mng->process();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
    state.counters["names"] = static_cast<double>(mng->name_count());
}
BENCHMARK(BM_new_names_at_the_bound)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
