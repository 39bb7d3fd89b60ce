// The heap the host-name manager holds for each flow that closed and waits for the
// minute's purge: after a burst of short connections these are most of what the
// service holds. 100,000 flows to one named address, as the applications manager
// reports them (both ends, region, type), added and closed; the heap in use
// (mallinfo2) before and after, per flow. The goal: a minute of 1,000 connections a
// second (a closed flow waits up to a minute for the purge) in 16 MiB, two fifths of
// the service's 40 MiB at that rate.
#include <main_mng/hostname_mng/hostname_mng.h>

#include <iptools/iptools.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <time.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace zorvane::service::manager;
using address_t = boost::asio::ip::address;
namespace pkt = zorvane::libpkt::data;

constexpr std::size_t flow_count = 100000;
constexpr std::size_t batch = 1000;
constexpr double per_flow_goal_bytes = 16.0 * 1024 * 1024 / 60000;

std::size_t heap_in_use()
{
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

pkt::flow_action_t action(pkt::flow_action_t_action_e kind, std::uint64_t id)
{
    pkt::flow_action_t a;
    a.set_action(kind);
    auto* info = a.mutable_info();
    info->set_pid(4242);
    info->set_app_id(17);
    info->set_bytes_a(1000 + id);
    info->set_bytes_b(3000 + id);
    auto* flow = info->mutable_flow();
    flow->set_id(id);
    flow->set_protocol(pkt::flow_t::tcp_k);
    flow->set_direction(pkt::flow_t::outbound_k);
    flow->mutable_type()->set_type(3);
    auto* remote = flow->mutable_remote();
    *remote->mutable_host()->mutable_addr() =
        zorvane::iptools::to_pkt_addr(boost::asio::ip::make_address("203.0.113.9"));
    remote->set_port(443);
    remote->mutable_region()->set_country_id(73);
    remote->mutable_region()->set_country_code("FR");
    auto* local = flow->mutable_local();
    *local->mutable_host()->mutable_addr() = zorvane::iptools::to_pkt_addr(boost::asio::ip::make_address("10.0.0.2"));
    local->set_port(static_cast<std::uint32_t>(32768 + id % 28000));
    return a;
}

void BM_heap_per_closed_flow(benchmark::State& state)
{
    double per_flow = 0;
    for (auto _ : state) {
        hostname_mng_t::links_t links;
        links.begin_block = [](hostname_mng_t::block_ptr_t& block, std::int64_t time) {
            block = std::make_shared<hostname_mng_t::block_t>(time);
        };
        links.commit_block = [](hostname_mng_t::block_ptr_t& block) { block.reset(); };
        auto mng = std::make_unique<hostname_mng_t>(links);
        std::vector<hostname_addrs_t> names;
        names.emplace_back("bench.example", std::vector<address_t>{boost::asio::ip::make_address("203.0.113.9")});
        mng->post_hostname_addrs(names);
        mng->process();

        const std::size_t before = heap_in_use();
        for (std::size_t i = 0; i < flow_count; i += batch) {
            // Added in one batch, closed in the next: each close finds its flow open.
            std::vector<pkt::flow_action_t> added, closed;
            for (std::size_t id = i + 1; id <= i + batch; ++id) {
                added.push_back(action(pkt::flow_action_t::added_k, id));
                closed.push_back(action(pkt::flow_action_t::closed_k, id));
            }
            mng->take_flow_actions(added);
            mng->process();
            mng->take_flow_actions(closed);
            mng->process();
        }
        const std::size_t after = heap_in_use();
        if (mng->flow_count() != flow_count)
            state.SkipWithError("not every flow was kept");
        per_flow = (static_cast<double>(after) - static_cast<double>(before)) / flow_count;
    }
    state.counters["bytes_per_closed_flow"] = per_flow;
    std::printf("%-44s %10.1f   goal <= %-6.0f %s\n", "heap per closed flow awaiting the purge, B", per_flow,
                per_flow_goal_bytes, per_flow <= per_flow_goal_bytes ? "met" : "not met");
}
BENCHMARK(BM_heap_per_closed_flow)->Iterations(1)->Unit(benchmark::kMillisecond);

// An address that two names share moves between them at each DNS answer, and every move
// files its flows again under the new name, each made anew from what is kept of it. Goal:
// a move at every DNS pull (1.25 s) of an address with 10,000 flows in 1% of a core.
constexpr std::size_t moved_flows = 10000;
constexpr double refile_goal_ns = 1.25e9 * 0.01 / moved_flows;

void BM_flows_filed_again_at_a_move(benchmark::State& state)
{
    hostname_mng_t::links_t links;
    links.begin_block = [](hostname_mng_t::block_ptr_t& block, std::int64_t time) {
        block = std::make_shared<hostname_mng_t::block_t>(time);
    };
    links.commit_block = [](hostname_mng_t::block_ptr_t& block) { block.reset(); };
    hostname_mng_t mng(links);
    const auto addr = boost::asio::ip::make_address("203.0.113.9");
    const auto answer = [&](const char* name) {
        std::vector<hostname_addrs_t> names;
        names.emplace_back(name, std::vector<address_t>{addr});
        mng.post_hostname_addrs(names);
        mng.process();
    };
    answer("a.bench.example");
    std::vector<pkt::flow_action_t> added;
    for (std::size_t id = 1; id <= moved_flows; ++id)
        added.push_back(action(pkt::flow_action_t::added_k, id));
    mng.take_flow_actions(added);
    mng.process();
    bool to_b = true;
    // The thread's own CPU time: a busy machine does not count against it.
    const auto cpu_ns = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
    };
    double spent = 0;
    for (auto _ : state) {
        const double t0 = cpu_ns();
        answer(to_b ? "b.bench.example" : "a.bench.example");
        spent += cpu_ns() - t0;
        to_b = !to_b;
    }
    const double per_flow_ns = spent / static_cast<double>(state.iterations()) / static_cast<double>(moved_flows);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * moved_flows));
    state.counters["ns_per_flow"] = per_flow_ns;
    std::printf("%-44s %10.1f   goal <= %-6.0f %s\n", "a move to another name, per flow filed again, ns", per_flow_ns,
                refile_goal_ns, per_flow_ns <= refile_goal_ns ? "met" : "not met");
}
BENCHMARK(BM_flows_filed_again_at_a_move)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
