// CPU cost of the Linux device, run as root: one flow pull over 1,000 to 100,000 live
// conntrack entries, and watching a full-speed transfer beside nethogs watching it too.
// Everything happens inside two network namespaces made here and removed afterwards.
#include <libio/tests/netns_device.h>
#include <libplatform/testing/netns.h>

#include <libio/io.h>
#include <libplatform/device/device.h>
#include <libplatform/device/registration.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fcntl.h>
#include <signal.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace dev = zorvane::libplatform::device;
namespace io = zorvane::libio;
using namespace zorvane::libplatform::testing;

double thread_cpu_ms()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Namespaces, the device's set-up and the device itself, for one benchmark.
struct env_t : zorvane::libio::testing::netns_device_t {
    bool ok = false;

    explicit env_t(const std::string& tag)
    {
        if (::geteuid() != 0)
            return;
        if (!enter("/tmp/zv-libio-bench-XXXXXX", tag))
            return;
        // Addresses beyond the peer are routed to it; it drops them, which is enough
        // for this side's conntrack to keep an entry per destination.
        run({"ip", "-n", ns->a, "route", "add", "10.201.0.0/16", "via", "10.200.0.2"});
        write_sysctl("/proc/sys/net/netfilter/nf_conntrack_udp_timeout", "600");
        std::uint32_t error = 0;
        ok = open(error);
    }
};

std::size_t drain(std::vector<io::flow_info_t>& out)
{
    std::size_t total = 0;
    int empty = 0;
    for (int i = 0; i < 2000 && empty < 3; ++i) {
        out.clear();
        const auto r = io::get_flows(out);
        if (r != io::result_ok)
            std::printf("pull %d: result %d\n", i, int(r));
        total += out.size();
        empty = out.empty() ? empty + 1 : 0;
    }
    return total;
}

void BM_pull_live_entries(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    env_t env("zvbp" + std::to_string(n % 100000));
    if (!env.ok) {
        state.SkipWithError("needs root and conntrack");
        return;
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const char byte = 0;
    for (int i = 0; i < n; ++i) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // 62,500 addresses under 10.201/16, then the next destination port.
        const std::uint32_t k = std::uint32_t(i) % 62500u;
        a.sin_port = htons(std::uint16_t(1000 + i / 62500));
        a.sin_addr.s_addr = htonl((10u << 24) | (201u << 16) | (k / 250u) << 8 | (k % 250u + 1u));
        ::sendto(s, &byte, 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    std::vector<io::flow_info_t> out;
    const std::size_t first = drain(out);  // first sight: owners looked up, every record delivered
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(io::get_flows(out));
    }
    state.counters["entries"] = n;
    state.counters["delivered_at_start"] = double(first);
    ::close(s);
}
BENCHMARK(BM_pull_live_entries)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(20);

// A TCP transfer from the namespace under watch to its peer for `seconds`.
void BM_monitor_transfer_vs_nethogs(benchmark::State& state)
{
    env_t env("zvbm");
    if (!env.ok) {
        state.SkipWithError("needs root and conntrack");
        return;
    }
    if (!have_program("nethogs")) {
        state.SkipWithError("needs nethogs");
        return;
    }
    constexpr int seconds = 4;
    peer_t sink(env.ns->b, [](const std::function<void()>& ready) {
        const int l = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(7001);
        a.sin_addr.s_addr = htonl(0x0AC80002);
        ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(l, 1);
        ready();
        const int c = ::accept(l, nullptr, nullptr);
        std::vector<char> buf(1 << 20);
        while (::recv(c, buf.data(), buf.size(), 0) > 0) {}
    });
    for (auto _ : state) {
        // nethogs watches the same interface from inside the same namespace.
        const pid_t hogs = ::fork();
        if (hogs == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("ip", "ip", "netns", "exec", env.ns->a.c_str(), "nethogs", "-t", "-d", "1",
                     env.ns->veth_a().c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::atomic<bool> stop{false};
        std::uint64_t sent = 0;
        std::thread sender([&] {
            const int c = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(7001);
            a.sin_addr.s_addr = htonl(0x0AC80002);
            if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                return;
            std::vector<char> buf(1 << 20, 'x');
            while (!stop) {
                const ssize_t w = ::send(c, buf.data(), buf.size(), MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                sent += std::uint64_t(w);
            }
            ::close(c);
        });
        // The service pulls flows about once a second and DNS a little less often;
        // pull ten times faster here so the cost shows above the noise.
        const double cpu0 = thread_cpu_ms();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::vector<io::flow_info_t> flows;
        std::vector<std::vector<std::uint8_t>> dns;
        int pulls = 0;
        while (std::chrono::steady_clock::now() < end) {
            flows.clear();
            io::get_flows(flows);
            dns.clear();
            io::get_dns_packets(dns);
            ++pulls;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const double ours = thread_cpu_ms() - cpu0;
        stop = true;
        sender.join();
        ::kill(hogs, SIGINT);
        int status = 0;
        rusage ru{};
        ::wait4(hogs, &status, 0, &ru);
        const double hogs_ms =
            ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 + ru.ru_stime.tv_sec * 1e3 + ru.ru_stime.tv_usec / 1e3;
        state.counters["ours_cpu_ms"] = ours;
        state.counters["nethogs_cpu_ms"] = hogs_ms;
        state.counters["pulls"] = pulls;
        state.counters["transfer_MB"] = double(sent) / 1e6;
        std::printf("monitoring a %d s transfer of %.0f MB: device %.1f ms CPU (%d pulls), nethogs %.1f ms CPU, "
                    "ratio %.3f\n",
                    seconds, double(sent) / 1e6, ours, pulls, hogs_ms, hogs_ms > 0 ? ours / hogs_ms : 0.0);
    }
}
BENCHMARK(BM_monitor_transfer_vs_nethogs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
