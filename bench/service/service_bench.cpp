// CPU and memory of ZvWarden while its namespace moves about 1 Gbit/s over 1,000 TCP
// flows for 30 s, beside nethogs watching the same interface. Needs root; run by hand.
// Prints both beside nethogs' with their ratios and the goals: under half of nethogs'
// CPU and a peak under 32 MiB.
#include <tests/support/warden_proc.h>

#include <benchmark/benchmark.h>
#include <support/proc_usage.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using zorvane::service::testing::address;
using zorvane::service::testing::in_namespace;
using zorvane::service::testing::run_quiet;
using zorvane::service::testing::spawn_quiet;

constexpr int flows = 1000;
constexpr std::uint16_t port = 9000;
constexpr double total_bits_per_s = 1e9;
constexpr int seconds = 30;
constexpr double cpu_ratio_goal = 0.5;
constexpr double peak_mib_goal = 32;

using zorvane::bench::usage;
using zorvane::bench::usage_t;

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

void BM_service_at_one_gigabit(benchmark::State& state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("needs root for network namespaces and the flow device");
        return;
    }
    const std::string tag = std::to_string(::getpid());
    const std::string ns_a = "zvbs" + tag, ns_b = "zvbp" + tag;
    std::string tmpl = (fs::temp_directory_path() / "zv_bench_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string root = tmpl, data = root + "/var/lib/Zorvane/service/";
    fs::create_directories(data);
    fs::copy_file(ZV_STORAGE_DB, data + "storage.db");
    run_quiet({"ip", "netns", "add", ns_a});
    run_quiet({"ip", "netns", "add", ns_b});
    run_quiet({"ip", "-n", ns_a, "link", "add", "zvs", "type", "veth", "peer", "name", "zvp", "netns", ns_b});
    run_quiet({"ip", "-n", ns_a, "addr", "add", "10.202.0.1/24", "dev", "zvs"});
    run_quiet({"ip", "-n", ns_b, "addr", "add", "10.202.0.2/24", "dev", "zvp"});
    for (const auto& [ns, dev] : {std::pair{ns_a, "zvs"}, std::pair{ns_b, "zvp"}}) {
        run_quiet({"ip", "-n", ns, "link", "set", "lo", "up"});
        run_quiet({"ip", "-n", ns, "link", "set", dev, "up"});
    }

    const pid_t warden = spawn_quiet({"ip", "netns", "exec", ns_a, ZV_WARDEN_EXE}, {"ZORVANE_ROOT=" + root});
    const pid_t hogs = spawn_quiet({"ip", "netns", "exec", ns_a, "nethogs", "-t", "-d", "1", "zvs"});
    std::this_thread::sleep_for(std::chrono::seconds(3));

    // The peer paces every flow to its share of the total rate and sends without end.
    int listener = -1;
    in_namespace(ns_b, [&] {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        auto a = address("10.202.0.2", port);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, flows);
    });
    std::vector<int> clients;
    in_namespace(ns_a, [&] {
        auto a = address("10.202.0.2", port);
        for (int i = 0; i < flows; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                clients.push_back(c);
            else
                ::close(c);
        }
    });
    std::vector<int> servers;
    const unsigned rate = static_cast<unsigned>(total_bits_per_s / 8 / flows);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const int s = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        ::setsockopt(s, SOL_SOCKET, SO_MAX_PACING_RATE, &rate, sizeof rate);
        servers.push_back(s);
    }
    for (int c : clients)
        ::fcntl(c, F_SETFL, ::fcntl(c, F_GETFL) | O_NONBLOCK);

    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> received{0};
    std::thread sender([&] {
        const std::vector<char> chunk(65536, 'x');
        std::vector<pollfd> p;
        for (int s : servers)
            p.push_back({s, POLLOUT, 0});
        while (!done) {
            if (::poll(p.data(), p.size(), 100) <= 0)
                continue;
            for (auto& e : p)
                if (e.revents & POLLOUT)
                    ::send(e.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        }
    });
    std::thread receiver([&] {
        std::vector<char> buf(65536);
        std::vector<pollfd> p;
        for (int c : clients)
            p.push_back({c, POLLIN, 0});
        while (!done) {
            if (::poll(p.data(), p.size(), 100) <= 0)
                continue;
            for (auto& e : p)
                if (e.revents & POLLIN) {
                    const ssize_t k = ::recv(e.fd, buf.data(), buf.size(), 0);
                    if (k > 0)
                        received += static_cast<std::uint64_t>(k);
                }
        }
    });

    for (auto _ : state) {
        const usage_t w0 = usage(warden), h0 = usage(hogs);
        const std::uint64_t r0 = received;
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const usage_t w1 = usage(warden), h1 = usage(hogs);
        state.counters["flows"] = double(clients.size());
        state.counters["gbit_per_s"] = double(received - r0) * 8 / seconds / 1e9;
        state.counters["warden_cpu_pct"] = (w1.cpu_s - w0.cpu_s) * 100 / seconds;
        state.counters["warden_peak_mib"] = w1.peak_mib;
        state.counters["nethogs_cpu_pct"] = (h1.cpu_s - h0.cpu_s) * 100 / seconds;
        state.counters["nethogs_peak_mib"] = h1.peak_mib;
        const double warden_cpu = w1.cpu_s - w0.cpu_s, hogs_cpu = h1.cpu_s - h0.cpu_s;
        state.counters["cpu_ratio"] = hogs_cpu > 0 ? warden_cpu / hogs_cpu : 0;
        state.counters["cpu_ratio_goal"] = cpu_ratio_goal;
        state.counters["peak_ratio"] = h1.peak_mib > 0 ? w1.peak_mib / h1.peak_mib : 0;
        state.counters["peak_mib_goal"] = peak_mib_goal;
        state.counters["goals_met"] = hogs_cpu > 0 && warden_cpu / hogs_cpu < cpu_ratio_goal &&
                                      w1.peak_mib < peak_mib_goal;
    }

    done = true;
    sender.join();
    receiver.join();
    for (int fd : clients)
        ::close(fd);
    for (int fd : servers)
        ::close(fd);
    ::close(listener);
    stop(hogs);
    stop(warden);
    run_quiet({"ip", "netns", "delete", ns_a});
    run_quiet({"ip", "netns", "delete", ns_b});
    std::error_code ec;
    fs::remove_all(root, ec);
}

BENCHMARK(BM_service_at_one_gigabit)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
