// Events per second through the alerts engine: batches of flow events of
// thousands of actions each, delivered on one ALERTS pass to the handlers
// (the network access monitor gathers their pieces, the traffic limit
// counts their bytes). The same batches are
// also timed through a handler that does nothing, to tell the engine's own
// cost (copy, queue, swap, dispatch) from the monitor's.
#include <main_mng/alerts_mng/alerts_mng.h>
#include <main_mng/alerts_mng/handlers/overall_traffic_mntr.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace zorvane::service::manager;
namespace pd = zorvane::libpkt::data;

// Storage that keeps nothing: reads come back empty and each write reports success, so the engine
// runs with no database work in the timing.
class null_storage_t : public alerts::alerts_storage_t {
public:
    void select_handlers(const rows_completion_t& completion) override
    {
        // The completion runs inside this call, on the caller's thread, with an empty set of rows,
        // so handlers start without saved settings or cache.
        handler_rows_t none;
        completion(0, none);
    }
    bool store_handler_settings(int, int, int, std::vector<std::uint8_t>&) override { return true; }
    bool store_handler_cache(int, std::vector<std::uint8_t>&) override { return true; }
    bool add_alert(pd::alert_data_t&) override { return true; }
    bool add_transient_alert(pd::alert_data_t&) override { return true; }
};

// Subscribes to flow events with a handler that does no work, which leaves the engine's delivery
// as the cost being measured.
struct idle_handler_t : alerts::handlers::base_handler_t {
    explicit idle_handler_t(std::shared_ptr<alerts::handlers::base_core_t> core)
        : base_handler_t(8, alerts::events::flow_k, std::move(core))
    {}
    void handle(const alerts::events::event_ptr_t&) override {}
};

// Takes next_flow by reference so ids run on from one batch to the next: with 1,000 actions the
// first batch holds ids 1 to 1000 and the second starts at 1001.
std::vector<pd::flow_action_t> make_actions(int count, std::uint64_t& next_flow)
{
    std::vector<pd::flow_action_t> actions(count);
    for (int i = 0; i < count; ++i) {
        auto* info = actions[i].mutable_info();
        // Application ids cycle through 2 to 501; the action at i = 500 is back at 2.
        info->set_app_id(static_cast<std::uint32_t>(2 + i % 500));
        // Every seventh action belongs to process 1 and the rest to 1000 to 1049: i = 7 gives 1, i
        // = 8 gives 1008.
        info->set_pid(i % 7 == 0 ? 1 : 1000 + i % 50);
        info->mutable_flow()->set_id(next_flow++);
        info->mutable_flow()->mutable_remote()->set_port(443);
        // One action in three is marked as an update; the other two keep the message's default
        // action.
        if (i % 3 == 0)
            actions[i].set_action(pd::flow_action_t_action_e_updated_k);
    }
    return actions;
}

// Everything up to the loop is set-up and stays out of the timing: start, the first
// process_events, and the batches, which are built once and posted again on each iteration.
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

    // All eight events are queued before the single process_events call, so one pass delivers the
    // lot. The posting is timed too, since it is part of the engine's cost.
    for (auto _ : state) {
        for (const auto& batch : batches)
            mng.post_flow_actions(batch);
        mng.process_events();
    }
    // An item here is an event, not an action. Ten iterations at 1,000 actions make 80 items but
    // 80,000 actions, which the counter below divides by the measured time.
    state.SetItemsProcessed(state.iterations() * events_per_batch);
    state.counters["actions/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * events_per_batch * actions_per_event, benchmark::Counter::kIsRate);
}

void bm_flow_events_monitors(benchmark::State& state) { run(state, alerts::handlers::default_handler_factory()); }

void bm_flow_events_engine_only(benchmark::State& state)
{
    run(state, {[](const std::shared_ptr<alerts::handlers::base_core_t>& core) {
            return std::make_unique<idle_handler_t>(core);
        }});
}

// Traffic of 1,000 applications, four open flows each: every event carries one
// byte-counter update per flow, as a driver pull does; the monitors (the
// traffic limit counts them) take one event per iteration.
void bm_traffic_events(benchmark::State& state, alerts::handlers::handler_factory_t factory)
{
    // These give 4,000 flows. Flow f belongs to application f % 1000, so flows 0, 1000, 2000 and
    // 3000 share application id 2 and process 1000.
    constexpr int apps = 1000;
    constexpr int flows_per_app = 4;
    constexpr int rounds = 16;
    alerts_mng_t mng(std::make_shared<null_storage_t>(), std::move(factory));
    mng.start();
    mng.process_events();

    // Builds the same identity for a flow number each time, so an update names the flow that was
    // opened earlier. Flow 6 has application id 8, process 1006, flow id 7 and port 1030.
    auto action_for = [](int flow, std::uint64_t bytes, pd::flow_action_t_action_e kind) {
        pd::flow_action_t a;
        a.set_action(kind);
        auto* info = a.mutable_info();
        info->set_app_id(static_cast<std::uint32_t>(2 + flow % apps));
        info->set_pid(1000 + flow % apps);
        info->set_bytes_a(bytes);
        // Integer division: the opening 1500 bytes give 187 here.
        info->set_bytes_b(bytes / 8);
        info->mutable_flow()->set_id(static_cast<std::uint64_t>(flow + 1));
        info->mutable_flow()->mutable_remote()->set_port(static_cast<std::uint32_t>(1024 + flow));
        // Since 1,000 is a multiple of 5, the four flows of an application either all carry this
        // type or all lack it.
        if (flow % 5 == 0)
            info->mutable_flow()->mutable_type()->set_type(0x1000);
        return a;
    };
    std::vector<pd::flow_action_t> opened;
    for (int f = 0; f < apps * flows_per_app; ++f)
        opened.push_back(action_for(f, 1500, pd::flow_action_t_action_e_added_k));
    // The flows are opened and processed before timing starts, so the loop measures updates of
    // flows the handlers have already been told of.
    mng.post_flow_actions(opened);
    mng.process_events();
    // Updates are prepared ahead so that building messages is not timed. The byte values are
    // running totals: round 0 carries 65,500 for each flow, round 1 carries 129,500, and so on in
    // steps of 64,000.
    std::vector<std::vector<pd::flow_action_t>> updates(rounds);
    for (int r = 0; r < rounds; ++r)
        for (int f = 0; f < apps * flows_per_app; ++f)
            updates[r].push_back(action_for(f, 1500 + 64'000ull * (r + 1), pd::flow_action_t_action_e_updated_k));

    std::size_t round = 0;
    for (auto _ : state) {
        // The sixteen prepared rounds are used in turn, one event per iteration; the seventeenth
        // iteration posts round 0 again.
        mng.post_flow_actions(updates[round++ % rounds]);
        mng.process_events();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Each iteration delivers one event of 4,000 actions, so this rate is 4,000 times the events
    // rate.
    state.counters["actions/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * apps * flows_per_app, benchmark::Counter::kIsRate);
}

void bm_traffic_events_monitors(benchmark::State& state)
{
    bm_traffic_events(state, alerts::handlers::default_handler_factory());
}

// Runs the traffic limit as the only handler. Its time less that of the engine-only run is the
// handler's own cost; the run with the default handlers shows what the others add.
void bm_traffic_events_traffic_limit_alone(benchmark::State& state)
{
    bm_traffic_events(state, {[](const std::shared_ptr<alerts::handlers::base_core_t>& core) {
                          return std::make_unique<alerts::handlers::overall_traffic_mntr_t>(core);
                      }});
}

void bm_traffic_events_engine_only(benchmark::State& state)
{
    bm_traffic_events(state, {[](const std::shared_ptr<alerts::handlers::base_core_t>& core) {
                          return std::make_unique<idle_handler_t>(core);
                      }});
}

BENCHMARK(bm_traffic_events_monitors)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_traffic_events_traffic_limit_alone)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_traffic_events_engine_only)->Unit(benchmark::kMillisecond);

// The argument is the number of actions in each event, read through state.range(0); both variants
// use the same sizes so their rows can be compared.
BENCHMARK(bm_flow_events_monitors)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_flow_events_engine_only)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
