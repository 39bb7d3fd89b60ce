// The traffic limit in the whole service: ZvWarden runs in one network namespace, a
// server in another; a console switches the monitor on with a small limit (type 153),
// a download through the service's namespace passes it, and the alert is pushed to the
// console (type 142) and kept in the database (type 140 reads it back).
#include <tests/support/warden_proc.h>

#include <main_mng/network_mng/tests/client_proc.h>

#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/settings/settings.pb.h>
#include <libpkt/proto/network/network.pb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;
namespace pa = zorvane::libpkt::alerts;
using zorvane::service::manager::test::client_t;

namespace {

using namespace zorvane::service::testing;

constexpr std::uint16_t server_port = 8081;
constexpr std::size_t download_bytes = 3'000'000;
constexpr std::uint64_t limit_bytes = 1u << 20;

// Sends a fixed amount of bytes to every TCP client.
class server_t {
public:
    explicit server_t(const std::string& ns)
    {
        in_namespace(ns, [&] {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            auto a = address("10.202.0.2", server_port);
            ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0;
        });
        timeval tv{0, 100'000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thread = std::thread([this] { serve(); });
    }
    ~server_t()
    {
        stop = true;
        thread.join();
        ::close(fd);
    }
    bool ok = false;

private:
    void serve()
    {
        const std::vector<char> chunk(65536, 'z');
        while (!stop) {
            const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::size_t sent = 0;
            while (sent < download_bytes) {
                const ssize_t k = ::send(c, chunk.data(), std::min(chunk.size(), download_bytes - sent), MSG_NOSIGNAL);
                if (k <= 0)
                    break;
                sent += static_cast<std::size_t>(k);
            }
            ::close(c);
        }
    }

    int fd = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
};

std::size_t download(const std::string& ns)
{
    std::size_t got = 0;
    in_namespace(ns, [&] {
        const int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto srv = address("10.202.0.2", server_port);
        if (::connect(t, reinterpret_cast<sockaddr*>(&srv), sizeof srv) != 0) {
            ::close(t);
            return;
        }
        char buf[65536];
        for (;;) {
            const ssize_t k = ::recv(t, buf, sizeof buf, 0);
            if (k <= 0)
                break;
            got += static_cast<std::size_t>(k);
        }
        // The device names a flow's owner from its socket: keep it until a pull has seen it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        ::close(t);
    });
    return got;
}

class traffic_limit_e2e_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || !fs::exists("/proc/sys/net/netfilter/nf_conntrack_acct"))
            GTEST_SKIP() << "needs root and conntrack for network namespaces and the flow device";
        std::string tmpl = (fs::temp_directory_path() / "zv_tl_e2e_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        make_data_folder(root, ZV_STORAGE_DB);
        const std::string tag = std::to_string(::getpid());
        ns_service = "zvtls" + tag;
        ns_peer = "zvtlp" + tag;
        ASSERT_EQ(run_quiet({"ip", "netns", "add", ns_service}), 0);
        ASSERT_EQ(run_quiet({"ip", "netns", "add", ns_peer}), 0);
        ASSERT_EQ(run_quiet({"ip", "-n", ns_service, "link", "add", "zvs", "type", "veth", "peer", "name", "zvp",
                             "netns", ns_peer}),
                  0);
        ASSERT_EQ(run_quiet({"ip", "-n", ns_service, "addr", "add", "10.202.0.1/24", "dev", "zvs"}), 0);
        ASSERT_EQ(run_quiet({"ip", "-n", ns_peer, "addr", "add", "10.202.0.2/24", "dev", "zvp"}), 0);
        for (const auto& ns : {ns_service, ns_peer}) {
            run_quiet({"ip", "-n", ns, "link", "set", "lo", "up"});
            run_quiet({"ip", "-n", ns, "link", "set", ns == ns_service ? "zvs" : "zvp", "up"});
        }
    }

    void TearDown() override
    {
        console.reset();
        if (service)
            service->stop();
        service.reset();
        for (const auto& ns : {ns_service, ns_peer})
            if (!ns.empty())
                run_quiet({"ip", "netns", "delete", ns});
        std::error_code ec;
        if (!root.empty())
            fs::remove_all(root, ec);
    }

    void start_service()
    {
        service = std::make_unique<warden_proc_t>(std::vector<std::string>{"ip", "netns", "exec", ns_service, ZV_WARDEN_EXE},
                                                  std::vector<std::string>{"ZORVANE_ROOT=" + root});
        for (int i = 0; i < 400 && published_local_port(root) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_EQ(published_local_port(root), 26887u);
        console = std::make_unique<client_t>(ZV_TEST_CLIENT, root + "/var/lib/Zorvane/service.crt", ns_service);
        console->connect("127.0.0.1", 26887);
        ASSERT_TRUE(console->wait("msg 10"));
        pp::session_auth_invite_reply_t r;
        r.set_password("");
        console->send(11, r);
        ASSERT_TRUE(console->wait("msg 171"));
    }

    // The alerts of handler 8 pushed to the console so far.
    std::vector<pd::alert_data_t> pushed()
    {
        std::vector<pd::alert_data_t> out;
        for (const auto& u : console->messages<pp::alerts_data_update_t>(142))
            for (const auto& a : u.actions())
                if (a.action() == pd::alert_data_action_t::action_new_alert_k &&
                    a.alert().hid() == pd::alert_handler_t::hid_overall_traffic_mntr_k)
                    out.push_back(a.alert());
        return out;
    }

    std::string root;
    std::string ns_service;
    std::string ns_peer;
    std::unique_ptr<warden_proc_t> service;
    std::unique_ptr<client_t> console;
};

TEST_F(traffic_limit_e2e_test, a_download_past_a_small_limit_is_alerted_pushed_and_stored)
{
    server_t server(ns_peer);
    ASSERT_TRUE(server.ok);
    start_service();

    pp::alert_handlers_modify_request_t on;
    on.set_request_id(5);
    auto* action = on.add_actions();
    action->set_action(pd::alert_handler_action_t::action_update_handler_k);
    action->mutable_handler()->set_id(pd::alert_handler_t::hid_overall_traffic_mntr_k);
    action->mutable_handler()->set_state(pd::alert_handler_t::state_on_k);
    pa::settings::overall_traffic_settings_t limit;
    limit.set_limit(limit_bytes);
    action->mutable_handler()->set_settings(limit.SerializeAsString());
    console->send(153, on);
    ASSERT_TRUE(console->wait("msg 154"));
    const auto reply = console->messages<pp::alert_handlers_modify_reply_t>(154).at(0);
    ASSERT_EQ(reply.applied_size(), 1);
    EXPECT_EQ(reply.rejected_size(), 0);
    pa::settings::overall_traffic_settings_t applied;
    ASSERT_TRUE(applied.ParseFromString(reply.applied(0).handler().settings()));
    EXPECT_EQ(applied.limit(), limit_bytes);

    ASSERT_EQ(download(ns_service), download_bytes);

    // Levels are checked every ten seconds; a quarter left may come first.
    auto reached = [&] {
        for (const auto& a : pushed()) {
            pa::overall_traffic_mntr_t p;
            if (p.ParseFromString(a.data()) && p.level() == pa::overall_traffic_mntr_t::level_reached_k)
                return true;
        }
        return false;
    };
    for (int i = 0; i < 300 && !reached(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto alerts = pushed();
    ASSERT_FALSE(alerts.empty()) << console->count("msg 142") << " alert updates";
    ASSERT_LE(alerts.size(), 2u);
    pa::overall_traffic_mntr_t payload;
    ASSERT_TRUE(payload.ParseFromString(alerts.back().data()));
    EXPECT_EQ(payload.limit(), limit_bytes);
    EXPECT_EQ(payload.level(), pa::overall_traffic_mntr_t::level_reached_k);
    EXPECT_TRUE(alerts.back().has_id());

    pp::alerts_data_request_t request;
    request.set_request_id(9);
    const auto now = static_cast<std::uint32_t>(::time(nullptr));
    request.set_start(now - 600);
    request.set_stop(now + 60);
    console->send(140, request);
    ASSERT_TRUE(console->wait("msg 141"));
    bool stored = false;
    for (const auto& r : console->messages<pp::alerts_data_reply_t>(141))
        for (const auto& a : r.alerts())
            stored |= a.hid() == pd::alert_handler_t::hid_overall_traffic_mntr_k && a.id() == alerts.back().id();
    EXPECT_TRUE(stored);
}

}  // namespace
