// CPU and memory of ZvWarden while its namespace moves about 1 Gbit/s over 1,000 TCP
// flows for 30 s, beside nethogs watching the same interface, then what each remote
// console that signs in and makes its first requests adds to its resident memory once
// the replies are sent.
// Needs root; run by hand. Prints each figure beside its anchor with its goal and whether
// it is met; the peak (VmHWM) counts library pages shared with other processes in full, so
// it has no goal, and the proportional share (Pss), the private pages and a table by
// mapping are printed beside it. ZV_BENCH_PROFILE names a command run over the measured 30 s with "{pid}" put
// for the service's pid (for example "perf record -g -p {pid} -o /tmp/warden.perf"); it is
// stopped with SIGINT when the window ends. ZV_BENCH_WARDEN names another service program
// to run instead of this build's (another build's, for a paired comparison).
#include <tests/support/warden_env.h>

#include <main_mng/network_mng/tests/client_proc.h>

#include <libpkt/proto/network/network.pb.h>

#include <benchmark/benchmark.h>
#include <support/proc_usage.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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
namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

namespace {

using zorvane::service::manager::test::client_t;
using zorvane::service::testing::address;
using zorvane::service::testing::in_namespace;
using zorvane::service::testing::spawn_quiet;
using zorvane::service::testing::warden_env_t;

constexpr int flows = 1000;
constexpr std::uint16_t port = 9000;
constexpr double total_bits_per_s = 1e9;
// The measured window; ZV_BENCH_SECONDS shortens it to try the phases after it quickly.
int window_seconds()
{
    const char* s = std::getenv("ZV_BENCH_SECONDS");
    const int n = s && *s ? std::atoi(s) : 0;
    return n > 0 ? n : 30;
}
constexpr int consoles = 4;
// The sender and the receiver pause this long after each pass over their 1,000 sockets:
// a flow's share of the rate in that time is a small part of its socket buffers, and
// polling every socket for each segment that came took two to three cores, most of it system
// time, on the machine the service was measured on.
constexpr auto pass_gap = std::chrono::milliseconds(10);
// Long enough for a console's first replies to be written and their buffers let go.
constexpr auto settle = std::chrono::seconds(3);
constexpr double cpu_ratio_goal = 0.1;
constexpr double console_mib_goal = 4;
constexpr double anon_mib_goal = 12;
const char* const password = "correct horse";

using zorvane::bench::usage;
using zorvane::bench::usage_t;

// A field of /proc/<pid>/status in MiB ("VmRSS", "RssAnon", "RssFile").
double status_mib(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0;
}

double resident_mib(pid_t pid) { return status_mib(pid, "VmRSS"); }

// A field of /proc/<pid>/smaps_rollup in MiB ("Pss"): the proportional share counts a
// library page shared with other processes only in part.
double rollup_mib(pid_t pid, const std::string& field)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0;
}

// What each mapped file (or the anonymous memory) holds now, from /proc/<pid>/smaps, in MiB:
// resident, proportional share, private (pages no other process maps now: the heap, written
// pages, and clean file pages of a file only this process has open) and clean pages shared
// with other processes.
struct mapping_t {
    double rss = 0, pss = 0, priv = 0, shared_clean = 0;
};

std::map<std::string, mapping_t> mappings(pid_t pid)
{
    std::map<std::string, mapping_t> out;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, name;
    while (std::getline(smaps, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || line.find(' ') < colon) {
            // A mapping's header: address range, mode, offset, device, inode, path.
            std::istringstream header(line);
            std::string skip, path;
            for (int i = 0; i < 5; ++i)
                header >> skip;
            std::getline(header >> std::ws, path);
            name = path.empty() || path[0] == '[' ? "[anonymous, heap, stacks]" : fs::path(path).filename().string();
            continue;
        }
        const std::string key = line.substr(0, colon);
        if (key != "Rss" && key != "Pss" && key != "Private_Clean" && key != "Private_Dirty" && key != "Shared_Clean")
            continue;
        auto& m = out[name];
        const double mib = std::stod(line.substr(colon + 1)) / 1024.0;
        if (key == "Rss")
            m.rss += mib;
        else if (key == "Pss")
            m.pss += mib;
        else if (key == "Private_Clean" || key == "Private_Dirty")
            m.priv += mib;
        else if (key == "Shared_Clean")
            m.shared_clean += mib;
    }
    return out;
}

// The highest anonymous, proportional and private resident memory seen while it runs,
// read every 20 ms: the kernel keeps a high-water mark for the whole (VmHWM) only.
class peaks_t {
public:
    explicit peaks_t(pid_t pid) : pid_(pid), thread_([this] { run(); }) {}
    ~peaks_t()
    {
        done_ = true;
        thread_.join();
    }
    double anon() const { return anon_; }
    double pss() const { return pss_; }
    double priv() const { return priv_; }

private:
    void run()
    {
        while (!done_) {
            anon_ = std::max(anon_.load(), status_mib(pid_, "RssAnon"));
            double pss = 0, priv = 0;
            std::ifstream rollup("/proc/" + std::to_string(pid_) + "/smaps_rollup");
            for (std::string line; std::getline(rollup, line);) {
                const double mib =
                    line.find(':') == std::string::npos ? 0 : std::atof(line.c_str() + line.find(':') + 1) / 1024.0;
                if (line.rfind("Pss:", 0) == 0)
                    pss = mib;
                else if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
                    priv += mib;
            }
            pss_ = std::max(pss_.load(), pss);
            priv_ = std::max(priv_.load(), priv);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    pid_t pid_;
    std::atomic<bool> done_{false};
    std::atomic<double> anon_{0}, pss_{0}, priv_{0};
    std::thread thread_;
};

void print_mappings(const std::map<std::string, mapping_t>& all)
{
    std::vector<std::pair<std::string, mapping_t>> rows(all.begin(), all.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.rss > b.second.rss; });
    mapping_t total, rest;
    std::printf("%-44s %10s %10s %10s %10s\n", "  resident now by mapping, MiB", "Rss", "Pss", "Private", "Shared_Cl");
    for (const auto& [name, m] : rows) {
        total.rss += m.rss, total.pss += m.pss, total.priv += m.priv, total.shared_clean += m.shared_clean;
        if (m.rss < 0.25) {
            rest.rss += m.rss, rest.pss += m.pss, rest.priv += m.priv, rest.shared_clean += m.shared_clean;
            continue;
        }
        std::printf("    %-40s %10.2f %10.2f %10.2f %10.2f\n", name.c_str(), m.rss, m.pss, m.priv, m.shared_clean);
    }
    std::printf("    %-40s %10.2f %10.2f %10.2f %10.2f\n", "the rest (each < 0.25 MiB)", rest.rss, rest.pss, rest.priv,
                rest.shared_clean);
    std::printf("    %-40s %10.2f %10.2f %10.2f %10.2f\n", "total", total.rss, total.pss, total.priv,
                total.shared_clean);
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

void row(const char* figure, double value, const char* anchor, double goal, bool met)
{
    std::printf("%-44s %10.3f   %-26s goal <= %-7.3g %s\n", figure, value, anchor, goal, met ? "met" : "not met");
}

// The profiler of ZV_BENCH_PROFILE on the service, or -1 when none is asked for.
pid_t start_profiler(pid_t warden)
{
    const char* command = std::getenv("ZV_BENCH_PROFILE");
    if (!command || !*command)
        return -1;
    std::vector<std::string> args;
    std::istringstream words(command);
    for (std::string w; words >> w;) {
        if (const auto at = w.find("{pid}"); at != std::string::npos)
            w.replace(at, 5, std::to_string(warden));
        args.push_back(w);
    }
    return zorvane::service::testing::spawn_quiet(args);
}

void stop_profiler(pid_t profiler)
{
    if (profiler <= 0)
        return;
    ::kill(profiler, SIGINT);
    ::waitpid(profiler, nullptr, 0);
}

// Remote access on with a password, set by a local console that then leaves, as the
// desktop program sets it: the SCRAM keys (a bare password is refused and none is kept,
// and every remote sign-in after is refused). Empty once the service has taken both;
// else what it did not take.
std::string open_remote_access(warden_env_t& env)
{
    auto c = env.local_console(ZV_TEST_CLIENT);
    if (!c)
        return "no local console signed in";
    pp::service_settings_modify_request_t m;
    m.set_request_id(500);
    m.mutable_settings()->set_remote_access(pd::ctrl_service_settings_t::enabled_k);
    zorvane::service::manager::test::set_password(*m.mutable_settings(), password);
    c->send(183, m);
    if (!c->wait("msg 184"))
        return "the settings were not answered";
    const auto replies = c->messages<pp::service_settings_modify_reply_t>(184);
    if (replies.back().failed().has_password())
        return "the password was refused";
    if (!replies.back().applied().has_password() ||
        replies.back().applied().remote_access() != pd::ctrl_service_settings_t::enabled_k)
        return "remote access with a password was not applied";
    return {};
}

// A console's first requests, as the desktop program makes them after its sign-in:
// the applications, the open flows and the last hour's traffic; true once all are answered.
bool first_requests(client_t& c)
{
    pp::app_list_request_t apps;
    apps.set_request_id(1);
    c.send(100, apps);
    pp::flow_list_request_t flows;
    flows.set_request_id(2);
    c.send(130, flows);
    pp::traffic_data_request_t traffic;
    traffic.set_request_id(3);
    const auto now = static_cast<std::uint32_t>(::time(nullptr));
    traffic.set_start(now - 3600);
    traffic.set_stop(now + 60);
    traffic.set_types(pd::traffic_data_t::data_1sec_k);
    c.send(110, traffic);
    return c.wait("msg 101") && c.wait("msg 131") && c.wait("msg 111");
}

// The service lists a burst of new flows some seconds after they start: the flow reply
// buffer starts at 5 KiB and at most doubles a pull, so 1,000 records of about 200 bytes
// take six pulls (26, 47, 89, 173, 341, then the rest). True once a console's flow list
// shows `want` flows owned by this process. The console leaves before the measured window.
bool owners_known(warden_env_t& env, std::size_t want)
{
    auto c = env.local_console(ZV_TEST_CLIENT);
    if (!c)
        return false;
    const auto self = static_cast<std::uint64_t>(::getpid());
    for (std::uint32_t request = 1; request <= 60; ++request) {
        pp::flow_list_request_t r;
        r.set_request_id(request);
        c->send(130, r);
        if (!c->wait("msg 131", request))
            return false;
        std::size_t owned = 0;
        for (const auto& m : c->messages<pp::flow_list_reply_t>(131))
            if (m.request_id() == request)
                for (const auto& f : m.flows())
                    owned += f.pid() == self;
        if (owned >= want)
            return true;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return false;
}

// Where the row is, on stderr with the seconds since it started: a phase that stalls shows.
void phase(const char* what)
{
    static const auto start = std::chrono::steady_clock::now();
    std::fprintf(stderr, "[%8.2f s] %s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), what);
}

// The main listener opens a little after the settings are stored: true once it takes a
// connection from the peer's namespace (real time, bounded: another process opens it).
bool main_listener_open(warden_env_t& env)
{
    for (int i = 0; i < 100; ++i) {
        bool open = false;
        in_namespace(env.ns_peer(), [&] {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            auto a = address(env.service_addr().c_str(), zorvane::service::testing::main_port);
            open = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(s);
        });
        if (open)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// One try: a refused sign-in counts against the peer's address, and tries after it are
// refused as well.
std::unique_ptr<client_t> remote_console(warden_env_t& env)
{
    phase("remote console: signing in");
    auto c = env.remote_console(ZV_TEST_CLIENT, password, env.peer_addr());
    if (!c) {
        phase("remote console: not signed in");
        return nullptr;
    }
    phase("remote console: signed in");
    const bool ok = first_requests(*c);
    phase(ok ? "remote console: first replies in" : "remote console: first replies missing");
    return ok ? std::move(c) : nullptr;
}

void BM_service_at_one_gigabit(benchmark::State& state)
{
    if (const std::string why = zorvane::service::testing::cannot_run(); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    ::signal(SIGPIPE, SIG_IGN);
    warden_env_t env{"zvbs", 204};
    if (!env.create(ZV_STORAGE_DB)) {
        state.SkipWithError(env.error().c_str());
        return;
    }
    // The service logs as it does when installed, not every level to the screen.
    fs::remove(env.data() + "log.conf");
    const char* exe = std::getenv("ZV_BENCH_WARDEN");
    if (!env.start_service(exe && *exe ? exe : ZV_WARDEN_EXE)) {
        state.SkipWithError(("the service did not start: " + env.error()).c_str());
        return;
    }
    if (const std::string why = open_remote_access(env); !why.empty() || !main_listener_open(env)) {
        state.SkipWithError(("remote access: " + (why.empty() ? "the main listener did not open" : why)).c_str());
        return;
    }
    const pid_t warden = env.service->pid();
    phase("service started, remote access on");
    peaks_t peaks(warden);
    const pid_t hogs =
        spawn_quiet({"ip", "netns", "exec", env.ns_service(), "nethogs", "-t", "-d", "1", env.service_link()});

    // The peer paces every flow to its share of the total rate and sends without end.
    int listener = -1;
    in_namespace(env.ns_peer(), [&] {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        auto a = address(env.peer_addr().c_str(), port);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, flows);
    });
    std::vector<int> clients;
    in_namespace(env.ns_service(), [&] {
        auto a = address(env.peer_addr().c_str(), port);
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
    std::atomic<pid_t> sender_tid{0}, receiver_tid{0};
    std::thread sender([&] {
        sender_tid = static_cast<pid_t>(::gettid());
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
            std::this_thread::sleep_for(pass_gap);
        }
    });
    std::thread receiver([&] {
        receiver_tid = static_cast<pid_t>(::gettid());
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
            std::this_thread::sleep_for(pass_gap);
        }
    });
    // The flows' first seconds (new entries, their owners found) are not the steady cost.
    const auto settle_from = std::chrono::steady_clock::now();
    phase("flows open, traffic on");
    const bool owned = owners_known(env, clients.size());
    phase("owners known");
    const double owners_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - settle_from).count();
    std::this_thread::sleep_for(std::chrono::seconds(2));

    const int seconds = window_seconds();
    for (auto _ : state) {
        const usage_t w0 = usage(warden), h0 = usage(hogs);
        const double t0 = usage(sender_tid).cpu_s + usage(receiver_tid).cpu_s;
        const std::uint64_t r0 = received;
        phase("window starts");
        const pid_t profiler = start_profiler(warden);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const usage_t w1 = usage(warden), h1 = usage(hogs);
        const double traffic_cpu = usage(sender_tid).cpu_s + usage(receiver_tid).cpu_s - t0;
        const double anon_peak = peaks.anon(), pss_peak = peaks.pss(), priv_peak = peaks.priv();
        stop_profiler(profiler);
        // What the resident memory is made of: the heap and stacks, and the pages of the
        // program and its libraries (shared with other processes, counted here all the same).
        const double anon = status_mib(warden, "RssAnon"), file = status_mib(warden, "RssFile");
        const double pss = rollup_mib(warden, "Pss");
        const auto by_mapping = mappings(warden);
        double priv = 0;
        for (const auto& [name, m] : by_mapping)
            priv += m.priv;
        const double gbit = double(received - r0) * 8 / seconds / 1e9;
        const double warden_cpu = w1.cpu_s - w0.cpu_s, hogs_cpu = h1.cpu_s - h0.cpu_s;
        const double cpu_ratio = hogs_cpu > 0 ? warden_cpu / hogs_cpu : 0;

        phase("window measured");
        // Consoles signed in one after another while the traffic goes on.
        std::vector<std::unique_ptr<client_t>> signed_in;
        std::vector<double> resident{resident_mib(warden)};
        for (int i = 0; i < consoles; ++i) {
            signed_in.push_back(remote_console(env));
            if (!signed_in.back())
                break;
            std::this_thread::sleep_for(settle);
            resident.push_back(resident_mib(warden));
        }
        const usage_t w2 = usage(warden);
        const bool all_signed_in = resident.size() == consoles + 1;
        const double first = all_signed_in ? resident[1] - resident[0] : 0;
        const double each = all_signed_in ? (resident[consoles] - resident[1]) / (consoles - 1) : 0;

        state.counters["flows"] = double(clients.size());
        state.counters["owners_s"] = owned ? owners_s : -1;
        state.counters["gbit_per_s"] = gbit;
        state.counters["warden_cpu_pct"] = warden_cpu * 100 / seconds;
        state.counters["nethogs_cpu_pct"] = hogs_cpu * 100 / seconds;
        state.counters["traffic_cpu_pct"] = traffic_cpu * 100 / seconds;
        state.counters["cpu_ratio"] = cpu_ratio;
        state.counters["warden_peak_mib"] = w1.peak_mib;
        state.counters["nethogs_peak_mib"] = h1.peak_mib;
        state.counters["warden_anon_mib"] = anon;
        state.counters["warden_file_mib"] = file;
        state.counters["warden_pss_mib"] = pss;
        state.counters["warden_private_mib"] = priv;
        state.counters["warden_anon_peak_mib"] = anon_peak;
        state.counters["warden_pss_peak_mib"] = pss_peak;
        state.counters["warden_private_peak_mib"] = priv_peak;
        state.counters["first_console_mib"] = first;
        state.counters["each_console_mib"] = each;
        state.counters["peak_with_consoles_mib"] = w2.peak_mib;

        char anchor[64];
        std::printf("\n%zu flows, %.3f Gbit/s; ZvWarden beside nethogs on the same link, %d s\n", clients.size(), gbit,
                    seconds);
        if (owned)
            std::printf("%-44s %10.3f\n", "every flow's owner known after, s", owners_s);
        else
            std::printf("%-44s %s\n", "every flow's owner known", "not within 60 s: the window holds the look-ups");
        std::snprintf(anchor, sizeof anchor, "nethogs %.2f %%", hogs_cpu * 100 / seconds);
        std::printf("%-44s %10.3f   %s\n", "CPU, per cent of one core", warden_cpu * 100 / seconds, anchor);
        row("CPU, ratio to nethogs'", cpu_ratio, anchor, cpu_ratio_goal, hogs_cpu > 0 && cpu_ratio <= cpu_ratio_goal);
        std::printf("%-44s %10.3f   %s\n", "the traffic's sender and receiver, per cent", traffic_cpu * 100 / seconds,
                    "this bench's own threads");
        std::snprintf(anchor, sizeof anchor, "nethogs %.2f MiB", h1.peak_mib);
        // No goal: the high-water mark counts the shared libraries' file pages in full; the
        // anonymous and private figures are the goals.
        std::printf("%-44s %10.3f   %s\n", "peak resident memory (VmHWM), MiB", w1.peak_mib, anchor);
        row("  of it now anonymous (heap, stacks), MiB", anon, "", anon_mib_goal, anon <= anon_mib_goal);
        std::printf("%-44s %10.3f   %s\n", "  of it now file pages (code, libraries), MiB", file, "");
        std::printf("%-44s %10.3f   %s\n", "proportional share now (Pss), MiB", pss, "");
        std::printf("%-44s %10.3f   %s\n", "private now (its own pages alone), MiB", priv, "");
        std::printf("%-44s %10.3f   %s\n", "peak anonymous (sampled every 20 ms), MiB", anon_peak, "");
        std::printf("%-44s %10.3f   %s\n", "peak proportional share (sampled), MiB", pss_peak, "");
        std::printf("%-44s %10.3f   %s\n", "peak private (sampled), MiB", priv_peak, "");
        print_mappings(by_mapping);
        std::snprintf(anchor, sizeof anchor, "resident before %.2f MiB", resident[0]);
        if (all_signed_in) {
            row("first remote console signed in, MiB", first, anchor, console_mib_goal, first <= console_mib_goal);
            row("each further console, MiB", each, anchor, console_mib_goal, each <= console_mib_goal);
        } else {
            std::printf("%-44s %s\n", "remote consoles", "did not sign in: not met");
        }
        std::snprintf(anchor, sizeof anchor, "%d consoles", consoles);
        std::printf("%-44s %10.3f   %s\n\n", "peak resident memory with consoles, MiB", w2.peak_mib, anchor);
        std::fflush(stdout);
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
}

// Memory a burst of connections takes, and whether it comes back. The service runs in
// its namespace with no console; a client there connects to the peer at a set rate from
// a few threads (connect, a short request, the peer answers and closes). Before: after
// a warm-up of 2,000 connections and a few quiet seconds; after: a minute after the last
// connection. Conntrack's TIME_WAIT time-out is cut to 4 s in the service's namespace:
// the machine's conntrack table is shared by every namespace (nf_conntrack_max), and at
// 28,000 connections a second the default two minutes would fill it for everyone.
struct burst_t {
    const char* name;
    double per_s;
    double seconds;
    double after_s;  // measured this long after the last connection
};

constexpr std::uint16_t burst_port = 9200;
constexpr int burst_ports = 8;
constexpr int burst_threads = 4;
constexpr double returned_mib_goal = 10;
constexpr double steady_peak_mib_goal = 40;
constexpr double idle_flow_kib_goal = 1.5;
constexpr int idle_flow_count = 10'000;

// Accepts on every port, answers each request with a few bytes and closes.
class answering_peer_t {
public:
    explicit answering_peer_t(const std::string& ns, const std::string& addr)
    {
        in_namespace(ns, [&] {
            for (int i = 0; i < burst_ports; ++i) {
                const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                const int on = 1;
                ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
                auto a = address(addr.c_str(), static_cast<std::uint16_t>(burst_port + i));
                ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
                ::listen(l, 4096);
                listeners_.push_back(l);
            }
        });
        thread_ = std::thread([this] { run(); });
    }
    // From now on the accepted connections are kept open, not answered, by a child
    // process: this one holds the connections' other ends, and a process may hold
    // only so many descriptors.
    void keep()
    {
        done_ = true;
        thread_.join();
        keeper_ = ::fork();
        if (keeper_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            std::vector<pollfd> p;
            for (int l : listeners_)
                p.push_back({l, POLLIN, 0});
            for (;;) {
                if (::poll(p.data(), p.size(), 1000) <= 0)
                    continue;
                for (const auto& e : p)
                    if (e.revents & POLLIN)
                        while (::accept4(e.fd, nullptr, nullptr, SOCK_CLOEXEC) >= 0) {}
            }
        }
    }
    ~answering_peer_t()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        if (keeper_ > 0) {
            ::kill(keeper_, SIGKILL);
            ::waitpid(keeper_, nullptr, 0);
        }
        for (int fd : listeners_)
            ::close(fd);
    }

private:
    void run()
    {
        std::vector<pollfd> p;
        for (int l : listeners_)
            p.push_back({l, POLLIN, 0});
        char buf[64];
        while (!done_) {
            if (::poll(p.data(), p.size(), 50) <= 0)
                continue;
            for (const auto& e : p) {
                if (!(e.revents & POLLIN))
                    continue;
                for (int c; (c = ::accept4(e.fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                    if (::recv(c, buf, sizeof buf, 0) > 0)
                        ::send(c, "ok\n", 3, MSG_NOSIGNAL);
                    ::close(c);
                }
            }
        }
    }

    pid_t keeper_ = -1;
    std::vector<int> listeners_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// `per_s` connections a second for `seconds` from `burst_threads` threads in `ns`;
// the number that were answered.
std::size_t connect_burst(const std::string& ns, const std::string& peer, double per_s, double seconds)
{
    std::atomic<std::size_t> answered{0};
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    const auto total = static_cast<std::size_t>(per_s * seconds);
    for (int t = 0; t < burst_threads; ++t) {
        threads.emplace_back([&, t] {
            in_namespace(ns, [&] {
                const auto step = std::chrono::duration<double>(burst_threads / per_s);
                char buf[16];
                for (std::size_t i = static_cast<std::size_t>(t); i < total; i += burst_threads) {
                    std::this_thread::sleep_until(
                        start + std::chrono::duration_cast<std::chrono::nanoseconds>(step * double(i / burst_threads)));
                    auto a = address(peer.c_str(), static_cast<std::uint16_t>(burst_port + i % burst_ports));
                    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                        ::send(c, "hi\n", 3, MSG_NOSIGNAL) == 3 && ::recv(c, buf, sizeof buf, 0) > 0)
                        ++answered;
                    ::close(c);
                }
            });
        });
    }
    for (auto& t : threads)
        t.join();
    return answered;
}

struct memory_t {
    double anon = 0, rss = 0, priv = 0;
};

memory_t memory_of(pid_t pid)
{
    memory_t m;
    m.anon = status_mib(pid, "RssAnon");
    m.rss = resident_mib(pid);
    m.priv = rollup_mib(pid, "Private_Clean") + rollup_mib(pid, "Private_Dirty");
    return m;
}

// The service in its namespace, started for a memory row; null with the reason in `why`.
std::unique_ptr<warden_env_t> memory_bed(const std::string& tag, int subnet, std::string& why)
{
    why = zorvane::service::testing::cannot_run();
    if (!why.empty())
        return nullptr;
    ::signal(SIGPIPE, SIG_IGN);
    auto env = std::make_unique<warden_env_t>(tag, subnet);
    if (!env->create(ZV_STORAGE_DB)) {
        why = env->error();
        return nullptr;
    }
    fs::remove(env->data() + "log.conf");
    zorvane::service::testing::run_quiet({"ip", "netns", "exec", env->ns_service(), "sysctl", "-qw",
                                          "net.netfilter.nf_conntrack_tcp_timeout_time_wait=4"});
    const char* exe = std::getenv("ZV_BENCH_WARDEN");
    if (!env->start_service(exe && *exe ? exe : ZV_WARDEN_EXE)) {
        why = "the service did not start: " + env->error();
        return nullptr;
    }
    return env;
}

void memory_row(const char* figure, double value, const std::string& anchor, double goal, bool met)
{
    std::printf("%-50s %10.3f   %-34s goal <= %-7.3g %s\n", figure, value, anchor.c_str(), goal,
                met ? "met" : "not met");
}

void BM_memory_after_burst(benchmark::State& state, burst_t b)
{
    std::string why;
    auto env = memory_bed("zvbm", 205, why);
    if (!env) {
        state.SkipWithError(why.c_str());
        return;
    }
    const pid_t warden = env->service->pid();
    answering_peer_t peer(env->ns_peer(), env->peer_addr());
    for (auto _ : state) {
        connect_burst(env->ns_service(), env->peer_addr(), 1000, 2);
        std::this_thread::sleep_for(std::chrono::seconds(8));
        const memory_t before = memory_of(warden);
        std::unique_ptr<peaks_t> peaks = std::make_unique<peaks_t>(warden);
        const auto t0 = std::chrono::steady_clock::now();
        const std::size_t answered = connect_burst(env->ns_service(), env->peer_addr(), b.per_s, b.seconds);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const memory_t at_end = memory_of(warden);
        std::this_thread::sleep_for(std::chrono::duration<double>(b.after_s));
        const double anon_peak = peaks->anon(), priv_peak = peaks->priv();
        peaks.reset();
        const memory_t after = memory_of(warden);

        state.counters["connections"] = double(answered);
        state.counters["conn_per_s"] = double(answered) / took;
        state.counters["anon_before_mib"] = before.anon;
        state.counters["anon_peak_mib"] = anon_peak;
        state.counters["anon_after_mib"] = after.anon;
        state.counters["rss_before_mib"] = before.rss;
        state.counters["rss_after_mib"] = after.rss;
        state.counters["private_peak_mib"] = priv_peak;

        std::printf("\n%s: %zu connections in %.1f s (%.0f a second); memory of ZvWarden, MiB\n", b.name, answered,
                    took, double(answered) / took);
        std::printf("%-50s %10s %10s %10s %10s\n", "", "before", "at end", "peak", "after");
        std::printf("%-50s %10.2f %10.2f %10.2f %10.2f\n", "  anonymous (RssAnon)", before.anon, at_end.anon, anon_peak,
                    after.anon);
        std::printf("%-50s %10.2f %10.2f %10s %10.2f\n", "  resident (VmRSS)", before.rss, at_end.rss, "", after.rss);
        std::printf("%-50s %10.2f %10.2f %10.2f %10.2f\n", "  private (Private_Clean + Private_Dirty)", before.priv,
                    at_end.priv, priv_peak, after.priv);
        char anchor[64], figure[80];
        std::snprintf(anchor, sizeof anchor, "before %.2f MiB", before.anon);
        std::snprintf(figure, sizeof figure, "anonymous %.0f s after, above before, MiB", b.after_s);
        memory_row(figure, after.anon - before.anon, anchor, returned_mib_goal,
                   after.anon - before.anon <= returned_mib_goal);
        std::snprintf(anchor, sizeof anchor, "before %.2f MiB", before.rss);
        std::snprintf(figure, sizeof figure, "resident %.0f s after, above before, MiB", b.after_s);
        memory_row(figure, after.rss - before.rss, anchor, returned_mib_goal,
                   after.rss - before.rss <= returned_mib_goal);
        if (b.per_s <= 1000) {
            memory_row("peak private during it, MiB", priv_peak, "OpenSnitch 1.5.8: 40 MiB peak", steady_peak_mib_goal,
                       priv_peak <= steady_peak_mib_goal);
            memory_row("peak anonymous during it, MiB", anon_peak, "", steady_peak_mib_goal,
                       anon_peak <= steady_peak_mib_goal);
        }
        std::fflush(stdout);
    }
}

// What each open idle flow costs: 10,000 connections held open, the anonymous memory
// 20 s after they were made (every one is listed with its owner by then), against before.
void BM_memory_idle_flows(benchmark::State& state)
{
    std::string why;
    auto env = memory_bed("zvbi", 206, why);
    if (!env) {
        state.SkipWithError(why.c_str());
        return;
    }
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    const pid_t warden = env->service->pid();
    answering_peer_t peer(env->ns_peer(), env->peer_addr());
    for (auto _ : state) {
        connect_burst(env->ns_service(), env->peer_addr(), 1000, 2);
        std::this_thread::sleep_for(std::chrono::seconds(8));
        const memory_t before = memory_of(warden);
        peer.keep();
        std::vector<int> open;
        in_namespace(env->ns_service(), [&] {
            for (int i = 0; i < idle_flow_count; ++i) {
                auto a = address(env->peer_addr().c_str(), static_cast<std::uint16_t>(burst_port + i % burst_ports));
                const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                    open.push_back(c);
                else
                    ::close(c);
            }
        });
        // The flows are listed within some pulls (the reply buffer doubles a pull) and
        // their owners with them; a console's lists would hold memory of their own.
        std::this_thread::sleep_for(std::chrono::seconds(20));
        const memory_t with = memory_of(warden);
        const bool owned = with.rss > 0;
        if (with.rss == 0) {
            const std::string out = env->service->output();
            std::printf("the service ended: %s\n", out.substr(out.size() > 3000 ? out.size() - 3000 : 0).c_str());
            std::error_code ec;
            for (const auto& f : fs::recursive_directory_iterator(env->root(), ec))
                if (f.is_regular_file() && f.path().string().find("log") != std::string::npos)
                    zorvane::service::testing::run_quiet({"cp", f.path().string(), "/tmp/"});
        }
        const double kib = (with.anon - before.anon) * 1024 / double(std::max<std::size_t>(open.size(), 1));
        state.counters["idle_flows"] = double(open.size());
        state.counters["anon_before_mib"] = before.anon;
        state.counters["anon_with_mib"] = with.anon;
        state.counters["kib_per_flow"] = kib;
        std::printf("\n%zu idle flows, 20 s after they were made; anonymous memory of ZvWarden %.2f MiB before, "
                    "%.2f MiB with them\n",
                    open.size(), before.anon, with.anon);
        char anchor[64];
        std::snprintf(anchor, sizeof anchor, "before %.2f MiB", before.anon);
        memory_row("anonymous memory per idle flow, KiB", kib, anchor, idle_flow_kib_goal,
                   owned && kib <= idle_flow_kib_goal);
        std::fflush(stdout);
        for (int fd : open)
            ::close(fd);
    }
}

BENCHMARK(BM_service_at_one_gigabit)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_memory_after_burst, burst_28000_per_s_10_s, burst_t{"280,000 connections in 10 s", 28000, 10, 60})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_memory_after_burst, churn_2000_per_s_120_s,
                  burst_t{"2,000 connections a second for 2 min", 2000, 120, 60})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_memory_after_burst, steady_1000_per_s_60_s,
                  burst_t{"1,000 connections a second for 1 min", 1000, 60, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_memory_idle_flows)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
