// The firewall rules manager on the nftables backend, inside two network namespaces
// the test makes: a blocked program is cut off while another one passes, ask to
// connect blocks a new program's first connection and reports it once through the
// blocked-connection auditing, block all leaves only the service's own rules, and
// after the manager's cleanup every program connects again.
#include <main_mng/filter_mng/filter_mng.h>
#include <main_mng/filter_mng/tests/memory_stores.h>
#include <main_mng/io_mng/evt_log_mng.h>

#include <libcore/text.h>
#include <libplatform/firewall/linux/linux_firewall.h>
#include <libplatform/firewall/linux/nft_session.h>

#include <libplatform/testing/netns.h>
#include <libplatform/firewall/tests/nft_support.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using zorvane::libplatform::firewall::testing::has_table;
using zorvane::libplatform::firewall::testing::kernel_support;
namespace fw = zorvane::libplatform::firewall;
namespace data = zorvane::libpkt::data;
using zorvane::service::manager::filter_mng_t;
using zorvane::service::manager::io_mng_complete_handlers_t;
using zorvane::service::manager::impl::evt_log_mng_t;
using zorvane::service::manager::testing::memory_stores_t;

constexpr int tcp_port = 7321;
constexpr int udp_port = 7322;
constexpr int listen_port = 7323;
constexpr int blocked_wait_ms = 600;
// A connection that should pass returns as soon as it does; the margin is for a loaded machine.
constexpr int passing_wait_ms = 5000;

std::string utf16le(const std::string& s)
{
    std::string out;
    for (char16_t c : zorvane::libcore::str_to_wstr(s)) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

class filter_mng_netns_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        zorvane::libplatform::firewall::lnx::nft_session_t::set_helper_program({ZV_NFT_HELPER});
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: makes network namespaces and nftables tables";
        static int counter = 0;
        const std::string tag = std::to_string(::getpid()) + "n" + std::to_string(counter++);
        ns_ = std::make_unique<zorvane::libplatform::testing::netns_pair_t>("zvfm" + tag + "-", "zv79", 79);
        ASSERT_TRUE(ns_->create()) << ns_->error();
        ASSERT_TRUE(ns_->enter(false));
        ASSERT_TRUE(peer_.open(ns_->addr_b(), tcp_port, udp_port));
        ASSERT_TRUE(ns_->enter(true));
        std::string why;
        if (!kernel_support("zvfm_probe", why))
            GTEST_SKIP() << "kernel lacks " << why;
        dir_ = fs::temp_directory_path() / ("zvfm-" + tag);
        fs::create_directories(dir_);
        for (const char* n : {"a", "b", "c", "d", "e"}) {
            fs::copy_file(ZV_FIREWALL_PROBE, dir_ / n, fs::copy_options::overwrite_existing);
            fs::permissions(dir_ / n, fs::perms::owner_all);
        }
        // a, b and the server e are known programs, c is the service itself, d is new.
        stores_->apps = {program(1, "a"), program(2, "b"), program(5, "e")};
        ids_[path("a")] = 1;
        ids_[path("b")] = 2;
        ids_[path("e")] = 5;
    }
    void TearDown() override
    {
        if (evt)
            evt->shutdown();
        if (mng_)
            mng_->cleanup();
        evt.reset();
        mng_.reset();
        ns_.reset();
        if (!dir_.empty())
            fs::remove_all(dir_);
    }

    std::string path(const char* n) const { return (dir_ / n).string(); }

    data::application_info_t program(std::uint32_t id, const char* name) const
    {
        data::application_info_t a;
        a.mutable_app()->set_id(id);
        a.mutable_app()->set_path(utf16le(path(name)));
        a.set_nt_path_hash(100 + id);
        return a;
    }

    // Exit 0: the connection was made (TCP) or answered (UDP).
    int probe(const char* prog, const char* proto, int wait_ms = blocked_wait_ms)
    {
        return ns_
            ->run_in_a({path(prog), proto, ns_->addr_b(),
                        std::to_string(std::string(proto) == "tcp" ? tcp_port : udp_port), std::to_string(wait_ms)})
            .exit_code;
    }
    bool passes(const char* prog, const char* proto) { return probe(prog, proto, passing_wait_ms) == 0; }

    // A connection from the peer namespace to the server program e, started in namespace
    // a (this thread's) and listening: true when it is made, false when it is dropped.
    bool inbound_reaches(int wait_ms)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string server = path("e"), addr = ns_->addr_a(), port = std::to_string(listen_port),
                          limit = std::to_string(passing_wait_ms * 2);
        const char* argv[] = {server.c_str(), "listen", addr.c_str(), port.c_str(), limit.c_str(), nullptr};
        pid_t pid = -1;
        const int spawned =
            ::posix_spawn(&pid, server.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The server says "port" once it listens.
        char line[64] = {};
        const bool listening = spawned == 0 && ::read(out[0], line, sizeof line - 1) > 0;
        ::close(out[0]);
        EXPECT_TRUE(listening) << "the server did not start";
        bool reached = false;
        if (listening)
            std::thread([&] {
                zorvane::libplatform::testing::in_netns_t in_b(ns_->b);
                reached = in_b.ok && connect_once(ns_->addr_a(), wait_ms) == 0;
            }).join();
        if (!reached)
            connect_once(ns_->addr_a(), passing_wait_ms);  // over loopback, so the server ends
        int status = 0;
        if (spawned == 0)
            ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the server was not reached";
        return reached;
    }

    // 0 when connected, else the error (ETIMEDOUT when nothing answered in time).
    static int connect_once(const std::string& addr, int wait_ms)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(listen_port);
        ::inet_pton(AF_INET, addr.c_str(), &to.sin_addr);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int err = 0;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, wait_ms) == 1) {
                    socklen_t len = sizeof err;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                } else
                    err = ETIMEDOUT;
            }
        }
        ::close(fd);
        return err;
    }
    bool blocked(const char* prog, const char* proto) { return probe(prog, proto) != 0; }

    // The service's start on the thread that stands in for WORKER, inside namespace a:
    // the auditing on the backend's blocked records, then the manager, ready and with
    // its first status check done.
    void start(int mode, bool kernel_verdicts = true)
    {
        data::filter_info_t s;
        s.set_mode(static_cast<data::filter_info_t_modes_e>(mode));
        stores_->settings = s;
        fw::lnx::linux_options_t options;
        options.kernel_verdicts = kernel_verdicts;
        fw_ = std::make_shared<fw::lnx::linux_firewall_t>(options);
        mng_ = std::make_unique<filter_mng_t>(fw_, stores_, path("c"));
        evt = std::make_unique<evt_log_mng_t>(mng_->blocked_source());
        auto io = std::make_shared<io_mng_complete_handlers_t>();
        io->blocked_flows = [this](std::vector<zorvane::service::data::blocked_flow_info_t>& v) { attribute(v); };
        ASSERT_TRUE(evt->startup(io));

        auto h = std::make_shared<filter_mng_t::complete_handlers_t>();
        h->on_filter_actions = [this](std::vector<data::filter_action_t>& v, bool) { evt->on_filter_actions(v); };
        h->on_blocked_flow_actions = [this](std::vector<data::blocked_flow_action_t>& v) {
            reported_.insert(reported_.end(), v.begin(), v.end());
        };
        h->on_rule_actions = [this](std::vector<data::filter_rule_action_t>& v) {
            rule_updates_.insert(rule_updates_.end(), v.begin(), v.end());
        };
        ASSERT_TRUE(mng_->startup(h));
        ASSERT_TRUE(mng_->on_worker_started());
        mng_->process();
        ASSERT_EQ(mng_->load_state(), 7);
        mng_->on_timer();
        ASSERT_EQ(mng_->settings().state(), data::filter_info_t::fw_enabled_k);
        ASSERT_EQ(mng_->settings().mode(), mode);
    }

    // What the applications manager does with blocked records: known programs by
    // path, a new one announced first.
    void attribute(std::vector<zorvane::service::data::blocked_flow_info_t>& records)
    {
        std::vector<data::application_action_t> fresh;
        std::vector<data::blocked_flow_action_t> flows;
        for (const auto& r : records) {
            const std::string p = zorvane::libcore::wstr_to_str(r.application_path);
            auto [it, is_new] = ids_.try_emplace(p, static_cast<std::uint32_t>(ids_.size() + 10));
            if (is_new) {
                data::application_action_t a;
                a.set_action(data::application_action_t::added_k);
                a.mutable_info()->mutable_app()->set_id(it->second);
                a.mutable_info()->mutable_app()->set_path(utf16le(p));
                a.mutable_info()->set_nt_path_hash(200 + it->second);
                fresh.push_back(a);
            }
            data::blocked_flow_action_t b;
            *b.mutable_info() = r.flow_info;
            b.mutable_info()->set_app_id(it->second);
            flows.push_back(b);
        }
        ++records_;
        if (!fresh.empty())
            mng_->post_app_actions(fresh);
        mng_->post_blocked_flow_actions(flows);
    }

    // WORKER cycles until `done` or the time is up (the kernel's delivery is real time).
    bool cycle_until(const std::function<bool()>& done, int ms = 3000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            evt->flush_blocked_flows();
            mng_->process();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    void rules_request(data::filter_rule_action_t_action_e what, std::uint32_t app_id)
    {
        data::filter_rule_action_t a;
        a.set_action(what);
        a.mutable_rule()->set_type(data::filter_rule_t::app_k);
        a.mutable_rule()->mutable_app_rule()->set_app_id(app_id);
        bool applied = false;
        mng_->post_rules_update_request(1, {a}, [&](std::uint32_t, auto& ok, auto&) { applied = ok.size() == 1; });
        mng_->process();
        ASSERT_TRUE(applied);
    }

    std::unique_ptr<zorvane::libplatform::testing::netns_pair_t> ns_;
    zorvane::libplatform::testing::echo_peer_t peer_;
    fs::path dir_;
    std::shared_ptr<memory_stores_t> stores_ = std::make_shared<memory_stores_t>();
    std::shared_ptr<fw::lnx::linux_firewall_t> fw_;
    std::unique_ptr<filter_mng_t> mng_;
    std::unique_ptr<evt_log_mng_t> evt;
    std::map<std::string, std::uint32_t> ids_;
    std::vector<data::blocked_flow_action_t> reported_;
    std::vector<data::filter_rule_action_t> rule_updates_;
    int records_ = 0;
};

TEST_F(filter_mng_netns_test, a_blocked_program_is_cut_off_while_another_passes_until_cleanup)
{
    start(2);
    rules_request(data::filter_rule_action_t::add_k, 1);
    EXPECT_TRUE(blocked("a", "tcp"));
    EXPECT_TRUE(blocked("a", "udp"));
    EXPECT_TRUE(passes("b", "tcp"));
    EXPECT_TRUE(passes("b", "udp"));

    rules_request(data::filter_rule_action_t::remove_k, 1);
    EXPECT_TRUE(passes("a", "tcp")) << "allowed again";

    rules_request(data::filter_rule_action_t::add_k, 1);
    EXPECT_TRUE(blocked("a", "tcp"));
    evt->shutdown();
    mng_->cleanup();
    EXPECT_FALSE(has_table("zorvane_fw"));
    EXPECT_TRUE(passes("a", "tcp"));
    EXPECT_TRUE(passes("a", "udp"));
    EXPECT_TRUE(passes("b", "tcp"));
}

// Off and click to block leave unsolicited inbound to the machine's own firewall, so a
// server (SSH, say) stays reachable unless its own program is blocked; block all drops it.
TEST_F(filter_mng_netns_test, a_server_stays_reachable_in_off_and_click_to_block_unless_it_is_blocked)
{
    for (int mode : {1, 2}) {
        start(mode);
        EXPECT_TRUE(inbound_reaches(passing_wait_ms)) << "mode " << mode;
        evt->shutdown();
        mng_->cleanup();
        evt.reset();
        mng_.reset();
    }
    start(2);
    rules_request(data::filter_rule_action_t::add_k, 5);
    EXPECT_FALSE(inbound_reaches(blocked_wait_ms)) << "its program blocked";
    rules_request(data::filter_rule_action_t::remove_k, 5);
    EXPECT_TRUE(inbound_reaches(passing_wait_ms)) << "allowed again";
    evt->shutdown();
    mng_->cleanup();
    evt.reset();
    mng_.reset();
    start(3);
    EXPECT_FALSE(inbound_reaches(blocked_wait_ms)) << "block all";
}

TEST_F(filter_mng_netns_test, ask_to_connect_blocks_a_new_programs_first_connection_and_reports_it_once)
{
    start(4);
    EXPECT_TRUE(passes("a", "tcp")) << "known when ask to connect began: allowed";
    EXPECT_TRUE(passes("b", "udp"));

    EXPECT_TRUE(blocked("d", "tcp"));
    ASSERT_TRUE(cycle_until([&] { return !reported_.empty(); })) << "no report; blocked records: " << records_;
    ASSERT_EQ(reported_.size(), 1u);
    const std::uint32_t d = ids_.at(path("d"));
    EXPECT_EQ(reported_[0].info().app_id(), d);
    EXPECT_EQ(reported_[0].info().flow().protocol(), data::flow_t::tcp_k);
    ASSERT_EQ(rule_updates_.size(), 1u) << "the new program is blocked with a stored rule";
    EXPECT_EQ(rule_updates_[0].rule().app_rule().app_id(), d);
    EXPECT_EQ(mng_->apps().at(d).state, 2);

    // Its next connections stay blocked and are not reported again.
    const int records_before = records_;
    EXPECT_TRUE(blocked("d", "udp"));
    EXPECT_TRUE(blocked("d", "tcp"));
    EXPECT_TRUE(cycle_until([&] { return records_ > records_before; })) << "the later drops are logged too";
    cycle_until([] { return false; }, 200);
    EXPECT_EQ(reported_.size(), 1u);
    EXPECT_TRUE(passes("a", "tcp"));

    // Allowed by the user: it connects.
    rules_request(data::filter_rule_action_t::remove_k, d);
    EXPECT_TRUE(passes("d", "tcp"));
}

// A program that exited before its executable was read was filed without a path; an
// allowed one of those must not make ask to connect allow every program. A program
// never seen gets no TCP, UDP or echo request out, on both ways of deciding.
TEST_F(filter_mng_netns_test, an_application_without_a_path_opens_nothing_in_ask_to_connect)
{
    {
        std::ofstream range("/proc/sys/net/ipv4/ping_group_range");  // this namespace only
        range << "0 2147483647";
    }
    data::application_info_t nameless;
    nameless.mutable_app()->set_id(9);
    nameless.set_nt_path_hash(109);
    stores_->apps.push_back(nameless);
    for (bool in_kernel : {true, false}) {
        SCOPED_TRACE(in_kernel ? "eBPF" : "queue only");
        start(4, in_kernel);
        std::vector<fw::stored_rule_t> rules;
        ASSERT_EQ(fw_->enum_rules(rules), fw::ok);
        for (const auto& r : rules)
            if (r.rule.protocol == fw::protocol_any) {
                EXPECT_FALSE(r.rule.application_name.empty()) << zorvane::libcore::wstr_to_str(r.rule.name);
            }
        EXPECT_TRUE(blocked("d", "tcp"));
        EXPECT_TRUE(blocked("d", "udp"));
        EXPECT_NE(ns_->run_in_a({path("d"), "ping", ns_->addr_b(), std::to_string(blocked_wait_ms)}).exit_code, 0);
        EXPECT_TRUE(passes("a", "tcp"));
        EXPECT_EQ(ns_->run_in_a({path("a"), "ping", ns_->addr_b(), std::to_string(passing_wait_ms)}).exit_code, 0);
        evt->shutdown();
        mng_->cleanup();
        evt.reset();
        mng_.reset();
        ids_.erase(path("d"));
        reported_.clear();
        rule_updates_.clear();
        stores_->stored_rules.clear();
    }
}

TEST_F(filter_mng_netns_test, block_all_drops_everything_but_the_services_own_rules)
{
    start(3);
    struct case_t {
        const char* what;
        const char* prog;
        const char* proto;
        bool passes;
    } cases[] = {
        {"known program, tcp", "a", "tcp", false}, {"known program, udp", "b", "udp", false},
        {"new program, tcp", "d", "tcp", false},   {"the service, tcp", "c", "tcp", true},
        {"the service, udp", "c", "udp", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(probe(c.prog, c.proto, c.passes ? passing_wait_ms : blocked_wait_ms) == 0, c.passes) << c.what;

    // Each known program's blocked connection is reported once in block all.
    ASSERT_TRUE(cycle_until([&] { return reported_.size() >= 2; })) << "blocked records: " << records_;
    EXPECT_TRUE(blocked("a", "udp"));
    cycle_until([] { return false; }, 300);
    std::map<std::uint32_t, int> per_app;
    for (const auto& r : reported_)
        ++per_app[r.info().app_id()];
    EXPECT_EQ(per_app[1], 1);
    EXPECT_EQ(per_app[2], 1);

    evt->shutdown();
    mng_->cleanup();
    EXPECT_TRUE(passes("a", "tcp"));
    EXPECT_TRUE(passes("b", "udp"));
}

}  // namespace
