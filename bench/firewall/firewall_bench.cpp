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
// The paired rounds judge the goals: every row beside two anchors of the same round,
// no table at all and conntrack as the service's device sets it up.
#include <libplatform/device/registration.h>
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
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <random>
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
        ns = std::make_unique<zorvane::libplatform::testing::netns_pair_t>("zvfwb" + std::to_string(::getpid()) + "-",
                                                                           "zv78", 78);
        if (!ns->create() || !ns->enter(false))
            return;
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        ::inet_pton(AF_INET, ns->addr_b().c_str(), &peer.sin_addr);
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 ||
            ::listen(listener, SOMAXCONN) != 0)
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
            connect_us.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - c0).count());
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
    if (const auto base = inbound_results.find(0);
        base != inbound_results.end() && rules > 0 && base->second.rate > 0) {
        state.counters["vs_no_table"] = r.rate / base->second.rate;
        state.counters["added_p99_us"] = r.p99_us - base->second.p99_us;
    }
    if (fw) {
        state.counters["queued"] = static_cast<double>(fw->verdicts() - queued);
        if (!fw->kernel_verdicts())
            state.SetLabel("eBPF unavailable: on the queue");
    }
}

// Rounds of interleaved batches, one per row, in an order drawn afresh each round, so
// that no row always follows another (the one after a firewall's removal meets the
// kernel's deferred frees) and the machine's load falls on all alike:
// no table at all; conntrack as the service sets it up for its accounting (the device's
// registration: its table, whose `ct state` rule tracks the namespace, and the
// accounting sysctl), with no firewall; the firewall's table with 0, 10 and 1,000
// program rules, this program decided in the kernel by one connection first; and the
// firewall with 1,000 rules beside the service's conntrack, as the running service has
// both. Each row's rate and added first-packet time are the medians over the rounds of
// its ratio to, and difference from, each anchor of the same round.
double thread_cpu_secs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The device's conntrack set-up in the calling thread's namespace, undone when destroyed.
struct service_conntrack_t {
    std::unique_ptr<zorvane::libplatform::device::registration_t> reg;
    std::string dir = "/run/zvfwb" + std::to_string(::getpid());  // its saved setting, while set up
    bool ok = false;
    service_conntrack_t()
    {
        zorvane::libplatform::device::linux_options_t o;
        o.runtime_dir = dir;
        reg = zorvane::libplatform::device::make_linux_registration(o);
        zorvane::libplatform::error_t error;
        ok = reg->start(error);
    }
    ~service_conntrack_t()
    {
        if (reg)
            reg->stop();
        ::rmdir(dir.c_str());
    }
};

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

struct row_spec_t {
    const char* name;
    bool service_conntrack;
    int rules;  // -1: no firewall
};
constexpr row_spec_t rows[] = {
    {"no table", false, -1},
    {"conntrack as the service sets it up, no firewall", true, -1},
    {"firewall, 0 rules", false, 0},
    {"firewall, 10 rules", false, 10},
    {"firewall, 1000 rules", false, 1000},
    {"firewall, 1000 rules, with the service's conntrack", true, 1000},
};
constexpr std::size_t row_count = sizeof rows / sizeof rows[0];
constexpr std::size_t bare_row = 0, ct_row = 1;

struct paired_row_t {
    double rate = 0, p50_us = 0, p99_us = 0;  // medians over the rounds
    double vs_bare = 0, vs_ct = 0;            // rate ratios
    double vs_ct_q1 = 0, vs_ct_q3 = 0;        // the quartiles of vs_ct over the rounds
    double added_p50_bare = 0, added_p99_bare = 0, added_p50_ct = 0, added_p99_ct = 0;
    double cpu_vs_bare = 0, cpu_vs_ct = 0;  // connections per CPU second of the connecting thread
    double queued = 0;                      // connections the queue decided during the batches
    bool kernel = true;
};
std::map<bool, std::vector<paired_row_t>> paired_results;  // by inbound
std::map<bool, std::string> paired_load;                   // the load average when the rounds ended

std::string load_average()
{
    double l[3] = {0, 0, 0};
    if (::getloadavg(l, 3) != 3)
        return "?";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return buf;
}

void paired(benchmark::State& state, bool inbound)
{
    world_t& w = world();
    if (!w.ok) {
        state.SkipWithError("needs root and network namespaces");
        return;
    }
    constexpr int rounds = 31, per_batch = 2000, warm_up = 300;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port + 1);
    sockaddr_in in_to = at;
    ::inet_pton(AF_INET, w.ns->addr_a().c_str(), &in_to.sin_addr);
    const sockaddr_in& to = inbound ? in_to : w.peer;
    struct sample_t {
        double rate = 0, p50 = 0, p99 = 0, cpu = 0;
    };
    // One batch: its rate, percentiles and the connecting thread's CPU seconds. Inbound,
    // the listener is bound now (after any decision), so its connections are decided in
    // the kernel, and the calling thread connects from the peer.
    std::vector<double> us;
    us.reserve(per_batch);
    // `fw`, when there is one: the connections its queue decided in the timed part.
    auto batch = [&](lnx::linux_firewall_t* fw, double& queued) {
        std::unique_ptr<listener_t> l;
        if (inbound) {
            l = std::make_unique<listener_t>(at);
            w.ns->enter(false);
        }
        // Untimed first, so the batch meets neither the set-up's nor the last row's
        // after-effects.
        for (int n = 0; n < warm_up; ++n)
            connect_to(to);
        us.clear();
        const std::uint64_t q0 = fw ? fw->verdicts() : 0;
        const double cpu0 = thread_cpu_secs();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < per_batch; ++i) {
            const auto c0 = std::chrono::steady_clock::now();
            connect_to(to);
            us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - c0).count());
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        sample_t s;
        s.cpu = thread_cpu_secs() - cpu0;
        if (fw)
            queued += static_cast<double>(fw->verdicts() - q0);
        if (inbound)
            w.ns->enter(true);
        s.rate = per_batch / secs;
        s.p50 = percentile(us, 0.50);
        s.p99 = percentile(us, 0.99);
        return s;
    };
    // Per row, per round.
    std::vector<std::vector<sample_t>> samples(row_count);
    std::vector<double> queued(row_count, 0);
    std::vector<bool> kernel(row_count, true);
    for (auto _ : state) {
        std::mt19937 shuffle(52);
        std::vector<std::size_t> order(row_count);
        for (std::size_t k = 0; k < row_count; ++k)
            order[k] = k;
        for (int round = 0; round < rounds; ++round) {
            std::shuffle(order.begin(), order.end(), shuffle);
            for (const std::size_t i : order) {
                const row_spec_t& spec = rows[i];
                std::unique_ptr<service_conntrack_t> ct;
                if (spec.service_conntrack) {
                    ct = std::make_unique<service_conntrack_t>();
                    if (!ct->ok) {
                        state.SkipWithError("cannot set up conntrack as the service does");
                        return;
                    }
                }
                std::unique_ptr<lnx::linux_firewall_t> fw;
                if (spec.rules >= 0) {
                    fw = std::make_unique<lnx::linux_firewall_t>();
                    zorvane::libplatform::error_t error;
                    if (!fw->start(model_of(spec.rules, inbound ? direction_e::in : direction_e::out), error)) {
                        state.SkipWithError(error.text().c_str());
                        return;
                    }
                    if (!fw->kernel_verdicts()) {
                        state.SkipWithError("eBPF unavailable");
                        return;
                    }
                }
                {
                    // This program's first connection decides it (the same for every row).
                    std::unique_ptr<listener_t> first;
                    if (inbound) {
                        first = std::make_unique<listener_t>(at);
                        w.ns->enter(false);
                    }
                    connect_to(to);
                    if (inbound)
                        w.ns->enter(true);
                }
                samples[i].push_back(batch(fw.get(), queued[i]));
                if (fw)
                    kernel[i] = kernel[i] && fw->kernel_verdicts();
                fw.reset();
                ct.reset();
            }
        }
    }
    std::vector<paired_row_t>& out = paired_results[inbound];
    out.assign(row_count, {});
    auto quantile = [&](std::size_t row, const std::function<double(const sample_t&, std::size_t)>& f, double q) {
        std::vector<double> v;
        for (std::size_t r = 0; r < samples[row].size(); ++r)
            v.push_back(f(samples[row][r], r));
        return percentile(v, q);
    };
    auto median = [&](std::size_t row, const std::function<double(const sample_t&, std::size_t)>& f) {
        return quantile(row, f, 0.5);
    };
    for (std::size_t i = 0; i < row_count; ++i) {
        paired_row_t& r = out[i];
        const auto& bare = samples[bare_row];
        const auto& ct = samples[ct_row];
        r.rate = median(i, [](const sample_t& s, std::size_t) { return s.rate; });
        r.p50_us = median(i, [](const sample_t& s, std::size_t) { return s.p50; });
        r.p99_us = median(i, [](const sample_t& s, std::size_t) { return s.p99; });
        r.vs_bare = median(i, [&](const sample_t& s, std::size_t n) { return s.rate / bare[n].rate; });
        const auto vs_ct = [&](const sample_t& s, std::size_t n) { return s.rate / ct[n].rate; };
        r.vs_ct = median(i, vs_ct);
        r.vs_ct_q1 = quantile(i, vs_ct, 0.25);
        r.vs_ct_q3 = quantile(i, vs_ct, 0.75);
        r.added_p50_bare = median(i, [&](const sample_t& s, std::size_t n) { return s.p50 - bare[n].p50; });
        r.added_p99_bare = median(i, [&](const sample_t& s, std::size_t n) { return s.p99 - bare[n].p99; });
        r.added_p50_ct = median(i, [&](const sample_t& s, std::size_t n) { return s.p50 - ct[n].p50; });
        r.added_p99_ct = median(i, [&](const sample_t& s, std::size_t n) { return s.p99 - ct[n].p99; });
        r.cpu_vs_bare = median(i, [&](const sample_t& s, std::size_t n) { return bare[n].cpu / s.cpu; });
        r.cpu_vs_ct = median(i, [&](const sample_t& s, std::size_t n) { return ct[n].cpu / s.cpu; });
        r.queued = queued[i];
        r.kernel = kernel[i];
        const std::string key = std::to_string(i);
        state.counters["vs_no_table_" + key] = r.vs_bare;
        state.counters["vs_conntrack_" + key] = r.vs_ct;
    }
    paired_load[inbound] = load_average();
}

void paired_outbound(benchmark::State& s) { paired(s, false); }
void paired_inbound(benchmark::State& s) { paired(s, true); }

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
BENCHMARK(paired_outbound)->UseRealTime()->Iterations(1);
BENCHMARK(paired_inbound)->UseRealTime()->Iterations(1);
BENCHMARK(queue_only_10_rules)->UseRealTime()->MinTime(1.0);
BENCHMARK(queue_only_1000_rules)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv)
{
    zorvane::libplatform::firewall::lnx::nft_session_t::set_helper_program({ZV_NFT_HELPER});
    return zorvane::bench::run_then(argc, argv, [] {
        const auto base = results.find(0);
        for (const auto& [rules, r] : results) {
            if (rules == 0) {
                std::printf("no table: %.0f connections/s, first packet p50 %.1f us, p99 %.1f us\n", r.rate, r.p50_us,
                            r.p99_us);
                continue;
            }
            std::printf("%d rules%s: %.0f connections/s", rules < 0 ? -rules : rules, rules < 0 ? ", queue only" : "",
                        r.rate);
            if (base != results.end() && base->second.rate > 0)
                std::printf(" (%.2f of no table), first packet adds p50 %.1f us, p99 %.1f us",
                            r.rate / base->second.rate, r.p50_us - base->second.p50_us, r.p99_us - base->second.p99_us);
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
        for (const auto& [inbound, table] : paired_results) {
            std::printf("\npaired rounds, %s (load average %s at their end); each row beside no table and beside "
                        "conntrack as the service sets it up:\n",
                        inbound ? "inbound" : "outbound", paired_load[inbound].c_str());
            for (std::size_t i = 0; i < table.size(); ++i) {
                const paired_row_t& p = table[i];
                std::printf("  %-52s %7.0f conn/s, p50 %6.1f us, p99 %6.1f us", rows[i].name, p.rate, p.p50_us,
                            p.p99_us);
                if (i != bare_row)
                    std::printf(" | vs no table %.3f (CPU %.3f), adds p50 %+.1f us, p99 %+.1f us", p.vs_bare,
                                p.cpu_vs_bare, p.added_p50_bare, p.added_p99_bare);
                if (i != bare_row && i != ct_row)
                    std::printf(" | vs conntrack %.3f (CPU %.3f), adds p50 %+.1f us, p99 %+.1f us", p.vs_ct,
                                p.cpu_vs_ct, p.added_p50_ct, p.added_p99_ct);
                if (rows[i].rules >= 0)
                    std::printf(" | queued %.0f%s", p.queued, p.kernel ? "" : ", eBPF unavailable");
                std::printf("\n");
            }
            if (!inbound)
                std::printf("  (outbound at 0 rules this program's allow rule changes no decision: nothing is queued, "
                            "so connections get no mark)\n");
            // The goals, at 1,000 rules: beside the bare anchor as they stand, and the same
            // bound beside conntrack alone, the firewall's own share.
            const paired_row_t& g = table[4];
            const paired_row_t& served = table[5];
            const double bound = inbound ? 0.95 : 0.97;
            const char* met_bare = g.vs_bare >= bound ? "met" : "not met";
            const char* met_ct = g.vs_ct >= bound ? "met" : "not met";
            if (inbound)
                std::printf(
                    "  goal, inbound at 1000 rules >= %.2f of no table: %.3f, %s; first packet p99 adds < 50 us: "
                    "%+.1f us, %s\n",
                    bound, g.vs_bare, met_bare, g.added_p99_bare, g.added_p99_bare < 50 ? "met" : "not met");
            else
                std::printf("  goal, outbound at 1000 rules on the kernel path >= %.2f of no table: %.3f, %s\n", bound,
                            g.vs_bare, met_bare);
            std::printf(
                "  conntrack as the service sets it up is %.3f of no table; the firewall at 1000 rules is %.3f of "
                "it (>= %.2f: %s), and %.3f beside it where the service's conntrack is on as well (>= %.2f: %s)\n",
                table[ct_row].vs_bare, g.vs_ct, bound, met_ct, served.vs_ct, bound,
                served.vs_ct >= bound ? "met" : "not met");
            // The anchor every stateful firewall needs: conntrack alone.
            constexpr double ct_goal = 0.98;
            // The rounds' spread beside each median: a goal this close to 1 is judged only as
            // far as the machine's noise allows.
            std::printf("  goal, %s at 1000 rules >= %.2f of conntrack only: %.3f (rounds' quartiles %.3f-%.3f), %s; "
                        "beside the service's conntrack: %.3f (%.3f-%.3f), %s\n",
                        inbound ? "inbound" : "outbound", ct_goal, g.vs_ct, g.vs_ct_q1, g.vs_ct_q3,
                        g.vs_ct >= ct_goal ? "met" : "not met", served.vs_ct, served.vs_ct_q1, served.vs_ct_q3,
                        served.vs_ct >= ct_goal ? "met" : "not met");
        }
        if (const auto out = results.find(1000);
            base != results.end() && out != results.end() && base->second.rate > 0) {
            const double ratio = out->second.rate / base->second.rate;
            std::printf("outbound, 1000 rules in the kernel: %.2f of no table (one run each; the paired rounds judge "
                        "the goals)\n",
                        ratio);
        }
    });
}
