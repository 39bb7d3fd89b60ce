// Events per second through the alerts engine: batches of flow events of
// thousands of actions each, delivered on one ALERTS pass to the handlers
// (the network access monitor gathers their pieces). The same batches are
// also timed through a handler that does nothing, to tell the engine's own
// cost (copy, queue, swap, dispatch) from the monitor's.
#include <main_mng/alerts_mng/alerts_mng.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace zorvane::service::manager;
namespace pd = zorvane::libpkt::data;

class null_storage_t : public alerts::alerts_storage_t {
public:
    void select_handlers(const rows_completion_t& completion) override
    {
        handler_rows_t none;
        completion(0, none);
    }
    bool store_handler_settings(int, int, int, std::vector<std::uint8_t>&) override { return true; }
    bool store_handler_cache(int, std::vector<std::uint8_t>&) override { return true; }
    bool add_alert(pd::alert_data_t&) override { return true; }
    bool add_transient_alert(pd::alert_data_t&) override { return true; }
};

struct idle_handler_t : alerts::handlers::base_handler_t {
    explicit idle_handler_t(std::shared_ptr<alerts::handlers::base_core_t> core)
        : base_handler_t(8, alerts::events::flow_k, std::move(core))
    {
    }
    void handle(const alerts::events::event_ptr_t&) override {}
};

std::vector<pd::flow_action_t> make_actions(int count, std::uint64_t& next_flow)
{
    std::vector<pd::flow_action_t> actions(count);
    for (int i = 0; i < count; ++i) {
        auto* info = actions[i].mutable_info();
        info->set_app_id(static_cast<std::uint32_t>(2 + i % 500));
        info->set_pid(i % 7 == 0 ? 1 : 1000 + i % 50);
        info->mutable_flow()->set_id(next_flow++);
        info->mutable_flow()->mutable_remote()->set_port(443);
        if (i % 3 == 0)
            actions[i].set_action(pd::flow_action_t_action_e_updated_k);
    }
    return actions;
}

void run(benchmark::State& state, alerts::handlers::handler_factory_t factory)
{
    const int actions_per_event = static_cast<int>(state.range(0));
    constexpr int events_per_batch = 8;
    alerts_mng_t mng(std::make_shared<null_storage_t>(), std::move(factory));
    mng.start();
    mng.process_events();  // creates the handlers

    std::uint64_t next_flow = 1;
    std::vector<std::vector<pd::flow_action_t>> batches;
    for (int i = 0; i < events_per_batch; ++i)
        batches.push_back(make_actions(actions_per_event, next_flow));

    for (auto _ : state) {
        for (const auto& batch : batches)
            mng.post_flow_actions(batch);
        mng.process_events();
    }
    state.SetItemsProcessed(state.iterations() * events_per_batch);
    state.counters["actions/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * events_per_batch * actions_per_event, benchmark::Counter::kIsRate);
}

void bm_flow_events_monitors(benchmark::State& state)
{
    run(state, alerts::handlers::default_handler_factory());
}

void bm_flow_events_engine_only(benchmark::State& state)
{
    run(state, {[](const std::shared_ptr<alerts::handlers::base_core_t>& core) {
        return std::make_unique<idle_handler_t>(core);
    }});
}

BENCHMARK(bm_flow_events_monitors)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_flow_events_engine_only)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
