// CPU of ZvWarden while its namespace makes 1,000 new TCP connections a second for 30 s,
// with the socket owners from eBPF and from the conntrack fallback, beside the bare run
// with no service and the "ruleset" run (bare with the service's nftables tables and
// conntrack accounting, which make the kernel track every connection, but no service);
// and its CPU over 60 s with 1,000 open idle connections. Each
// connection's time (connect, request, 1 KB answer, close) shows whether the service
// slows it; the idle cases print their CPU beside the goal (of_goal below 1 meets it)
// and the load average at their end. A summary at the end sets each run beside its goal
// and the bare run. Needs root; run by hand (ZV_BENCH_SCALE=0.1 for a short run,
// --benchmark_filter=idle for the idle cases alone). The paired_with_ruleset rows tell
// whether a backend makes connections measurably slower: short runs in turn with a
// ruleset bed under the same load, the ratio's median with its interval, for connections
// where users make them (client and server in two namespaces over the veth pair, the
// goal: p50 within 2% of the ruleset run's) and over loopback in the client's namespace,
// printed beside them (the socket-owner programs' own cost weighs most there) (ZV_BENCH_SCALE=4
// for four times the pairs; ZV_BENCH_RULESET_TAPS=1 adds to every ruleset bed the DNS
// capture (its log table for port 53) and conntrack event listener the service's device
// keeps whatever its socket owners, to tell their cost from the rest of the service's;
// without it the taps count on the service's side alone, as the goal has it). To time one kernel facility at a
// time, ZV_BENCH_BARE_SETUP is a shell command run in the client's namespace before the
// bare run (nft -f, sysctl) and ZV_BENCH_BARE_SIDECAR a program kept running there
// during it; ZV_BENCH_PAIR_SETUP and ZV_BENCH_PAIR_SIDECAR do the same for the run's bed
// of the paired rows, so that the "ruleset" row times one facility against the ruleset
// bed in pairs (the program itself serves as such a sidecar: "--owners-alone" runs the
// socket-owner programs alone, "--dns-alone" the DNS capture alone).
#include <tests/support/warden_proc.h>

#include <benchmark/benchmark.h>
#include <support/proc_usage.h>
#include <support/bench_main.h>

#include <libplatform/device/linux/dns_capture.h>
#include <libplatform/os/ct_message.h>
#include <libplatform/socket_owners/linux/linux_socket_owners.h>

#include <bpf/bpf.h>

#include <arpa/inet.h>
#include <linux/netfilter/nfnetlink.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t answer_size = 1024;

// Accepts on each listener, reads the request, answers and closes; with `keep` set the
// accepted connections are kept open instead.
void serve_all(const std::vector<int>& listeners, const std::atomic<bool>& stop, const std::atomic<bool>& keep,
               std::vector<int>& kept)
{
    std::vector<char> answer(answer_size, 'a');
    char buf[256];
    std::vector<pollfd> polls;
    for (const int l : listeners)
        polls.push_back({l, POLLIN, 0});
    while (!stop) {
        if (::poll(polls.data(), polls.size(), 100) <= 0)
            continue;
        for (const pollfd& p : polls) {
            if (!p.revents)
                continue;
            const int c = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            if (keep) {
                kept.push_back(c);
                continue;
            }
            if (::recv(c, buf, sizeof buf, 0) > 0)
                ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
}

using zorvane::service::testing::address;
using zorvane::service::testing::in_namespace;
using zorvane::service::testing::run_quiet;
using zorvane::service::testing::warden_proc_t;
using clock_t_ = std::chrono::steady_clock;

constexpr std::uint16_t port = 9100;
constexpr int rate_per_s = 1000;
constexpr int idle_flows = 1000;
// The idle service's goal: under half a percent of one core.
constexpr double idle_goal_pct = 0.5;

double scale()
{
    const char* s = std::getenv("ZV_BENCH_SCALE");
    const double v = s ? std::atof(s) : 1.0;
    return v > 0 ? v : 1.0;
}

// ZV_BENCH_WARDEN names another build's ZvWarden, to compare two builds under the same load.
std::string warden_exe()
{
    const char* other = std::getenv("ZV_BENCH_WARDEN");
    return other && *other ? other : ZV_WARDEN_EXE;
}

using zorvane::bench::usage;
using zorvane::bench::usage_t;

// Two namespaces joined by a veth pair, an answering server in b, and ZvWarden in a
// with the given socket owner setting ("" for the bare run).
// `slot` tells apart the beds that are up at once; without `own_server` the caller
// serves the listener (the paired runs, one server for both beds).
class bed_t {
public:
    explicit bed_t(const std::string& owners, const std::string& slot = "", bool own_server = true)
    {
        const std::string tag = std::to_string(::getpid());
        ns_a = "zvob" + tag + slot + "a";
        ns_b = "zvob" + tag + slot + "b";
        const std::string veth = "zvo" + tag.substr(0, 6) + slot;
        run_quiet({"ip", "netns", "add", ns_a});
        run_quiet({"ip", "netns", "add", ns_b});
        run_quiet(
            {"ip", "-n", ns_a, "link", "add", veth + "a", "type", "veth", "peer", "name", veth + "b", "netns", ns_b});
        run_quiet({"ip", "-n", ns_a, "addr", "add", "10.203.0.1/24", "dev", veth + "a"});
        run_quiet({"ip", "-n", ns_b, "addr", "add", "10.203.0.2/24", "dev", veth + "b"});
        run_quiet({"ip", "-n", ns_a, "link", "set", "lo", "up"});
        run_quiet({"ip", "-n", ns_b, "link", "set", "lo", "up"});
        run_quiet({"ip", "-n", ns_a, "link", "set", veth + "a", "up"});
        run_quiet({"ip", "-n", ns_b, "link", "set", veth + "b", "up"});

        in_namespace(ns_b, [&] {
            listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            auto a = address("10.203.0.2", port);
            ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
            ::listen(listener, 4096);
        });
        in_namespace(ns_a, [&] {
            loopback_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt(loopback_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            auto a = address("127.0.0.1", port);
            ::bind(loopback_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
            ::listen(loopback_listener, 4096);
        });
        if (own_server)
            server = std::thread([this] {
                serve_all({listener, loopback_listener}, stop_server, keep_accepted, kept);
            });

        if (owners.empty()) {
            if (const char* c = std::getenv("ZV_BENCH_BARE_SETUP"); c && *c)
                run_quiet({"nsenter", "--net=/var/run/netns/" + ns_a, "sh", "-c", c});
            if (const char* c = std::getenv("ZV_BENCH_BARE_SIDECAR"); c && *c) {
                sidecar = zorvane::service::testing::spawn_quiet(
                    {"nsenter", "--net=/var/run/netns/" + ns_a, "sh", "-c", std::string("exec ") + c});
                std::this_thread::sleep_for(std::chrono::seconds(2));
            }
            return;
        }
        std::string tmpl = (fs::temp_directory_path() / "zv_owners_bench_XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            return;
        root = tmpl;
        const bool ruleset_only = owners == "ruleset";
        const std::string data = zorvane::service::testing::make_data_folder(root, ZV_STORAGE_DB);
        std::ofstream(data + "zorvane.conf") << "socket_owners = " << (ruleset_only ? "off" : owners) << "\n";
        warden = std::make_unique<
            warden_proc_t>(  // nsenter enters the network namespace alone: "ip netns exec" remounts /sys,
            // which hides the cgroup v2 hierarchy the eBPF programs attach to.
            std::vector<std::string>{"nsenter", "--net=/var/run/netns/" + ns_a, warden_exe()},
            std::vector<std::string>{"ZORVANE_ROOT=" + root});
        if (ruleset_only) {
            // The kernel facilities the service must use, without the service: once its
            // conntrack table, accounting and firewall table are in, it is killed, which
            // leaves them (its eBPF programs go with it), as a crash would.
            started = warden->wait_for("conntrack accounting on", 20'000) && warden->wait_for("enforced", 20'000);
            warden.reset();
            backend_line = "the service's nftables tables and conntrack accounting, no service";
            if (const char* t = std::getenv("ZV_BENCH_RULESET_TAPS"); t && *t && started) {
                in_namespace(ns_a, [&] { open_taps(); });
                backend_line += ", with the DNS capture and a conntrack event listener";
            }
            return;
        }
        started = warden->wait_for(owners == "off" ? "looked up at pull time only" : "socket owners from", 20'000);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        backend_line = warden->output();
        const auto at = backend_line.find(owners == "off" ? "socket owners are" : "socket owners from");
        backend_line = at == std::string::npos ? "" : backend_line.substr(at, backend_line.find('\n', at) - at);
    }

    // What the service's device has open whatever its socket owners: its DNS capture
    // (the log table for port 53 and its group's socket, drained once a second with the
    // events) and a listener of conntrack's NEW and DESTROY events, read once a second.
    void open_taps()
    {
        dns = std::make_unique<zorvane::libplatform::device::lnx::dns_capture_t>(4096);
        zorvane::libplatform::error_t dns_error;
        if (!dns->open(dns_error))
            started = false;
        zorvane::libplatform::error_t error;
        const int events = zorvane::libplatform::os::open_ct_events(
                               (1u << (NFNLGRP_CONNTRACK_NEW - 1)) | (1u << (NFNLGRP_CONNTRACK_DESTROY - 1)), error)
                               .release();
        if (events < 0)
            started = false;
        taps = {events};
        tap_reader = std::thread([this, events] {
            std::vector<char> buf(1 << 16);
            while (!stop_server) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                while (::recv(events, buf.data(), buf.size(), MSG_DONTWAIT) > 0) {}
                dns->drain();
            }
        });
    }

    ~bed_t()
    {
        stop_server = true;
        if (server.joinable())
            server.join();
        if (tap_reader.joinable())
            tap_reader.join();
        for (int fd : taps)
            if (fd >= 0)
                ::close(fd);
        for (int fd : kept)
            ::close(fd);
        ::close(listener);
        ::close(loopback_listener);
        if (sidecar > 0) {
            ::kill(sidecar, SIGTERM);
            ::waitpid(sidecar, nullptr, 0);
        }
        if (warden)
            warden->stop();
        warden.reset();
        run_quiet({"ip", "netns", "delete", ns_a});
        run_quiet({"ip", "netns", "delete", ns_b});
        if (!root.empty()) {
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    }

    std::string ns_a, ns_b, root, backend_line;
    int listener = -1;
    // The same server in the client's own namespace, on loopback.
    int loopback_listener = -1;
    std::thread server;
    std::atomic<bool> stop_server{false};
    std::atomic<bool> keep_accepted{false};
    std::vector<int> kept;
    std::unique_ptr<warden_proc_t> warden;
    bool started = false;
    pid_t sidecar = -1;
    std::vector<int> taps;
    std::unique_ptr<zorvane::libplatform::device::lnx::dns_capture_t> dns;
    std::thread tap_reader;
};

constexpr const char* peer_addr = "10.203.0.2";
constexpr const char* loopback_addr = "127.0.0.1";

// Connections at `rate_per_s` from the calling thread's namespace for `seconds` to the
// server at `to`; each one's time in µs.
std::vector<double> connect_here(double seconds, const char* to = peer_addr)
{
    std::vector<double> times;
    auto a = address(to, port);
    const auto start = clock_t_::now();
    const auto step = std::chrono::microseconds(1'000'000 / rate_per_s);
    const int total = static_cast<int>(seconds * rate_per_s);
    std::vector<char> buf(answer_size * 2);
    for (int i = 0; i < total; ++i) {
        std::this_thread::sleep_until(start + i * step);
        const auto t0 = clock_t_::now();
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::send(c, "GET\n", 4, 0) == 4) {
            std::size_t got = 0;
            ssize_t n = 0;
            while ((n = ::recv(c, buf.data(), buf.size(), 0)) > 0)
                got += static_cast<std::size_t>(n);
            if (got == answer_size)
                times.push_back(std::chrono::duration<double, std::micro>(clock_t_::now() - t0).count());
        }
        ::close(c);
    }
    return times;
}

// The same from namespace a of `bed`.
std::vector<double> connect_at_rate(bed_t& bed, double seconds)
{
    std::vector<double> times;
    in_namespace(bed.ns_a, [&] { times = connect_here(seconds); });
    return times;
}

// What each run measured, for the summary beside the goal and the bare run.
struct result_t {
    std::string name;
    bool idle = false;
    double cpu_pct = 0, conn_per_s = 0, p50_us = 0, p99_us = 0, load = 0;
};
std::vector<result_t>& results()
{
    static std::vector<result_t> r;
    return r;
}

double load_average()
{
    double l[1] = {0};
    return ::getloadavg(l, 1) == 1 ? l[0] : 0;
}

constexpr double conn_cpu_goal_pct = 5.0;

// A paired run: short runs in turn in a ruleset bed and in the run's own bed, both up
// the whole time, so that both see the same load; one p50 ratio (run / ruleset) per pair.
struct paired_t {
    std::string name;
    std::string link;  // "veth" or "loopback"
    std::vector<double> p50;
    std::vector<double> rules_p50_us, run_p50_us;
    double rules_p99_us = 0, run_p99_us = 0;  // over all of each side's connections
    int cpu = -1;
    double load = 0;
};
std::vector<paired_t>& paired_results()
{
    static std::vector<paired_t> r;
    return r;
}

// ZV_BENCH_PAIR_S sets the time of each half of a pair (the count keeps the total).
double pair_run_s()
{
    const char* s = std::getenv("ZV_BENCH_PAIR_S");
    const double v = s ? std::atof(s) : 0.0;
    return v > 0 ? v : 0.5;
}

int pair_count() { return std::max(6, static_cast<int>(16 * scale() / pair_run_s() + 0.5)); }

// The CPU the pairs' client and server threads share: ZV_BENCH_PAIR_CPU, else the one
// the row starts on; "none" leaves them to the scheduler (-1).
int pair_cpu()
{
    const char* s = std::getenv("ZV_BENCH_PAIR_CPU");
    if (s && std::string(s) == "none")
        return -1;
    return s && *s ? std::atoi(s) : ::sched_getcpu();
}

void pin_to(int cpu)
{
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

// The median of `v` with its distribution-free 95% interval: the k-th value from each
// end, k the largest with P(Binomial(n, 1/2) < k) <= 2.5%.
struct median_t {
    double median = 0, low = 0, high = 0, min = 0, max = 0;
};
median_t median_of(std::vector<double> v)
{
    median_t m;
    if (v.empty())
        return m;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    m.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    m.min = v.front();
    m.max = v.back();
    double below = 0, choose = 1;  // P(X < k), C(n, k)
    std::size_t k = 0;
    while (k < n / 2) {
        const double next = below + choose / std::pow(2.0, double(n));
        if (next > 0.025)
            break;
        below = next;
        choose = choose * double(n - k) / double(k + 1);
        ++k;
    }
    // k = 0: too few pairs for the interval; the whole range stands for it.
    m.low = v[k > 0 ? k - 1 : 0];
    m.high = v[k > 0 ? n - k : n - 1];
    return m;
}

bool taps_in_ruleset()
{
    const char* t = std::getenv("ZV_BENCH_RULESET_TAPS");
    return t && *t;
}

// A service run's connections over the veth pair against the ruleset run's: p50 within 2%.
constexpr double paired_goal = 1.02;

void print_paired()
{
    if (paired_results().empty())
        return;
    std::printf(
        "\nConnection time in pairs with the ruleset run (%.2f s in each bed in turn, both up, under the same\n"
        " load, client and server on one CPU; p50 x: the run's p50 over the ruleset's, one per pair: the\n"
        " median, its 95%% interval and the range; \"slower\" or \"faster\" when the whole interval is\n"
        " beyond 1, else \"same\"; p99 x: over all connections of each side; goal: a service run's p50 x\n"
        " at most %.2f over the veth pair (client and server in two namespaces), the service's taps counted\n"
        " on its side only; each loopback row, in the client's namespace alone, printed beside its veth row%s)\n",
        pair_run_s(), paired_goal,
        taps_in_ruleset() ? "; these ruleset beds carry them too, so \"met\" does not hold for the goal" : "");
    std::printf("%-12s %-8s %5s %4s %9s %9s %8s %17s %13s %7s %9s %9s %8s %6s %s\n", "run", "link", "pairs", "cpu",
                "rules us", "p50 us", "p50 x", "95% interval", "range", "verdict", "rules p99", "p99 us", "p99 x",
                "load", "goal");
    // Each run's veth row, then its loopback row beside it.
    std::vector<const paired_t*> rows;
    for (const auto& p : paired_results())
        if (p.link == "veth")
            rows.push_back(&p);
    for (const auto& p : paired_results()) {
        if (p.link == "veth")
            continue;
        auto at = std::find_if(rows.begin(), rows.end(), [&](const paired_t* r) { return r->name == p.name; });
        rows.insert(at == rows.end() ? rows.end() : at + 1, &p);
    }
    for (const paired_t* row : rows) {
        const paired_t& p = *row;
        const median_t m = median_of(p.p50);
        const char* verdict = m.low > 1 ? "slower" : m.high < 1 ? "faster" : "same";
        // The ruleset against itself is the yardstick, and loopback is shown beside the goal.
        const char* goal = p.name == "ruleset" || p.link != "veth"
                               ? "-"
                               : (!p.p50.empty() && m.median <= paired_goal ? "met" : "not met");
        std::printf("%-12s %-8s %5zu %4d %9.1f %9.1f %8.3f %8.3f-%-8.3f %6.3f-%-6.3f %7s %9.1f %9.1f %8.3f %6.2f %s\n",
                    p.name.c_str(), p.link.c_str(), p.p50.size(), p.cpu, median_of(p.rules_p50_us).median,
                    median_of(p.run_p50_us).median, m.median, m.low, m.high, m.min, m.max, verdict, p.rules_p99_us,
                    p.run_p99_us, p.rules_p99_us > 0 ? p.run_p99_us / p.rules_p99_us : 0.0, p.load, goal);
    }
}

void print_program_times();
void print_events_cost();

void print_summary()
{
    const result_t* bare = nullptr;
    const result_t* rules = nullptr;
    for (const auto& r : results()) {
        if (r.name == "bare")
            bare = &r;
        if (r.name == "ruleset")
            rules = &r;
    }
    std::printf("\nZvWarden at %d new connections/s (goal: under %.1f%% of a core, connections as fast as bare)\n",
                rate_per_s, conn_cpu_goal_pct);
    std::printf("(ruleset: bare with the service's nftables tables and conntrack accounting, no service;\n"
                " /rules: the time against it, what the service adds beyond the kernel facilities it must use)\n");
    std::printf("%-12s %9s %8s %10s %8s %10s %8s %8s %10s %8s %8s %6s\n", "run", "cpu %", "/goal", "conn/s", "/bare",
                "p50 us", "/bare", "/rules", "p99 us", "/bare", "/rules", "load");
    for (const auto& r : results()) {
        if (r.idle)
            continue;
        auto ratio = [&](double v, double anchor) { return anchor > 0 ? v / anchor : 0.0; };
        std::printf("%-12s %9.2f %8.2f %10.1f %8.3f %10.1f %8.2f %8.2f %10.1f %8.2f %8.2f %6.2f\n", r.name.c_str(),
                    r.cpu_pct, ratio(r.cpu_pct, conn_cpu_goal_pct), r.conn_per_s,
                    bare ? ratio(r.conn_per_s, bare->conn_per_s) : 0, r.p50_us,
                    bare ? ratio(r.p50_us, bare->p50_us) : 0, rules ? ratio(r.p50_us, rules->p50_us) : 0, r.p99_us,
                    bare ? ratio(r.p99_us, bare->p99_us) : 0, rules ? ratio(r.p99_us, rules->p99_us) : 0, r.load);
    }
    print_paired();
    print_program_times();
    print_events_cost();
    bool any_idle = false;
    for (const auto& r : results())
        any_idle = any_idle || r.idle;
    if (!any_idle)
        return;
    std::printf("\nZvWarden with %d open idle connections (goal: under %.1f%% of a core)\n", idle_flows, idle_goal_pct);
    std::printf("%-12s %9s %8s %6s\n", "run", "cpu %", "/goal", "load");
    for (const auto& r : results())
        if (r.idle)
            std::printf("%-12s %9.2f %8.2f %6.2f\n", r.name.c_str(), r.cpu_pct, r.cpu_pct / idle_goal_pct, r.load);
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * double(v.size())))];
}

void BM_new_connections(benchmark::State& state, const char* owners)
{
    if (::geteuid() != 0) {
        state.SkipWithError("needs root for network namespaces, eBPF and the flow device");
        return;
    }
    bed_t bed(owners);
    if (*owners && !bed.started) {
        state.SkipWithError("ZvWarden did not start");
        return;
    }
    const double seconds = 30 * scale();
    for (auto _ : state) {
        const usage_t w0 = bed.warden ? usage(bed.warden->pid()) : usage_t{};
        const auto t0 = clock_t_::now();
        const auto times = connect_at_rate(bed, seconds);
        const double took = std::chrono::duration<double>(clock_t_::now() - t0).count();
        const usage_t w1 = bed.warden ? usage(bed.warden->pid()) : usage_t{};
        state.counters["connections"] = double(times.size());
        state.counters["conn_per_s"] = double(times.size()) / took;
        state.counters["conn_p50_us"] = percentile(times, 0.50);
        state.counters["conn_p99_us"] = percentile(times, 0.99);
        state.counters["warden_cpu_pct"] = (w1.cpu_s - w0.cpu_s) * 100 / took;
        state.counters["warden_peak_mib"] = w1.peak_mib;
        results().push_back({*owners ? owners : "bare", false, (w1.cpu_s - w0.cpu_s) * 100 / took,
                             double(times.size()) / took, percentile(times, 0.50), percentile(times, 0.99),
                             load_average()});
    }
    state.SetLabel(bed.backend_line.empty() ? "no service" : bed.backend_line);
}

// The run's bed and a ruleset bed, both up: `pair_count()` pairs of `pair_run_s()` in
// each, the order turned each pair so that a drift of the load weighs on both alike.
// One client thread moves between the two namespaces and one server thread answers
// both, the two on one CPU: on this kind of machine a connection whose ends run on two
// CPUs takes over twice as long, and where the scheduler puts them would weigh more
// than the service. ("ruleset" against itself shows what the pairs tell apart.) The
// eBPF programs sit on the cgroup v2 root and so also see the ruleset bed's sockets,
// which they leave at their first checks. `link` "veth": each bed's client in its
// namespace a, its server in b; "loopback": both in a, over 127.0.0.1.
void BM_paired_with_ruleset(benchmark::State& state, const char* owners, const char* link)
{
    const bool loopback = std::string(link) == "loopback";
    if (::geteuid() != 0) {
        state.SkipWithError("needs root for network namespaces, eBPF and the flow device");
        return;
    }
    bed_t rules("ruleset", "r", false);
    bed_t run(owners, "s", false);
    if (!rules.started || !run.started) {
        state.SkipWithError("ZvWarden did not start");
        return;
    }
    // One facility at a time on the run's side: ZV_BENCH_PAIR_SETUP is a shell command run
    // in the run's client namespace (nft -f, sysctl), ZV_BENCH_PAIR_SIDECAR a program kept
    // running there; with the "ruleset" row they time that facility against the bed alone.
    if (const char* c = std::getenv("ZV_BENCH_PAIR_SETUP"); c && *c)
        run_quiet({"nsenter", "--net=/var/run/netns/" + run.ns_a, "sh", "-c", c});
    pid_t sidecar = -1;
    if (const char* c = std::getenv("ZV_BENCH_PAIR_SIDECAR"); c && *c) {
        sidecar = zorvane::service::testing::spawn_quiet(
            {"nsenter", "--net=/var/run/netns/" + run.ns_a, "sh", "-c", std::string("exec ") + c});
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    const int cpu = pair_cpu();
    std::atomic<bool> stop{false}, keep{false};
    std::vector<int> kept;
    std::thread server([&] {
        pin_to(cpu);
        serve_all({rules.listener, run.listener, rules.loopback_listener, run.loopback_listener}, stop, keep, kept);
    });
    const int rules_ns = ::open(("/var/run/netns/" + rules.ns_a).c_str(), O_RDONLY | O_CLOEXEC);
    const int run_ns = ::open(("/var/run/netns/" + run.ns_a).c_str(), O_RDONLY | O_CLOEXEC);
    const bool shown = std::getenv("ZV_BENCH_SHOW_PAIRS") != nullptr;
    for (auto _ : state) {
        paired_t p;
        p.name = owners;
        p.link = link;
        p.cpu = cpu;
        std::vector<double> all_r, all_b;
        std::thread([&] {
            pin_to(cpu);
            auto in = [&](int ns, double seconds) {
                return ::setns(ns, CLONE_NEWNET) == 0 ? connect_here(seconds, loopback ? loopback_addr : peer_addr)
                                                      : std::vector<double>{};
            };
            // The first connections of each bed are left out.
            in(rules_ns, 0.3);
            in(run_ns, 0.3);
            for (int i = 0; i < pair_count(); ++i) {
                std::vector<double> r, b;
                if (i % 2 == 0) {
                    r = in(rules_ns, pair_run_s());
                    b = in(run_ns, pair_run_s());
                } else {
                    b = in(run_ns, pair_run_s());
                    r = in(rules_ns, pair_run_s());
                }
                const double r50 = percentile(r, 0.50), b50 = percentile(b, 0.50);
                if (shown)
                    std::fprintf(stderr, "pair %d: ruleset %.1f us, %s %.1f us\n", i, r50, owners, b50);
                if (r50 <= 0 || b50 <= 0)
                    continue;
                p.p50.push_back(b50 / r50);
                p.rules_p50_us.push_back(r50);
                p.run_p50_us.push_back(b50);
                all_r.insert(all_r.end(), r.begin(), r.end());
                all_b.insert(all_b.end(), b.begin(), b.end());
            }
        }).join();
        p.rules_p99_us = percentile(all_r, 0.99);
        p.run_p99_us = percentile(all_b, 0.99);
        p.load = load_average();
        const median_t m = median_of(p.p50);
        state.counters["pairs"] = double(p.p50.size());
        state.counters["p50_ratio"] = m.median;
        state.counters["p50_ratio_low"] = m.low;
        state.counters["p50_ratio_high"] = m.high;
        state.counters["p99_ratio"] = p.rules_p99_us > 0 ? p.run_p99_us / p.rules_p99_us : 0.0;
        state.counters["load_1m"] = p.load;
        paired_results().push_back(std::move(p));
    }
    stop = true;
    server.join();
    ::close(rules_ns);
    ::close(run_ns);
    if (sidecar > 0) {
        ::kill(sidecar, SIGTERM);
        ::waitpid(sidecar, nullptr, 0);
    }
    state.SetLabel(run.backend_line);
}

void BM_idle_flows(benchmark::State& state, const char* owners)
{
    if (::geteuid() != 0) {
        state.SkipWithError("needs root for network namespaces, eBPF and the flow device");
        return;
    }
    bed_t bed(owners);
    if (!bed.started) {
        state.SkipWithError("ZvWarden did not start");
        return;
    }
    bed.keep_accepted = true;
    std::vector<int> clients;
    in_namespace(bed.ns_a, [&] {
        auto a = address("10.203.0.2", port);
        for (int i = 0; i < idle_flows; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                clients.push_back(c);
            else
                ::close(c);
        }
    });
    // The new flows are announced first; the idle time starts after that.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double seconds = 60 * scale();
    for (auto _ : state) {
        const usage_t w0 = usage(bed.warden->pid());
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const usage_t w1 = usage(bed.warden->pid());
        const double cpu_pct = (w1.cpu_s - w0.cpu_s) * 100 / seconds;
        const double load = load_average();
        state.counters["idle_flows"] = double(clients.size());
        state.counters["warden_cpu_pct"] = cpu_pct;
        state.counters["goal_cpu_pct"] = idle_goal_pct;
        state.counters["of_goal"] = cpu_pct / idle_goal_pct;
        state.counters["load_1m"] = load;
        state.counters["warden_peak_mib"] = w1.peak_mib;
        results().push_back({owners, true, cpu_pct, 0, 0, 0, load});
    }
    for (int fd : clients)
        ::close(fd);
    state.SetLabel(bed.backend_line);
}

// The socket-owner programs' own time per connection of the watched namespace, from
// the kernel's run-time statistics: loopback connections (connect, accept, close) in
// a namespace of its own, the programs loaded by the socket owners themselves. The
// programs sit on the cgroup v2 root and also run, briefly, for every other socket of
// the machine meanwhile: that share is measured over an equal time without
// connections and taken off. "map" is the path of kernels whose sock_ops cannot read
// the process (the owner kept from connect to the SYN in a map); "udp" times a stub
// resolver's queries instead (a socket, its connect and one datagram each).
struct program_time_t {
    std::string name;
    double total_ns = 0, background_ns = 0;
    std::vector<std::pair<std::string, double>> per_program;  // ns a connection
    double runs = 0;                                          // program runs a connection
    double load = 0;
    std::size_t connections = 0;
};
std::vector<program_time_t>& program_times()
{
    static std::vector<program_time_t> r;
    return r;
}

// Run time (ns) and runs by program name of the programs with an id above `after`.
struct program_run_t {
    std::uint64_t ns = 0, runs = 0;
};
std::vector<std::pair<std::string, program_run_t>> program_run_ns(std::uint32_t after, std::uint32_t& last)
{
    std::vector<std::pair<std::string, program_run_t>> out;
    std::uint32_t id = after;
    last = after;
    while (bpf_prog_get_next_id(id, &id) == 0) {
        last = std::max(last, id);
        const int fd = bpf_prog_get_fd_by_id(id);
        if (fd < 0)
            continue;
        bpf_prog_info info{};
        std::uint32_t len = sizeof info;
        if (bpf_obj_get_info_by_fd(fd, &info, &len) == 0 && std::string(info.name).rfind("zv_", 0) == 0 &&
            std::string(info.name).rfind("zv_verdict", 0) != 0)
            out.emplace_back(info.name, program_run_t{info.run_time_ns, info.run_cnt});
        ::close(fd);
    }
    return out;
}

std::uint32_t last_program_id()
{
    std::uint32_t id = 0, last = 0;
    while (bpf_prog_get_next_id(id, &id) == 0)
        last = id;
    return last;
}

void BM_program_time(benchmark::State& state, const char* variant)
{
    namespace so = zorvane::libplatform::socket_owners;
    if (::geteuid() != 0) {
        state.SkipWithError("needs root for network namespaces and eBPF");
        return;
    }
    const int stats = bpf_enable_stats(BPF_STATS_RUN_TIME);
    if (stats < 0) {
        state.SkipWithError("the kernel keeps no run-time statistics of eBPF programs");
        return;
    }
    const std::string ns = "zvopt" + std::to_string(::getpid());
    run_quiet({"ip", "netns", "add", ns});
    run_quiet({"ip", "-n", ns, "link", "set", "lo", "up"});
    const int connections = static_cast<int>(20'000 * scale());
    program_time_t result;
    result.name = variant;
    in_namespace(ns, [&] {
        const std::uint32_t before = last_program_id();
        so::options_t opt;
        opt.backend = "ebpf";
        opt.ebpf_owner_in_sockops = std::string(variant) != "map";
        // ZV_BENCH_COUNT_TCP=0: without the connections' counter slots, to tell their cost.
        const char* count = std::getenv("ZV_BENCH_COUNT_TCP");
        opt.ebpf_count_tcp = !(count && std::string(count) == "0");
        so::lnx::linux_socket_owners_t owners(opt);
        zorvane::libplatform::error_t error;
        if (!owners.start(error)) {
            state.SkipWithError(("the socket owner programs do not load: " + owners.ebpf_failure()).c_str());
            return;
        }
        const bool udp = std::string(variant) == "udp";
        const int listener = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        auto a = address("127.0.0.1", port);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (udp) {
            const int room = 4 << 20;
            ::setsockopt(listener, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
        } else {
            ::listen(listener, 4096);
        }
        std::uint32_t last = 0;
        auto sum = [&](std::map<std::string, program_run_t>& into) {
            into.clear();
            for (const auto& [name, run] : program_run_ns(before, last)) {
                into[name].ns += run.ns;
                into[name].runs += run.runs;
            }
        };
        std::vector<so::socket_owner_t> taken;
        for (auto _ : state) {
            std::map<std::string, program_run_t> t0, t1, t2;
            sum(t0);
            const auto start = clock_t_::now();
            std::thread acceptor([&] {
                for (int i = 0; i < connections && !udp; ++i) {
                    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c < 0)
                        break;
                    ::close(c);
                }
            });
            char buf[16];
            for (int i = 0; i < connections; ++i) {
                if (udp) {
                    // A stub resolver's query: a socket, its connect, one datagram.
                    const int c = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                    result.connections +=
                        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::send(c, "q", 1, 0) == 1;
                    ::close(c);
                } else {
                    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    linger l{1, 0};
                    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                    result.connections += ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
                    ::close(c);
                }
                if (i % 1000 == 999) {
                    while (udp && ::recv(listener, buf, sizeof buf, MSG_DONTWAIT) > 0) {}
                    taken.clear();
                    owners.take(taken);
                }
            }
            acceptor.join();
            const auto took = clock_t_::now() - start;
            sum(t1);
            // The same time without connections: the other sockets' share.
            std::this_thread::sleep_for(took);
            sum(t2);
            const double n = double(std::max<std::size_t>(result.connections, 1));
            for (const auto& [name, v1] : t1) {
                const double run = double(v1.ns - t0[name].ns), idle = double(t2[name].ns - v1.ns);
                result.runs += (double(v1.runs - t0[name].runs) - double(t2[name].runs - v1.runs)) / n;
                result.per_program.emplace_back(name, (run - idle) / n);
                result.total_ns += (run - idle) / n;
                result.background_ns += idle / n;
            }
        }
        ::close(listener);
        owners.stop();
    });
    ::close(stats);
    run_quiet({"ip", "netns", "delete", ns});
    result.load = load_average();
    state.counters["program_ns_per_conn"] = result.total_ns;
    state.counters["load_1m"] = result.load;
    program_times().push_back(std::move(result));
}

void print_program_times()
{
    if (program_times().empty())
        return;
    std::printf("\nThe socket-owner programs' time per connection of the watched namespace (kernel run-time\n"
                " statistics; loopback connect, accept and close; the other sockets' share over an equal idle\n"
                " time taken off and shown apart; programs that ran for none of them left out)\n");
    std::printf("%-6s %11s %8s %9s %14s %6s  %s\n", "path", "connections", "ns/conn", "runs/conn", "others ns/conn",
                "load", "by program (ns/conn)");
    for (const auto& r : program_times()) {
        std::string by;
        for (const auto& [name, v] : r.per_program)
            if (v > 0.5)
                by += name + " " + std::to_string(static_cast<int>(v + 0.5)) + "  ";
        std::printf("%-6s %11zu %8.0f %9.1f %14.0f %6.2f  %s\n", r.name.c_str(), r.connections, r.total_ns, r.runs,
                    r.background_ns, r.load, by.c_str());
    }
}

// What a conntrack event listener adds to a new connection (NEW and DESTROY, as the
// device keeps with conntrack's socket owners, or DESTROY alone): loopback connections
// in a namespace of its own whose conntrack tracks them, in turns of `pair_run_s()` with
// the listener open and closed, one CPU for both ends; one p50 ratio (open / closed) per
// pair, printed as the paired rows are.
struct events_cost_t {
    std::string groups;
    std::vector<double> p50;
    std::vector<double> with_us, without_us;
    double load = 0;
};
std::vector<events_cost_t>& events_costs()
{
    static std::vector<events_cost_t> r;
    return r;
}

void BM_conntrack_events_cost(benchmark::State& state, bool with_new)
{
    if (::geteuid() != 0) {
        state.SkipWithError("needs root for network namespaces and conntrack");
        return;
    }
    const std::string ns = "zvoce" + std::to_string(::getpid());
    run_quiet({"ip", "netns", "add", ns});
    run_quiet({"ip", "-n", ns, "link", "set", "lo", "up"});
    // conntrack tracks a namespace once a rule needs it.
    run_quiet({"ip", "netns", "exec", ns, "nft",
               "add table inet zvoce; add chain inet zvoce out { type filter hook "
               "output priority 0; }; add rule inet zvoce out ct state new counter"});
    events_cost_t result;
    result.groups = with_new ? "NEW and DESTROY" : "DESTROY only";
    const unsigned groups =
        (with_new ? 1u << (NFNLGRP_CONNTRACK_NEW - 1) : 0u) | (1u << (NFNLGRP_CONNTRACK_DESTROY - 1));
    in_namespace(ns, [&] {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto a = address("127.0.0.1", port);
        const int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 4096);
        const int cpu = pair_cpu();
        std::atomic<bool> stop{false}, keep{false};
        std::vector<int> kept;
        std::thread server([&] {
            pin_to(cpu);
            serve_all({listener}, stop, keep, kept);
        });
        for (auto _ : state) {
            std::thread([&] {
                pin_to(cpu);
                auto connect_to = [&](double seconds) {
                    std::vector<double> times;
                    const auto start = clock_t_::now();
                    const auto step = std::chrono::microseconds(1'000'000 / rate_per_s);
                    std::vector<char> buf(answer_size * 2);
                    for (int i = 0; i < static_cast<int>(seconds * rate_per_s); ++i) {
                        std::this_thread::sleep_until(start + i * step);
                        const auto t0 = clock_t_::now();
                        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                        if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                            ::send(c, "GET\n", 4, 0) == 4) {
                            std::size_t got = 0;
                            ssize_t n = 0;
                            while ((n = ::recv(c, buf.data(), buf.size(), 0)) > 0)
                                got += static_cast<std::size_t>(n);
                            if (got == answer_size)
                                times.push_back(
                                    std::chrono::duration<double, std::micro>(clock_t_::now() - t0).count());
                        }
                        ::close(c);
                    }
                    return times;
                };
                auto with_events = [&](double seconds) {
                    zorvane::libplatform::error_t error;
                    zorvane::libplatform::os::fd_t events = zorvane::libplatform::os::open_ct_events(groups, error);
                    auto times = connect_to(seconds);
                    return times;
                };
                connect_to(0.3);
                for (int i = 0; i < pair_count(); ++i) {
                    std::vector<double> w, wo;
                    if (i % 2 == 0) {
                        w = with_events(pair_run_s());
                        wo = connect_to(pair_run_s());
                    } else {
                        wo = connect_to(pair_run_s());
                        w = with_events(pair_run_s());
                    }
                    const double w50 = percentile(w, 0.5), wo50 = percentile(wo, 0.5);
                    if (w50 <= 0 || wo50 <= 0)
                        continue;
                    result.p50.push_back(w50 / wo50);
                    result.with_us.push_back(w50);
                    result.without_us.push_back(wo50);
                }
            }).join();
        }
        stop = true;
        server.join();
        ::close(listener);
    });
    run_quiet({"ip", "netns", "delete", ns});
    result.load = load_average();
    const median_t m = median_of(result.p50);
    state.counters["p50_ratio"] = m.median;
    state.counters["load_1m"] = result.load;
    events_costs().push_back(std::move(result));
}

void print_events_cost()
{
    for (const auto& r : events_costs()) {
        const median_t m = median_of(r.p50);
        std::printf("\nA conntrack event listener (%s) on loopback connections: p50 %.1f us with it, "
                    "%.1f us without,\n p50 x %.3f (95%% interval %.3f-%.3f, %zu pairs), load %.2f\n",
                    r.groups.c_str(), median_of(r.with_us).median, median_of(r.without_us).median, m.median, m.low,
                    m.high, r.p50.size(), r.load);
    }
}

BENCHMARK_CAPTURE(BM_new_connections, bare, "")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_new_connections, ruleset, "ruleset")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_new_connections, owners_off, "off")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_new_connections, ebpf, "ebpf")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_new_connections, conntrack, "conntrack")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_paired_with_ruleset, ruleset, "ruleset", "veth")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_paired_with_ruleset, ruleset_loopback, "ruleset", "loopback")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_paired_with_ruleset, owners_off, "off", "veth")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_paired_with_ruleset, owners_off_loopback, "off", "loopback")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_paired_with_ruleset, ebpf, "ebpf", "veth")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_paired_with_ruleset, ebpf_loopback, "ebpf", "loopback")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_paired_with_ruleset, conntrack, "conntrack", "veth")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_paired_with_ruleset, conntrack_loopback, "conntrack", "loopback")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_conntrack_events_cost, new_and_destroy, true)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_conntrack_events_cost, destroy_only, false)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_program_time, syn, "syn")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_program_time, map, "map")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_program_time, udp, "udp")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_idle_flows, owners_off, "off")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_idle_flows, ebpf, "ebpf")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_idle_flows, conntrack, "conntrack")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

namespace {
// One part of the service alone, as a sidecar of the ruleset row's run bed, so that the
// pairs time it against the ruleset bed: ZV_BENCH_PAIR_SIDECAR="socket_owners_bench
// --owners-alone" runs the socket-owner programs, read as the service reads them (a take
// and the counts once a second; ZV_BENCH_COUNT_TCP=0 without counting), "--dns-alone"
// the DNS capture, drained once a second. Each runs until SIGTERM.
std::atomic<bool> sidecar_stop{false};

int owners_alone()
{
    namespace so = zorvane::libplatform::socket_owners;
    ::signal(SIGTERM, [](int) { sidecar_stop = true; });
    so::options_t opt;
    opt.backend = "ebpf";
    const char* count = std::getenv("ZV_BENCH_COUNT_TCP");
    opt.ebpf_count_tcp = !(count && std::string(count) == "0");
    so::lnx::linux_socket_owners_t owners(opt);
    zorvane::libplatform::error_t error;
    if (!owners.start(error))
        return 1;
    std::vector<so::socket_owner_t> taken;
    std::vector<so::socket_counts_t> counts;
    while (!sidecar_stop) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        taken.clear();
        owners.take(taken);
        counts.clear();
        owners.read_counts(counts, error);
    }
    owners.stop();
    return 0;
}

int dns_alone()
{
    ::signal(SIGTERM, [](int) { sidecar_stop = true; });
    zorvane::libplatform::device::lnx::dns_capture_t dns(4096);
    zorvane::libplatform::error_t error;
    if (!dns.open(error))
        return 1;
    while (!sidecar_stop) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        dns.drain();
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--dns-alone")
        return dns_alone();
    if (argc > 1 && std::string(argv[1]) == "--owners-alone")
        return owners_alone();
    return zorvane::bench::run_then(argc, argv, print_summary);
}
