// TCP connections opened per second from one namespace to another: with no project
// table, and with the table and 10 or 1,000 program rules, so that every connection
// needs a verdict: with decided programs decided in the kernel (eBPF), and on the
// fallback path where every connection takes the queue (owner look-up, decision,
// marked repeat). The
// "vs_no_table" counter is the rate divided by the rate without a table. Each
// connect is timed on its own: its handshake waits for the verdict on the first
// packet, so the median and 99th percentile beside those without a table are the
// latency the verdict adds. A summary of both is printed at the end.
// Inbound rows: connections from the peer to a listener in the firewalled namespace,
// bound once its program (this one) is decided, beside the same without a table; the
// 1,000 rules are for other programs.
#include <libplatform/firewall/linux/linux_firewall.h>
#include <libplatform/firewall/linux/nft_session.h>

#include <libcore/text.h>

#include <libplatform/testing/netns.h>

#include <benchmark/benchmark.h>
#include <support/bench_main.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace zorvane::libplatform::firewall;
constexpr int port = 7411;

// Accepts and closes every connection waiting on a non-blocking listener. A full accept
// queue drops the next SYN, whose connect then waits a second for its retransmission: so
// the queue is emptied at each wake, and as long as the kernel allows.
void drain(int listener)
{
    for (int c; (c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        ::close(c);
}

struct world_t {
    std::unique_ptr<zorvane::libplatform::testing::netns_pair_t> ns;
    int listener = -1, wake = -1;
    std::thread acceptor;
    sockaddr_in peer{};
    bool ok = false;

    world_t()
    {
        if (::geteuid() != 0)
            return;
        ns = std::make_unique<zorvane::libplatform::testing::netns_pair_t>("zvfwb" + std::to_string(::getpid()) + "-", "zv78", 78);
        if (!ns->create() || !ns->enter(false))
            return;
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        ::inet_pton(AF_INET, ns->addr_b().c_str(), &peer.sin_addr);
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 || ::listen(listener, SOMAXCONN) != 0)
            return;
        wake = ::eventfd(0, EFD_CLOEXEC);
        acceptor = std::thread([this] {
            pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
            while (::poll(fds, 2, -1) >= 0 && !fds[1].revents)
                drain(listener);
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

// A listener in the firewalled namespace (made by the calling thread, which must be in
// it) that accepts and closes, until destroyed.
struct listener_t {
    int fd = -1, wake = -1;
    std::thread acceptor;
    explicit listener_t(const sockaddr_in& at)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, SOMAXCONN) != 0)
            return;
        wake = ::eventfd(0, EFD_CLOEXEC);
        acceptor = std::thread([this] {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            while (::poll(fds, 2, -1) >= 0 && !fds[1].revents)
                drain(fd);
        });
    }
    ~listener_t()
    {
        if (acceptor.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
            acceptor.join();
            ::close(wake);
        }
        ::close(fd);
    }
};

bool connect_to(const sockaddr_in& to)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool done = ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    const linger reset{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(s);
    return done;
}

struct result_t {
    double rate = 0;
    double p50_us = 0;
    double p99_us = 0;
};
// By rule count, 0 for no table; negative: the same count on the fallback path.
std::map<int, result_t> results;
// Inbound, by rule count (0: no table).
std::map<int, result_t> inbound_results;

double percentile(std::vector<double>& v, double q)
{
    if (v.empty())
        return 0;
    const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

void run(benchmark::State& state, int rules, bool kernel = true)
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
        lnx::linux_options_t options;
        options.kernel_verdicts = kernel;
        fw = std::make_unique<lnx::linux_firewall_t>(options);
        zorvane::libplatform::error_t error;
        if (!fw->start(m, error)) {
            state.SkipWithError(error.text().c_str());
            return;
        }
    }
    std::uint64_t failed = 0;
    std::vector<double> connect_us;
    connect_us.reserve(1 << 16);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto c0 = std::chrono::steady_clock::now();
        failed += !w.connect_once();
        connect_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - c0).count());
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    result_t r;
    r.rate = secs > 0 ? static_cast<double>(state.iterations()) / secs : 0;
    r.p50_us = percentile(connect_us, 0.50);
    r.p99_us = percentile(connect_us, 0.99);
    results[kernel ? rules : -rules] = r;
    state.counters["conn_per_s"] = r.rate;
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["connect_p50_us"] = r.p50_us;
    state.counters["connect_p99_us"] = r.p99_us;
    if (const auto base = results.find(0); base != results.end() && rules > 0 && base->second.rate > 0) {
        state.counters["vs_no_table"] = r.rate / base->second.rate;
        state.counters["added_p50_us"] = r.p50_us - base->second.p50_us;
        state.counters["added_p99_us"] = r.p99_us - base->second.p99_us;
    }
    if (fw) {
        state.counters["verdicts"] = static_cast<double>(fw->verdicts());
        state.counters["kernel_decided"] = static_cast<double>(fw->kernel_decided());
        if (kernel && !fw->kernel_verdicts())
            state.SetLabel("eBPF unavailable: on the queue");
    }
}

void run_inbound(benchmark::State& state, int rules)
{
    world_t& w = world();
    if (!w.ok) {
        state.SkipWithError("needs root and network namespaces");
        return;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port + 1);
    sockaddr_in to = at;
    ::inet_pton(AF_INET, w.ns->addr_a().c_str(), &to.sin_addr);
    std::unique_ptr<lnx::linux_firewall_t> fw;
    if (rules > 0) {
        model_t m;  // inbound blocked by default: this program allowed, the others ruled
        rule_t self;
        self.name = u"@{Zorvane.application_self}";
        self.application_name = zorvane::libcore::str_to_wstr(std::filesystem::read_symlink("/proc/self/exe").string());
        self.direction = direction_e::in;
        self.action = action_e::allow;
        self.enabled = true;
        m.rules.push_back(self);
        for (int i = 0; i < rules; ++i) {
            rule_t r = self;
            r.name = u"@{Zorvane.application_" + zorvane::libcore::str_to_wstr(std::to_string(i)) + u"}";
            r.application_name = zorvane::libcore::str_to_wstr("/opt/bench/app" + std::to_string(i));
            r.action = i % 2 ? action_e::allow : action_e::block;
            m.rules.push_back(r);
        }
        fw = std::make_unique<lnx::linux_firewall_t>();
        zorvane::libplatform::error_t error;
        if (!fw->start(m, error)) {
            state.SkipWithError(error.text().c_str());
            return;
        }
        // This program's first inbound connection decides it; its next listener is
        // decided in the kernel.
        listener_t first(at);
        w.ns->enter(false);
        const bool decided = connect_to(to);
        w.ns->enter(true);
        if (!decided) {
            state.SkipWithError("the first inbound connection was refused");
            return;
        }
    }
    std::uint64_t failed = 0;
    std::vector<double> connect_us;
    connect_us.reserve(1 << 16);
    const std::uint64_t queued = fw ? fw->verdicts() : 0;
    double secs = 0;
    {
        listener_t l(at);
        w.ns->enter(false);
        const auto t0 = std::chrono::steady_clock::now();
        for (auto _ : state) {
            const auto c0 = std::chrono::steady_clock::now();
            failed += !connect_to(to);
            connect_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - c0).count());
        }
        secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        w.ns->enter(true);
    }
    result_t r;
    r.rate = secs > 0 ? static_cast<double>(state.iterations()) / secs : 0;
    r.p50_us = percentile(connect_us, 0.50);
    r.p99_us = percentile(connect_us, 0.99);
    inbound_results[rules] = r;
    state.counters["connect_max_us"] = connect_us.empty() ? 0 : *std::max_element(connect_us.begin(), connect_us.end());
    state.counters["conn_per_s"] = r.rate;
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["connect_p50_us"] = r.p50_us;
    state.counters["connect_p99_us"] = r.p99_us;
    if (const auto base = inbound_results.find(0); base != inbound_results.end() && rules > 0 && base->second.rate > 0) {
        state.counters["vs_no_table"] = r.rate / base->second.rate;
        state.counters["added_p99_us"] = r.p99_us - base->second.p99_us;
    }
    if (fw) {
        state.counters["queued"] = static_cast<double>(fw->verdicts() - queued);
        if (!fw->kernel_verdicts())
            state.SetLabel("eBPF unavailable: on the queue");
    }
}

// Rounds that alternate a batch without a table, a batch with conntrack alone and a
// batch with the table and 1,000 rules (started afresh, this program decided by one
// connection first), so the machine's load falls on all alike; the medians over the
// rounds of the rate ratio and of the added first-packet p99. Conntrack alone is a
// table whose only rules accept established packets: what any stateful table costs, and
// what the service's own conntrack set-up turns on anyway, so the ratio beside it is the
// project's table and eBPF programs' own share.
struct paired_t {
    double ratio = 0, added_p99_us = 0, added_p50_us = 0;
    double ct_ratio = 0, vs_ct_ratio = 0;
    // Connections per second of the connecting thread's CPU (the packets' kernel work
    // runs there too), beside no table: what a loaded machine's waits do not blur.
    double cpu_ratio = 0, ct_cpu_ratio = 0, vs_ct_cpu_ratio = 0;
};

double thread_cpu_secs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A table of another name that turns conntrack on in the calling thread's namespace
// and accepts everything; removed when destroyed.
struct conntrack_only_t {
    lnx::nft_session_t nft;
    bool ok = false;
    conntrack_only_t()
    {
        zorvane::libplatform::error_t error;
        if (!nft.open(error))
            return;
        std::string batch = R"({"nftables":[{"add":{"table":{"family":"inet","name":"zvbench_ct"}}})";
        for (const char* hook : {"input", "output"}) {
            batch += std::string(R"(,{"add":{"chain":{"family":"inet","table":"zvbench_ct","name":")") + hook +
                     R"(","type":"filter","hook":")" + hook + R"(","prio":0,"policy":"accept"}}})";
            batch += std::string(R"(,{"add":{"rule":{"family":"inet","table":"zvbench_ct","chain":")") + hook +
                     R"(","expr":[{"match":{"op":"in","left":{"ct":{"key":"state"}},"right":["established","related"]}},{"accept":null}]}}})";
        }
        batch += "]}";
        ok = nft.run(batch, error);
    }
    ~conntrack_only_t()
    {
        zorvane::libplatform::error_t error;
        nft.run(R"({"nftables":[{"delete":{"table":{"family":"inet","name":"zvbench_ct"}}}]})", error);
    }
};
std::map<std::pair<bool, int>, paired_t> paired_results;  // by inbound, rule count

model_t model_of(int rules, direction_e dir)
{
    model_t m;
    rule_t self;
    self.name = u"@{Zorvane.application_self}";
    self.application_name = zorvane::libcore::str_to_wstr(std::filesystem::read_symlink("/proc/self/exe").string());
    self.direction = dir;
    self.action = action_e::allow;
    self.enabled = true;
    m.rules.push_back(self);
    for (int i = 0; i < rules; ++i) {
        rule_t r = self;
        r.name = u"@{Zorvane.application_" + zorvane::libcore::str_to_wstr(std::to_string(i)) + u"}";
        r.application_name = zorvane::libcore::str_to_wstr("/opt/bench/app" + std::to_string(i));
        r.action = i % 2 ? action_e::allow : action_e::block;
        m.rules.push_back(r);
    }
    return m;
}

void paired(benchmark::State& state, bool inbound, int rules)
{
    world_t& w = world();
    if (!w.ok) {
        state.SkipWithError("needs root and network namespaces");
        return;
    }
    constexpr int rounds = 15, per_batch = 1500;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port + 1);
    sockaddr_in in_to = at;
    ::inet_pton(AF_INET, w.ns->addr_a().c_str(), &in_to.sin_addr);
    const sockaddr_in& to = inbound ? in_to : w.peer;
    // One batch: its rate, percentiles and the thread's CPU seconds. Inbound, the calling
    // thread connects from the peer.
    auto batch = [&](std::vector<double>& us, double& cpu) {
        std::unique_ptr<listener_t> l;
        if (inbound) {
            l = std::make_unique<listener_t>(at);
            w.ns->enter(false);
        }
        us.clear();
        const double cpu0 = thread_cpu_secs();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < per_batch; ++i) {
            const auto c0 = std::chrono::steady_clock::now();
            connect_to(to);
            us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - c0).count());
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu = thread_cpu_secs() - cpu0;
        if (inbound)
            w.ns->enter(true);
        return per_batch / secs;
    };
    std::vector<double> ratios, added99, added50, ct_ratios, vs_ct, cpu_ratios, ct_cpu_ratios, vs_ct_cpu, base_us, ct_us, fw_us;
    double base_cpu = 0, ct_cpu = 0, fw_cpu = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const double base_rate = batch(base_us, base_cpu);
            double ct_rate = 0;
            {
                conntrack_only_t ct;
                if (!ct.ok) {
                    state.SkipWithError("cannot turn conntrack on");
                    return;
                }
                ct_rate = batch(ct_us, ct_cpu);
            }
            lnx::linux_firewall_t fw;
            zorvane::libplatform::error_t error;
            if (!fw.start(model_of(rules, inbound ? direction_e::in : direction_e::out), error)) {
                state.SkipWithError(error.text().c_str());
                return;
            }
            if (!fw.kernel_verdicts()) {
                state.SkipWithError("eBPF unavailable");
                return;
            }
            {
                // This program's first connection decides it.
                std::unique_ptr<listener_t> first;
                if (inbound) {
                    first = std::make_unique<listener_t>(at);
                    w.ns->enter(false);
                }
                connect_to(to);
                if (inbound)
                    w.ns->enter(true);
            }
            const double fw_rate = batch(fw_us, fw_cpu);
            ratios.push_back(fw_rate / base_rate);
            ct_ratios.push_back(ct_rate / base_rate);
            vs_ct.push_back(fw_rate / ct_rate);
            cpu_ratios.push_back(base_cpu / fw_cpu);
            ct_cpu_ratios.push_back(base_cpu / ct_cpu);
            vs_ct_cpu.push_back(ct_cpu / fw_cpu);
            added99.push_back(percentile(fw_us, 0.99) - percentile(base_us, 0.99));
            added50.push_back(percentile(fw_us, 0.50) - percentile(base_us, 0.50));
        }
    }
    paired_t& r = paired_results[{inbound, rules}];
    r.ratio = percentile(ratios, 0.5);
    r.added_p99_us = percentile(added99, 0.5);
    r.added_p50_us = percentile(added50, 0.5);
    r.ct_ratio = percentile(ct_ratios, 0.5);
    r.vs_ct_ratio = percentile(vs_ct, 0.5);
    r.cpu_ratio = percentile(cpu_ratios, 0.5);
    r.ct_cpu_ratio = percentile(ct_cpu_ratios, 0.5);
    r.vs_ct_cpu_ratio = percentile(vs_ct_cpu, 0.5);
    state.counters["cpu_vs_no_table"] = r.cpu_ratio;
    state.counters["conntrack_cpu_vs_no_table"] = r.ct_cpu_ratio;
    state.counters["vs_no_table"] = r.ratio;
    state.counters["conntrack_vs_no_table"] = r.ct_ratio;
    state.counters["vs_conntrack"] = r.vs_ct_ratio;
    state.counters["added_p50_us"] = r.added_p50_us;
    state.counters["added_p99_us"] = r.added_p99_us;
}

void paired_outbound_10_rules(benchmark::State& s) { paired(s, false, 10); }
void paired_outbound_1000_rules(benchmark::State& s) { paired(s, false, 1000); }
void paired_inbound_10_rules(benchmark::State& s) { paired(s, true, 10); }
void paired_inbound_1000_rules(benchmark::State& s) { paired(s, true, 1000); }

void no_table(benchmark::State& s) { run(s, 0); }
void inbound_no_table(benchmark::State& s) { run_inbound(s, 0); }
void inbound_1000_rules(benchmark::State& s) { run_inbound(s, 1000); }
void verdict_10_rules(benchmark::State& s) { run(s, 10); }
void verdict_1000_rules(benchmark::State& s) { run(s, 1000); }
void queue_only_10_rules(benchmark::State& s) { run(s, 10, false); }
void queue_only_1000_rules(benchmark::State& s) { run(s, 1000, false); }

BENCHMARK(no_table)->UseRealTime()->MinTime(1.0);
BENCHMARK(verdict_10_rules)->UseRealTime()->MinTime(1.0);
BENCHMARK(verdict_1000_rules)->UseRealTime()->MinTime(1.0);
BENCHMARK(inbound_no_table)->UseRealTime()->MinTime(1.0);
BENCHMARK(inbound_1000_rules)->UseRealTime()->MinTime(1.0);
BENCHMARK(paired_outbound_10_rules)->UseRealTime()->Iterations(1);
BENCHMARK(paired_outbound_1000_rules)->UseRealTime()->Iterations(1);
BENCHMARK(paired_inbound_10_rules)->UseRealTime()->Iterations(1);
BENCHMARK(paired_inbound_1000_rules)->UseRealTime()->Iterations(1);
BENCHMARK(queue_only_10_rules)->UseRealTime()->MinTime(1.0);
BENCHMARK(queue_only_1000_rules)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv)
{
    return zorvane::bench::run_then(argc, argv, [] {
        const auto base = results.find(0);
        for (const auto& [rules, r] : results) {
            if (rules == 0) {
                std::printf("no table: %.0f connections/s, first packet p50 %.1f us, p99 %.1f us\n", r.rate,
                            r.p50_us, r.p99_us);
                continue;
            }
            std::printf("%d rules%s: %.0f connections/s", rules < 0 ? -rules : rules,
                        rules < 0 ? ", queue only" : "", r.rate);
            if (base != results.end() && base->second.rate > 0)
                std::printf(" (%.2f of no table), first packet adds p50 %.1f us, p99 %.1f us",
                            r.rate / base->second.rate, r.p50_us - base->second.p50_us,
                            r.p99_us - base->second.p99_us);
            std::printf("\n");
        }
        const auto in_base = inbound_results.find(0);
        const auto in_rules = inbound_results.find(1000);
        if (in_base != inbound_results.end() && in_rules != inbound_results.end() && in_base->second.rate > 0) {
            const double ratio = in_rules->second.rate / in_base->second.rate;
            const double added = in_rules->second.p99_us - in_base->second.p99_us;
            // Rows run once each, minutes apart: a stall in either (a SYN the loaded machine
            // let wait for its retransmission) moves the ratio both ways, so only the paired
            // rounds judge the goals.
            std::printf("inbound, 1000 rules: %.0f connections/s, %.2f of no table, first packet p99 adds %.1f us "
                        "(one run each; the paired rounds judge the goals)\n",
                        in_rules->second.rate, ratio, added);
        }
        for (const auto& [key, p] : paired_results) {
            const auto [inbound, rules] = key;
            std::printf("paired rounds, %s, %d rules in the kernel: %.3f of no table, first packet adds p50 %.1f us, "
                        "p99 %.1f us", inbound ? "inbound" : "outbound", rules, p.ratio, p.added_p50_us,
                        p.added_p99_us);
            if (rules == 1000 && inbound)
                std::printf(" (goals >= 0.95: %s, p99 < 50: %s)", p.ratio >= 0.95 ? "met" : "not met",
                            p.added_p99_us < 50 ? "met" : "not met");
            else if (rules == 1000)
                std::printf(" (goal >= 0.97: %s)", p.ratio >= 0.97 ? "met" : "not met");
            std::printf("; conntrack alone %.3f of no table, the table and its eBPF programs %.3f of conntrack "
                        "alone; per CPU second %.3f of no table, conntrack alone %.3f, the table and its eBPF programs %.3f of "
                        "conntrack alone\n", p.ct_ratio, p.vs_ct_ratio, p.cpu_ratio, p.ct_cpu_ratio, p.vs_ct_cpu_ratio);
        }
        if (const auto out = results.find(1000); base != results.end() && out != results.end() && base->second.rate > 0) {
            const double ratio = out->second.rate / base->second.rate;
            std::printf("outbound, 1000 rules in the kernel: %.2f of no table (one run each; the paired rounds judge "
                        "the goals)\n", ratio);
        }
    });
}
