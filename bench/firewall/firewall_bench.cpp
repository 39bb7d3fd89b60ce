// TCP connections opened per second from one namespace to another: with no project
// table, and with the table and 10 or 1,000 program rules, so that every connection
// takes the verdict path (queue, owner look-up, decision, marked repeat). The
// "vs_no_table" counter is the rate divided by the rate without a table.
#include <libplatform/firewall/linux/linux_firewall.h>

#include <libcore/text.h>

#include "netns.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using namespace zorvane::libplatform::firewall;
constexpr int port = 7411;

struct world_t {
    std::unique_ptr<test::netns_pair_t> ns;
    int listener = -1, wake = -1;
    std::thread acceptor;
    sockaddr_in peer{};
    bool ok = false;

    world_t()
    {
        if (::geteuid() != 0)
            return;
        ns = std::make_unique<test::netns_pair_t>("zvfwb" + std::to_string(::getpid()), 78);
        if (!ns->ok() || !ns->enter(false))
            return;
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        ::inet_pton(AF_INET, ns->addr_b().c_str(), &peer.sin_addr);
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 || ::listen(listener, 1024) != 0)
            return;
        wake = ::eventfd(0, EFD_CLOEXEC);
        acceptor = std::thread([this] {
            pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
            while (::poll(fds, 2, -1) >= 0 && !fds[1].revents)
                if (const int c = ::accept(listener, nullptr, nullptr); c >= 0)
                    ::close(c);
        });
        ok = ns->enter(true);
    }
    ~world_t()
    {
        if (acceptor.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
            acceptor.join();
        }
        if (listener >= 0)
            ::close(listener);
        ns.reset();
    }

    bool connect_once() const
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool done = ::connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
        const linger reset{1, 0};  // no TIME_WAIT pile-up
        ::setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(s);
        return done;
    }
};

world_t& world()
{
    static world_t w;
    return w;
}

double baseline_rate = 0;

void run(benchmark::State& state, int rules)
{
    world_t& w = world();
    if (!w.ok) {
        state.SkipWithError("needs root and network namespaces");
        return;
    }
    std::unique_ptr<lnx::linux_firewall_t> fw;
    if (rules > 0) {
        model_t m;
        // Rules for other programs: none matches, but each connection needs a verdict.
        for (int i = 0; i < rules; ++i) {
            rule_t r;
            r.name = u"@{Zorvane.application_" + zorvane::libcore::str_to_wstr(std::to_string(i)) + u"}";
            r.application_name = zorvane::libcore::str_to_wstr("/opt/bench/app" + std::to_string(i));
            r.direction = direction_e::out;
            r.action = action_e::block;
            r.enabled = true;
            m.rules.push_back(r);
        }
        fw = std::make_unique<lnx::linux_firewall_t>();
        std::string error;
        if (!fw->start(m, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    std::uint64_t failed = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        failed += !w.connect_once();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double rate = secs > 0 ? static_cast<double>(state.iterations()) / secs : 0;
    if (rules == 0)
        baseline_rate = rate;
    state.counters["conn_per_s"] = rate;
    state.counters["failed"] = static_cast<double>(failed);
    if (baseline_rate > 0)
        state.counters["vs_no_table"] = rate / baseline_rate;
    if (fw)
        state.counters["verdicts"] = static_cast<double>(fw->verdicts());
}

void no_table(benchmark::State& s) { run(s, 0); }
void verdict_10_rules(benchmark::State& s) { run(s, 10); }
void verdict_1000_rules(benchmark::State& s) { run(s, 1000); }

BENCHMARK(no_table)->UseRealTime()->MinTime(1.0);
BENCHMARK(verdict_10_rules)->UseRealTime()->MinTime(1.0);
BENCHMARK(verdict_1000_rules)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
