// The register end to end on the Linux device: an HTTP download between two network
// namespaces that the test makes, pulled as the service pulls, must show as one
// application with its executable, its flow and its bytes in the traffic blocks.
#include <main_mng/app_mng/app_mng.h>
#include <main_mng/app_mng/flow_records.h>

#include <libcore/text.h>
#include <libcore/time/clock.h>
#include <libio/io.h>
#include <libio/tests/netns_device.h>
#include <libplatform/testing/netns.h>
#include <libplatform/device/device.h>
#include <libplatform/device/records.h>
#include <libplatform/device/registration.h>
#include <libplatform/package/fake/fake_package_db.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fcntl.h>
#include <set>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace dev = zorvane::libplatform::device;
namespace io = zorvane::libio;
namespace pkt = zorvane::libpkt::data;
namespace flows = zorvane::service::manager::flows;
namespace clk = zorvane::libcore::clock;
using namespace zorvane::libplatform::testing;
using zorvane::service::manager::app_mng_t;
using zorvane::service::manager::app_stores_t;

constexpr std::uint16_t http_port = 8080;
constexpr std::size_t body_size = 3'000'000;
constexpr std::size_t first_part = 1'000'000;

// Applications in memory; every traffic block the manager hands over is kept.
class kept_stores_t : public app_stores_t {
public:
    bool add_app(info_t& info) override
    {
        for (const auto& [id, stored] : by_id) {
            if (stored.nt_path_hash() == info.nt_path_hash() && stored.nt_path() == info.nt_path()) {
                info = stored;
                return true;
            }
        }
        info.mutable_app()->set_id((info.app().type().type() & 2) != 0 ? 1 : next_id++);
        by_id[info.app().id()] = info;
        return false;
    }
    bool update_app(const info_t& info) override
    {
        by_id[info.app().id()] = info;
        return true;
    }
    bool find_app(info_t& info) override
    {
        auto found = by_id.find(info.app().id());
        if (found == by_id.end())
            return false;
        info = found->second;
        return true;
    }
    void begin_block(std::shared_ptr<block_t>& block, std::int64_t time) override
    {
        block = std::make_shared<block_t>(time);
    }
    void insert_block(std::shared_ptr<block_t>& block) override { blocks.push_back(std::move(block)); }
    void update_block(std::shared_ptr<block_t>& block) override { blocks.push_back(std::move(block)); }

    // Both counters of an application summed over every block.
    std::pair<std::uint64_t, std::uint64_t> bytes_of(std::uint32_t app_id) const
    {
        std::uint64_t a = 0, b = 0;
        for (const auto& block : blocks) {
            auto app = block->_cont._apps.find(app_id);
            if (app == block->_cont._apps.end())
                continue;
            for (const auto& [addr, host] : app->second._hosts) {
                for (const auto& [port, entry] : host._ports) {
                    a += entry._bytes_a;
                    b += entry._bytes_b;
                }
            }
        }
        return {a, b};
    }

    std::map<std::uint32_t, info_t> by_id;
    std::uint32_t next_id = 2;
    std::vector<std::shared_ptr<block_t>> blocks;
};

sockaddr_in addr(const char* ip, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

bool send_all(int fd, std::size_t n)
{
    std::vector<char> chunk(65536, 'z');
    while (n) {
        const ssize_t w = ::send(fd, chunk.data(), std::min(n, chunk.size()), MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool send_text(int fd, const std::string& text)
{
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// A fetch of the URL by curl, or by a child of the test where curl is missing.
pid_t start_client(const std::string& curl, const std::string& url)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (!curl.empty()) {
        const char* argv[] = {curl.c_str(), "-s", "-f", "-o", "/dev/null", "--max-time", "30", url.c_str(), nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(126);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = addr("10.200.0.2", http_port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        ::_exit(3);
    if (!send_text(fd, "GET /blob HTTP/1.0\r\n\r\n"))
        ::_exit(4);
    std::vector<char> buf(65536);
    while (::recv(fd, buf.data(), buf.size(), 0) > 0) {}
    ::_exit(0);
}

std::string self_exe()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

class app_mng_netns_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: network namespaces, conntrack and socket owners";
        if (const std::string why = zorvane::libio::testing::netns_device_t::missing(); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(device.enter("/tmp/zv-appmng-XXXXXX", "zvam" + std::to_string(::getpid() % 100000)))
            << "network namespaces cannot be made";
        // A reported connection's entry is read at the next pull, so no entry may go
        // sooner than the pulls are apart (a second, more on a busy machine). A closed
        // TCP connection ends at the read that shows it closed and keeps the kernel's
        // time-out; a UDP flow ends only when its entry goes: 3 s instead of 30.
        write_sysctl("/proc/sys/net/netfilter/nf_conntrack_udp_timeout", "3");
        device.socket_owners = backend;
        std::uint32_t error = 0;
        ASSERT_TRUE(device.open(error)) << "error " << error;

        auto handlers = std::make_shared<app_mng_t::complete_handlers_t>();
        handlers->on_app_actions = [this](auto& v) { app_actions.insert(app_actions.end(), v.begin(), v.end()); };
        handlers->on_process_actions = [this](auto& v) {
            process_actions.insert(process_actions.end(), v.begin(), v.end());
        };
        handlers->on_flow_actions = [this](auto& v) { flow_actions.insert(flow_actions.end(), v.begin(), v.end()); };
        mng.startup(handlers, std::make_shared<app_mng_t::app_resolver_t>(
                                  std::make_shared<zorvane::libplatform::package::fake_package_db_t>(),
                                  app_mng_t::app_resolver_t::scanner_t{"/nonexistent/clamscan"}));
    }

    void TearDown() override { device.close(); }

    // One pull handed to the register as PULLER does, then the helper pass.
    void pull()
    {
        std::vector<io::flow_info_t> batch;
        EXPECT_EQ(io::get_flows(batch), io::result_ok);
        mng.on_driver_flows(second++, batch);
        mng.process();
    }

    // Pulls until `done` holds, for at most ten seconds of kernel time.
    bool pull_until(const std::function<bool()>& done)
    {
        for (int i = 0; i < 200; ++i) {
            pull();
            if (done())
                return true;
            clk::sleep_for(50);
        }
        return false;
    }

    const pkt::flow_action_t* flow_event(std::uint64_t pid, pkt::flow_action_t_action_e action) const
    {
        const pkt::flow_action_t* found = nullptr;
        for (const auto& f : flow_actions) {
            if (f.info().pid() == pid && f.action() == action && f.info().flow().remote().port() == http_port)
                found = &f;
        }
        return found;
    }

    std::string backend = "auto";
    zorvane::libio::testing::netns_device_t device;
    std::shared_ptr<kept_stores_t> stores = std::make_shared<kept_stores_t>();
    app_mng_t mng{stores, flows::read_process_start_time};
    std::int64_t second = clk::wall_seconds();
    std::vector<pkt::application_action_t> app_actions;
    std::vector<pkt::process_action_t> process_actions;
    std::vector<pkt::flow_action_t> flow_actions;
};

TEST_F(app_mng_netns_test, download_shows_as_one_application_with_its_bytes)
{
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    // What the server's socket sent, for the bound on the bytes counted: the counters
    // are of IP packets, so their headers and any retransmission count too.
    int sent_info[2];
    ASSERT_EQ(::pipe(sent_info), 0);
    // The server holds back most of the body until the test has seen the client's
    // flow with its owner: a client that ended before the first pull has none.
    peer_t server(device.ns->b, [&](const std::function<void()>& ready) {
        ::close(go[1]);
        ::close(sent_info[0]);
        const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = addr("10.200.0.2", http_port);
        if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 4) != 0)
            ::_exit(2);
        ready();
        const int c = ::accept(l, nullptr, nullptr);
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t r = ::recv(c, buf, sizeof buf, 0);
            if (r <= 0)
                ::_exit(3);
            request.append(buf, static_cast<std::size_t>(r));
        }
        if (!send_text(c, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body_size) +
                              "\r\nConnection: close\r\n\r\n") ||
            !send_all(c, first_part))
            ::_exit(4);
        char g = 0;
        if (::read(go[0], &g, 1) != 1 || !send_all(c, body_size - first_part))
            ::_exit(5);
        ::shutdown(c, SHUT_WR);
        while (::recv(c, buf, sizeof buf, 0) > 0) {}
        // The kernel's tcp_info goes on past the part libc declares.
        struct {
            tcp_info libc;
            std::uint64_t pacing_rate, max_pacing_rate, bytes_acked, bytes_received;
            std::uint32_t segs_out, segs_in, notsent_bytes, min_rtt, data_segs_in, data_segs_out;
            std::uint64_t delivery_rate, busy_time, rwnd_limited, sndbuf_limited;
            std::uint32_t delivered, delivered_ce;
            std::uint64_t bytes_sent, bytes_retrans;
        } ti{};
        socklen_t len = sizeof ti;
        std::uint64_t sent[2] = {0, 0};
        if (::getsockopt(c, IPPROTO_TCP, TCP_INFO, &ti, &len) == 0 && len >= sizeof ti) {
            sent[0] = ti.segs_out;
            sent[1] = ti.bytes_retrans;
        }
        (void)!::write(sent_info[1], sent, sizeof sent);
        ::close(c);
    });
    ::close(go[0]);
    ::close(sent_info[1]);
    ASSERT_TRUE(server.ready);

    const std::string curl = have_program("curl") ? std::filesystem::canonical("/usr/bin/curl").string() : "";
    const std::string exe = curl.empty() ? self_exe() : curl;
    pid_t client = start_client(curl, "http://10.200.0.2:" + std::to_string(http_port) + "/blob");
    ASSERT_GT(client, 0);
    const auto pid = static_cast<std::uint64_t>(client);
    // A client left behind by a failed assertion is ended with the test.
    struct reaper_t {
        pid_t& pid;
        ~reaper_t()
        {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{client};

    const bool seen = pull_until([&] { return flow_event(pid, pkt::flow_action_t::added_k) != nullptr; });
    // The flow list (130) while the download runs.
    std::vector<pkt::flow_info_t> listed;
    mng.post_flows_info_request(3, [&](std::uint32_t, std::vector<pkt::flow_info_t>& list) { listed = list; });
    mng.process();
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(client, &status, 0), client);
    client = -1;
    ASSERT_TRUE(seen) << "the client's flow did not show with its process";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the download failed";
    EXPECT_TRUE(server.join());
    ASSERT_TRUE(pull_until([&] { return flow_event(pid, pkt::flow_action_t::closed_k) != nullptr; }))
        << "no close of the client's flow";

    // One application: the client's executable, announced once and resolved.
    const auto path = zorvane::libcore::wstr_to_le_bytes(zorvane::libcore::str_to_wstr(exe));
    std::uint32_t app_id = 0;
    int added = 0;
    for (const auto& a : app_actions) {
        if (a.info().nt_path() != path)
            continue;
        if (a.action() == pkt::application_action_t::added_k) {
            ++added;
            app_id = a.info().app().id();
        }
    }
    EXPECT_EQ(added, 1) << "one application for " << exe;
    ASSERT_NE(app_id, 0u);
    const auto& stored = stores->by_id.at(app_id);
    EXPECT_EQ(zorvane::libcore::wstr_to_str(zorvane::libcore::le_bytes_to_wstr(stored.app().path())), exe);
    EXPECT_EQ(zorvane::libcore::wstr_to_str(zorvane::libcore::le_bytes_to_wstr(stored.app().filename())),
              std::filesystem::path(exe).filename().string());
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(stored.app().size(), static_cast<std::uint64_t>(st.st_size)) << "resolved from the file";
    EXPECT_EQ(stored.app().type().type() & 0x9u, 0u);

    // The process came and went with its flow; every flow of it names the application.
    int process_added = 0, process_removed = 0;
    for (const auto& p : process_actions) {
        if (p.info().pid() != pid)
            continue;
        EXPECT_EQ(p.info().app_id(), app_id);
        process_added += p.action() == pkt::process_action_t::added_k;
        process_removed += p.action() == pkt::process_action_t::removed_k;
    }
    EXPECT_EQ(process_added, 1);
    EXPECT_EQ(process_removed, 1);
    std::uint64_t flow_id = 0;
    for (const auto& f : flow_actions) {
        if (f.info().pid() != pid)
            continue;
        EXPECT_EQ(f.info().app_id(), app_id);
        flow_id = f.info().flow().id();
    }
    const auto* added_flow = flow_event(pid, pkt::flow_action_t::added_k);
    ASSERT_NE(added_flow, nullptr);
    EXPECT_EQ(added_flow->info().flow().id(), flow_id) << "one flow";
    EXPECT_EQ(added_flow->info().flow().protocol(), pkt::flow_t::tcp_k);
    EXPECT_EQ(added_flow->info().flow().direction(), pkt::flow_t::outbound_k);
    EXPECT_EQ(added_flow->info().flow().remote().host().addr().ipv4(), 0x0200C80Au) << "10.200.0.2";

    bool listed_client = false;
    for (const auto& f : listed)
        listed_client |= f.flow().id() == flow_id && f.pid() == pid && f.app_id() == app_id;
    EXPECT_TRUE(listed_client) << "the open flow in the flow list";

    // The blocks hold exactly the counters' growth, and that is the download.
    const auto* closed = flow_event(pid, pkt::flow_action_t::closed_k);
    ASSERT_NE(closed, nullptr);
    const auto [received, sent] = stores->bytes_of(app_id);
    EXPECT_EQ(received, closed->info().bytes_a());
    EXPECT_EQ(sent, closed->info().bytes_b());
    EXPECT_GE(received, body_size);
    // At most the answer, what was sent again and a full IP and TCP header for each
    // segment the server sent (a few more for the last ACKs): how many segments that
    // is depends on how the kernel aggregated them, not on the service.
    std::uint64_t server_sent[2] = {0, 0};
    ASSERT_EQ(::read(sent_info[0], server_sent, sizeof server_sent), ssize_t(sizeof server_sent));
    ::close(sent_info[0]);
    const auto [segments, resent] = std::pair(server_sent[0], server_sent[1]);
    ASSERT_GT(segments, 0u);
    constexpr std::uint64_t max_headers = 60, answer_head = 100;
    EXPECT_LE(received, body_size + answer_head + resent + (segments + 4) * max_headers)
        << received << " bytes for " << segments << " segments, " << resent << " sent again";
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, 0.05 * double(body_size)) << "requests and acknowledgements only";
    EXPECT_EQ(mng.flow_count(), 0u);
}

// ---- owners taken as connections start, with each backend

// A program run in namespace a with a pipe on its standard input (closing it ends a
// program that waits there) and its standard output read by the test.
struct program_t {
    pid_t pid = -1;
    int in = -1, out = -1;
    explicit program_t(const std::vector<std::string>& argv)
    {
        int i[2], o[2];
        if (::pipe2(i, O_CLOEXEC) != 0 || ::pipe2(o, O_CLOEXEC) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(i[0], 0);
            ::dup2(o[1], 1);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(126);
        }
        ::close(i[0]);
        ::close(o[1]);
        in = i[1];
        out = o[0];
        ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);
    }
    ~program_t()
    {
        if (in >= 0)
            ::close(in);
        if (out >= 0)
            ::close(out);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // What it wrote so far, without waiting.
    std::string output()
    {
        char buf[256];
        ssize_t n = 0;
        while ((n = ::read(out, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(n));
        return text;
    }
    // Exit status once it ended by itself, -1 while it runs.
    int exited()
    {
        if (pid <= 0)
            return status;
        int st = 0;
        if (::waitpid(pid, &st, WNOHANG) != pid)
            return -1;
        pid = -1;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        return status;
    }
    std::string text;
    int status = -1;
};

constexpr std::size_t small_body = 200'000;
constexpr std::size_t big_body = 4 << 20;
constexpr int small_requests = 20;

// 20 sequential requests 0.2 s apart, each on its own connection, then the process
// stays until its input closes.
const char* const python_client = R"(
import socket, sys, time
for i in range(20):
    s = socket.create_connection(("10.200.0.2", 8080))
    s.sendall(b"GET /small HTTP/1.0\r\n\r\n")
    while s.recv(65536):
        pass
    s.close()
    time.sleep(0.2)
print("done", flush=True)
sys.stdin.read()
)";

// 50 queries, each from its own socket as a stub resolver makes them, then it ends.
const char* const python_dns = R"(
import socket, struct
for i in range(50):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(5)
    s.connect(("10.200.0.2", 53))
    s.send(struct.pack(">HHHHHH", i + 1, 0x0100, 1, 0, 0, 0) + b"\x07example\x04test\x00\x00\x01\x00\x01")
    s.recv(512)
    s.close()
)";

struct owners_case_t {
    const char* backend;
    // The servers answer after this long, as servers beyond the local host do. The
    // fallback learns an owner only if it reaches the socket before it closes; the
    // eBPF backend takes it in the connecting call itself and is tried without delay.
    int answer_delay_ms;
};

void PrintTo(const owners_case_t& c, std::ostream* os)
{
    *os << c.backend << ", answers after " << c.answer_delay_ms << " ms";
}

class app_mng_owners_test : public app_mng_netns_test, public ::testing::WithParamInterface<owners_case_t> {
protected:
    app_mng_owners_test()
    {
        backend = GetParam().backend;
        delay_ms = GetParam().answer_delay_ms;
    }
    int delay_ms = 0;

    // Pulls at the service's pace (once a second) until `done` holds, at most `seconds`.
    bool pull_each_second_until(const std::function<bool()>& done, int seconds = 40)
    {
        for (int i = 0; i < seconds; ++i) {
            clk::sleep_for(1000);
            pull();
            if (done())
                return true;
        }
        return false;
    }

    std::uint32_t app_of(const std::string& exe) const
    {
        const auto path = zorvane::libcore::wstr_to_le_bytes(zorvane::libcore::str_to_wstr(exe));
        for (const auto& a : app_actions)
            if (a.info().nt_path() == path && a.action() == pkt::application_action_t::added_k)
                return a.info().app().id();
        return 0;
    }

    // Distinct flows to `port` closed under `pid`.
    std::size_t closed_flows(std::uint64_t pid, std::uint32_t port) const
    {
        std::set<std::uint64_t> ids;
        for (const auto& f : flow_actions)
            if (f.info().pid() == pid && f.action() == pkt::flow_action_t::closed_k &&
                f.info().flow().remote().port() == port)
                ids.insert(f.info().flow().id());
        return ids.size();
    }

    std::size_t closed_flows_to(std::uint32_t port) const
    {
        std::set<std::uint64_t> ids;
        for (const auto& f : flow_actions)
            if (f.info().flow().remote().port() == port && f.action() == pkt::flow_action_t::closed_k)
                ids.insert(f.info().flow().id());
        return ids.size();
    }

    std::size_t flows_to(std::uint32_t port) const
    {
        std::set<std::uint64_t> ids;
        for (const auto& f : flow_actions)
            if (f.info().flow().remote().port() == port && f.action() == pkt::flow_action_t::added_k)
                ids.insert(f.info().flow().id());
        return ids.size();
    }
};

TEST_P(app_mng_owners_test, short_connections_of_a_long_lived_and_a_short_lived_process)
{
    if (!have_program("curl") || ::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs curl and python3 (scripts/packages.txt)";
    const int delay = delay_ms;
    peer_t server(device.ns->b, [delay](const std::function<void()>& ready) {
        const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = addr("10.200.0.2", http_port);
        if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 16) != 0)
            ::_exit(2);
        ready();
        for (int served = 0; served < small_requests + 1; ++served) {
            const int c = ::accept(l, nullptr, nullptr);
            std::string request;
            char buf[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t r = ::recv(c, buf, sizeof buf, 0);
                if (r <= 0)
                    ::_exit(3);
                request.append(buf, static_cast<std::size_t>(r));
            }
            const std::size_t size = request.find("/big") != std::string::npos ? big_body : small_body;
            ::usleep(static_cast<useconds_t>(delay) * 1000);
            if (!send_text(c, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) +
                                  "\r\nConnection: close\r\n\r\n") ||
                !send_all(c, size))
                ::_exit(4);
            ::shutdown(c, SHUT_WR);
            while (::recv(c, buf, sizeof buf, 0) > 0) {}
            ::close(c);
        }
    });
    ASSERT_TRUE(server.ready);

    const std::string python = std::filesystem::canonical("/usr/bin/python3").string();
    const std::string curl = std::filesystem::canonical("/usr/bin/curl").string();
    program_t client({python, "-c", python_client});
    ASSERT_GT(client.pid, 0);
    const auto python_pid = static_cast<std::uint64_t>(client.pid);
    ASSERT_TRUE(pull_each_second_until([&] { return client.output().find("done") != std::string::npos; }))
        << "the python client did not finish its requests";
    program_t download({curl, "-s", "-f", "-o", "/dev/null", "--max-time", "30",
                        "http://10.200.0.2:" + std::to_string(http_port) + "/big"});
    ASSERT_GT(download.pid, 0);
    const auto curl_pid = static_cast<std::uint64_t>(download.pid);
    ASSERT_TRUE(pull_each_second_until([&] {
        return download.exited() >= 0 && closed_flows(python_pid, http_port) >= std::size_t(small_requests) &&
               closed_flows(curl_pid, http_port) >= 1;
    })) << "python closed "
        << closed_flows(python_pid, http_port) << " of " << small_requests << " flows, curl "
        << closed_flows(curl_pid, http_port) << "; flows to the server " << flows_to(http_port);
    EXPECT_EQ(download.exited(), 0) << "the download failed";
    ::close(client.in);
    client.in = -1;
    EXPECT_TRUE(server.join());

    const std::uint32_t python_app = app_of(python), curl_app = app_of(curl);
    ASSERT_NE(python_app, 0u) << python;
    ASSERT_NE(curl_app, 0u) << curl;
    EXPECT_EQ(flows_to(http_port), std::size_t(small_requests + 1)) << "each connection one flow";
    const auto [py_received, py_sent] = stores->bytes_of(python_app);
    const auto [curl_received, curl_sent] = stores->bytes_of(curl_app);
    const auto [sys_received, sys_sent] = stores->bytes_of(1);
    // The shares are printed so runs can be compared.
    std::printf("[ shares   ] %s: python %.2f%%, curl %.2f%%, system %llu bytes\n", GetParam().backend,
                100.0 * double(py_received) / double(small_requests * small_body),
                100.0 * double(curl_received) / double(big_body),
                static_cast<unsigned long long>(sys_received + sys_sent));
    if (double(py_received) < 0.99 * small_requests * small_body || double(curl_received) < 0.99 * big_body) {
        // What each flow to the server went through, to tell a missed owner from lost bytes.
        for (const auto& f : flow_actions)
            if (f.info().flow().remote().port() == http_port)
                std::printf("  flow %llu action %d pid %llu app %u bytes %llu/%llu\n",
                            static_cast<unsigned long long>(f.info().flow().id()), int(f.action()),
                            static_cast<unsigned long long>(f.info().pid()), f.info().app_id(),
                            static_cast<unsigned long long>(f.info().bytes_a()),
                            static_cast<unsigned long long>(f.info().bytes_b()));
    }
    EXPECT_GE(double(py_received), 0.99 * small_requests * small_body) << py_received;
    EXPECT_GE(double(curl_received), 0.99 * big_body) << curl_received;
    EXPECT_LE(double(sys_received + sys_sent), 0.01 * double(py_received + curl_received))
        << "bytes left with the system application";
}

TEST_P(app_mng_owners_test, dns_queries_of_a_short_lived_process)
{
    if (::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs python3";
    constexpr int queries = 50;
    const int delay = delay_ms;
    peer_t dns(device.ns->b, [delay](const std::function<void()>& ready) {
        const int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = addr("10.200.0.2", 53);
        if (::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            ::_exit(2);
        ready();
        for (int i = 0; i < queries; ++i) {
            std::uint8_t m[512];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(u, m, sizeof m, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 12)
                ::_exit(3);
            m[2] |= 0x80;  // the query itself as its answer
            ::usleep(static_cast<useconds_t>(delay) * 1000);
            ::sendto(u, m, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    });
    ASSERT_TRUE(dns.ready);
    const std::string python = std::filesystem::canonical("/usr/bin/python3").string();
    program_t resolver({python, "-c", python_dns});
    ASSERT_GT(resolver.pid, 0);
    const auto pid = static_cast<std::uint64_t>(resolver.pid);
    // Two queries whose sockets drew the same port within conntrack's time-out are
    // one flow: the queries are counted by their bytes.
    ASSERT_TRUE(pull_each_second_until(
        [&] { return resolver.exited() >= 0 && flows_to(53) > 0 && closed_flows_to(53) == flows_to(53); }, 30))
        << "flows to port 53: " << flows_to(53) << ", closed " << closed_flows_to(53);
    EXPECT_EQ(resolver.exited(), 0);
    EXPECT_TRUE(dns.join());
    const std::uint32_t app = app_of(python);
    ASSERT_NE(app, 0u);
    for (const auto& f : flow_actions) {
        if (f.info().flow().remote().port() == 53) {
            EXPECT_EQ(f.info().app_id(), app) << "flow " << f.info().flow().id() << " of pid " << f.info().pid();
        }
    }
    EXPECT_EQ(closed_flows(pid, 53), flows_to(53)) << "every query's flow under the process";
    constexpr std::uint64_t query_size = 30;
    const auto [received, sent] = stores->bytes_of(app);
    EXPECT_EQ(sent, queries * query_size);
    EXPECT_EQ(received, queries * query_size);
}

INSTANTIATE_TEST_SUITE_P(backends, app_mng_owners_test,
                         ::testing::Values(owners_case_t{"ebpf", 0}, owners_case_t{"conntrack", 10}),
                         [](const auto& info) { return std::string(info.param.backend); });

}  // namespace
