// The network manager with real listeners on loopback and local consoles as
// separate processes: signing sessions in, and flow-list updates broadcast to
// 1, 10 and 100 signed-in consoles (each update timed until every console has
// it). Listeners take free ports of their ranges; the data folder lives under
// a temporary ZORVANE_ROOT.
#include <main_mng/network_mng/network_mng.h>
#include <main_mng/network_mng/tests/client_proc.h>

#include <libpkt/data/service_settings.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <stdlib.h>

namespace {

using namespace zorvane;
using zorvane::service::manager::network_mng_t;
using zorvane::service::manager::providers_t;
using zorvane::service::manager::test::client_t;
namespace pd = libpkt::data;
namespace pp = libpkt::proto;
namespace fs = std::filesystem;

// Owns the temporary folder, the manager and the console processes. The constructor returns only
// once a local listener has reported its port or ten seconds have passed, and `ok` tells which, so
// callers check it before anything else.
class service_t {
public:
    service_t()
    {
        char tmpl[] = "/tmp/network_mng_bench_XXXXXX";
        // mkdtemp writes the chosen name over the X's, which is why the template is a writable
        // array. The variable is set before the manager starts, so that it finds the folder from
        // the beginning.
        root = ::mkdtemp(tmpl);
        ::setenv("ZORVANE_ROOT", root.c_str(), 1);
        providers_t p;
        p.get_service_config = [](pd::ctrl_service_config_t& c) {
            c.mutable_settings()->CopyFrom(pd::builtin_service_settings());
            return true;
        };
        p.get_data_folder = [this] { return root + "/data/"; };
        mng.set_providers(p);
        auto h = std::make_shared<network_mng_t::complete_handlers_t>();
        h->on_service_state = [this](const pd::ctrl_service_state_t& s) {
            std::lock_guard<std::mutex> g(lock);
            // The port is taken only from a listener in state 1. Every report wakes the waiter,
            // whose own test for a port other than 0 sorts out the rest.
            if (s.has_local_listener() && s.local_listener().state() == 1)
                port = s.local_listener().port();
            cv.notify_all();
        };
        ok = mng.start(h);
        std::unique_lock<std::mutex> g(lock);
        ok = ok && cv.wait_for(g, std::chrono::seconds(10), [this] { return port != 0; });
        cert = service::manager::published_cert_path();
    }
    // Consoles go first, then the manager, and the folder last, when neither should be using it
    // any more. The error_code form keeps a failed removal from throwing out of the destructor.
    ~service_t()
    {
        clients.clear();
        mng.cleanup();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A new console process, signed in, counting its messages quietly.
    bool add_client()
    {
        // The console is added to the lists only after the whole exchange: message 10 arrives, 11
        // answers it, 171 confirms. On an early return the local pointer ends the console and both
        // lists stay as they were.
        auto c = std::make_unique<client_t>(ZV_TEST_CLIENT, cert);
        c->connect("127.0.0.1", port);
        if (!c->wait("msg 10"))
            return false;
        pp::session_auth_invite_reply_t r;
        r.set_password("");
        c->send(11, r);
        if (!c->wait("msg 171"))
            return false;
        c->cmd("quiet");
        clients.push_back(std::move(c));
        // Messages from signing in are already counted, so the present count becomes the baseline.
        // Asking for at least 0 accepts the first answer: a console at 3 is expected to show 203
        // after 200 updates.
        expected.push_back(received(clients.size() - 1, 0));
        return true;
    }
    // The client's message count once it reached `at_least` (or the time ran out).
    std::uint64_t received(std::size_t i, std::uint64_t at_least)
    {
        // Asks the console again and again until its count is high enough. The answers seen so far
        // are counted before asking, so the wait is for a new line and not an old one. An answer
        // that fails to come, or 20,000 tries without reaching the number, gives 0, which callers
        // see as too few.
        for (int tries = 0; tries < 20000; ++tries) {
            const std::size_t n = clients[i]->count("count ");
            clients[i]->cmd("count");
            if (!clients[i]->wait("count ", n + 1, 10000))
                return 0;
            // Skips the six characters of "count " to reach the number.
            const std::uint64_t got = std::stoull(clients[i]->last("count ").substr(6));
            if (got >= at_least)
                return got;
        }
        return 0;
    }

    std::string root, cert;
    network_mng_t mng;
    std::mutex lock;
    std::condition_variable cv;
    std::uint32_t port = 0;
    bool ok = false;
    std::vector<std::unique_ptr<client_t>> clients;
    // Runs parallel to `clients`: the same index means the same console, so both must grow and
    // shrink together.
    std::vector<std::uint64_t> expected;
};

// Started at first use and shared by both benchmarks, so consoles signed in by one are still there
// for the next.
service_t& service()
{
    static service_t s;
    return s;
}

void BM_sign_in(benchmark::State& state)
{
    auto& s = service();
    if (!s.ok) {
        state.SkipWithError("service did not start");
        return;
    }
    for (auto _ : state) {
        if (!s.add_client()) {
            state.SkipWithError("a console did not sign in");
            return;
        }
    }
    state.counters["sessions_held"] = static_cast<double>(s.mng.registry.cli_sessions.size());
}
// Each sign-in includes starting the console process and its TLS handshake.
BENCHMARK(BM_sign_in)->Iterations(20)->Unit(benchmark::kMillisecond);

// Adjusts the consoles left by earlier runs to the wanted number. After the 20 of BM_sign_in, the
// run for 1 drops 19, the run for 10 adds 9 and the run for 100 adds 90.
void BM_flow_list_update(benchmark::State& state)
{
    auto& s = service();
    const auto consoles = static_cast<std::size_t>(state.range(0));
    if (!s.ok) {
        state.SkipWithError("service did not start");
        return;
    }
    while (s.clients.size() < consoles)
        if (!s.add_client()) {
            state.SkipWithError("a console did not sign in");
            return;
        }
    // Sessions beyond the wanted number stop receiving: they leave.
    while (s.clients.size() > consoles) {
        s.clients.pop_back();
        s.expected.pop_back();
    }
    // A console that has left may still be registered for a moment. Waiting until the numbers
    // agree keeps the updates from also going to sessions on their way out.
    while (s.mng.registry.cli_sessions.size() != consoles)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::vector<pd::flow_action_t> batch(20);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        batch[i].set_action(pd::flow_action_t::added_k);
        batch[i].mutable_info()->mutable_flow()->set_id(i + 1);
    }
    constexpr int updates = 200;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < updates; ++k)
            s.mng.send_flow_list_update(batch);
        // The consoles are checked in turn, but all receive meanwhile, so the total is set by the
        // slowest one and not by the sum. Each update is taken to be one message per console.
        for (std::size_t i = 0; i < consoles; ++i) {
            s.expected[i] += updates;
            if (s.received(i, s.expected[i]) < s.expected[i]) {
                state.SkipWithError("updates did not arrive");
                return;
            }
        }
        // Only the stretch from the first send to the last confirmed arrival is reported, which
        // UseManualTime relies on. The polling round trips are within it.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * updates);
    // Items count updates once, while this counts every arrival: with 10 consoles, one iteration
    // is 200 updates and 2,000 deliveries.
    state.counters["deliveries_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * updates * consoles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_flow_list_update)->Arg(1)->Arg(10)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
