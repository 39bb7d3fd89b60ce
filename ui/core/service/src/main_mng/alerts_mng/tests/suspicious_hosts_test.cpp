// The suspicious-hosts monitor: the list fetched from a local HTTPS server with the
// test's own CA, matching of host events, the 30-second silence on the stepped clock,
// the cache across a restart, and every refused fetch keeping the list in force.
#include <main_mng/alerts_mng/handlers/suspicious_hosts_mntr.h>
#include <main_mng/alerts_mng/tests/support/https_server.h>
#include <main_mng/alerts_mng/tests/support/recording_core.h>

#include <libcore/time/clock.h>
#include <libpkt/data/hostname.h>
#include <libpkt/proto/alerts/alerts.pb.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace zorvane::service::manager::alerts::testing {
namespace {

using handlers::suspicious_hosts_mntr_t;
namespace clk = libcore::clock;

constexpr const char* list5 = R"({"revision":"5","low":{"EXAMPLE.test":1},"high":{"bad.test":{}}})";

// A host event for `name` with one flow per (application, process key).
events::event_ptr_t host_event(const std::string& name, std::vector<std::pair<std::uint32_t, std::uint64_t>> apps,
                               bool keyless = false)
{
    auto ev = std::make_shared<events::host_evt_t>();
    const std::uint64_t key = libpkt::data::hostname_name_id(name);
    auto& h = ev->hosts[keyless ? 0 : key];
    h.hostname.set_name(name);
    h.hostname.set_name_id(keyless ? 0 : key);
    std::uint64_t fid = 1;
    for (const auto& [app, pid] : apps) {
        libpkt::data::flow_info_t f;
        f.set_app_id(app);
        f.set_pid(pid);
        f.mutable_flow()->set_id(fid);
        f.mutable_flow()->mutable_remote()->set_port(443);
        h.flows[fid++] = std::make_shared<const libpkt::data::flow_info_t>(f);
    }
    return ev;
}

struct monitor_t {
    monitor_t(https_server_t& srv, std::size_t max_bytes = 16 * 1024 * 1024, bool trust = true)
        : core(std::make_shared<recording_core_t>())
    {
        make(srv, max_bytes, trust);
    }
    void make(https_server_t& srv, std::size_t max_bytes = 16 * 1024 * 1024, bool trust = true)
    {
        handlers::curl_fetcher_cfg_t cfg;
        if (trust)
            cfg.ca_file = srv.ca_file;
        cfg.max_bytes = max_bytes;
        cfg.connect_timeout_s = 5;
        cfg.total_timeout_s = 10;
        h = std::make_unique<suspicious_hosts_mntr_t>(core, handlers::make_curl_fetcher(cfg), srv.base_url());
        h->startup();
    }
    // One timer pass; when it started a fetch, waits for it (real time) and hands it over.
    void tick()
    {
        h->on_timer(clk::mono_ms());
        for (int i = 0; i < 2000 && h->fetching(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        h->on_timer(clk::mono_ms());
    }
    std::size_t alerts_for(const std::string& name, std::uint32_t app = 7)
    {
        const auto before = core->payloads<libpkt::alerts::suspicious_hosts_mntr_t>(13).size();
        h->handle(host_event(name, {{app, 42}}));
        return core->payloads<libpkt::alerts::suspicious_hosts_mntr_t>(13).size() - before;
    }
    std::shared_ptr<recording_core_t> core;
    std::unique_ptr<suspicious_hosts_mntr_t> h;
};

TEST(suspicious_hosts, list_fetched_alerts_silence_restart)
{
    clk::manual_clock_t clock;
    https_server_t srv;
    ASSERT_TRUE(srv.ok);
    srv.answer(200, list5);
    monitor_t m(srv);
    m.tick();
    ASSERT_EQ(m.h->held_revision(), 5u);
    ASSERT_EQ(srv.requests().size(), 1u);
    EXPECT_EQ(srv.requests()[0], "GET /suspicious/update.php?v=0 HTTP/1.1");

    // The host as an application spells it: one alert, level 1, its application and end.
    m.h->handle(host_event("example.TEST", {{7, 42}}));
    auto got = m.core->payloads<libpkt::alerts::suspicious_hosts_mntr_t>(13);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level(), libpkt::alerts::suspicious_hosts_mntr_t_levels_e_low_k);
    EXPECT_EQ(got[0].app_id(), 7u);
    ASSERT_EQ(got[0].hosts_size(), 1);
    EXPECT_EQ(got[0].hosts(0), "example.TEST");
    EXPECT_EQ(got[0].remote().port(), 443u);
    EXPECT_EQ(m.core->alerts[0].importance, 5u);

    // Silent for 30 s per name and application, another application alerts at once.
    clock.step(29000);
    EXPECT_EQ(m.alerts_for("example.test"), 0u);
    EXPECT_EQ(m.alerts_for("example.test", 8), 1u);
    clock.step(1000);
    EXPECT_EQ(m.alerts_for("example.test"), 1u);

    // Not a suffix match either way, the system's processes and nameless hosts never.
    EXPECT_EQ(m.alerts_for("www.example.test"), 0u);
    EXPECT_EQ(m.alerts_for("test"), 0u);
    auto before = m.core->alerts.size();
    m.h->handle(host_event("bad.test", {{9, 1}}));
    m.h->handle(host_event("bad.test", {{9, 42}}, true));
    EXPECT_EQ(m.core->alerts.size(), before);
    m.h->handle(host_event("bad.test", {{9, 42}, {10, 43}}));
    got = m.core->payloads<libpkt::alerts::suspicious_hosts_mntr_t>(13);
    ASSERT_EQ(got.size(), before + 2);
    EXPECT_EQ(got.back().level(), libpkt::alerts::suspicious_hosts_mntr_t_levels_e_high_k);

    // A day later the same revision again, with other names: nothing changes.
    srv.answer(200, R"({"revision":"5","high":{"other.test":1}})");
    clock.step(86401 * 1000ull);
    m.tick();
    ASSERT_EQ(srv.requests().size(), 2u);
    EXPECT_EQ(srv.requests()[1], "GET /suspicious/update.php?v=5 HTTP/1.1");
    EXPECT_EQ(m.alerts_for("other.test"), 0u);
    EXPECT_EQ(m.alerts_for("example.test", 11), 1u);

    // A restart within the day: the stored list is in force at once, nothing is fetched.
    m.h->shutdown();
    m.make(srv);
    EXPECT_EQ(m.h->held_revision(), 5u);
    m.tick();
    EXPECT_EQ(srv.requests().size(), 2u);
    EXPECT_EQ(m.alerts_for("example.test", 12), 1u);
}

TEST(suspicious_hosts, refused_fetches_keep_the_list_and_are_retried_soon)
{
    struct case_t {
        const char* name;
        int status;
        std::string body;
        std::size_t max_bytes = 16 * 1024 * 1024;
        bool trust = true;
    };
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const case_t cases[] = {
        {"unknown CA", 200, R"({"revision":"9","low":{"x.test":1}})", 16 * 1024 * 1024, false},
        {"304", 304, ""},
        {"404", 404, "missing"},
        {"500", 500, R"({"revision":"9"})"},
        {"empty body", 200, ""},
        {"over the size cap", 200, R"({"revision":"9","low":{")" + std::string(4000, 'a') + R"(":1}})", 1024},
        {"100,000 deep", 200, deep},
        {"revision -1", 200, R"({"revision":"-1","low":{"x.test":1}})"},
        {"revision past 64 bits", 200, R"({"revision":"18446744073709551616","low":{"x.test":1}})"},
        {"revision as a number", 200, R"({"revision":9,"low":{"x.test":1}})"},
        {"root not an object", 200, R"(["revision","9"])"},
        {"level not an object", 200, R"({"revision":"9","low":["x.test"]})"},
        {"not JSON", 200, "<html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clk::manual_clock_t clock;
        https_server_t srv;
        ASSERT_TRUE(srv.ok);
        srv.answer(200, list5);
        monitor_t m(srv, c.max_bytes, true);
        m.tick();
        ASSERT_EQ(m.h->held_revision(), 5u);

        // The next day's fetch fails or is refused.
        m.h->shutdown();
        m.make(srv, c.max_bytes, c.trust);
        srv.answer(c.status, c.body);
        clock.step(86401 * 1000ull);
        m.tick();
        const auto asked = srv.connections();
        EXPECT_EQ(m.h->held_revision(), 5u);
        EXPECT_EQ(m.alerts_for("example.test"), 1u);
        EXPECT_EQ(m.alerts_for("x.test"), 0u);

        // Tried again after minutes, not a day.
        clock.step(301 * 1000);
        m.tick();
        EXPECT_GT(srv.connections(), asked);
    }
}

// The lines of /proc/<pid>/status that tell a process's powers, as "Key:\tvalue" each.
std::map<std::string, std::string> powers_of(pid_t pid)
{
    std::map<std::string, std::string> out;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        for (const char* key :
             {"Uid", "Gid", "Groups", "CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb", "NoNewPrivs", "Seccomp"})
            if (line.rfind(std::string(key) + ":", 0) == 0)
                out[key] = line.substr(std::strlen(key) + 2);
    return out;
}

// The child of this process running `program`; 0 when there is none.
pid_t child_running(const std::string& program)
{
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(e.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        std::error_code ec;
        if (ppid == ::getpid() && std::filesystem::read_symlink(e.path() / "exe", ec) == program)
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// The service's fetches run in ZvFetch: what the program answers is what libcurl in
// the service would have, and an abort ends the program at once.
TEST(suspicious_hosts, the_fetch_program_answers_as_the_transfer_went)
{
    struct case_t {
        const char* name;
        int status;
        std::string body;
        std::size_t max_bytes = 16 * 1024 * 1024;
        bool trust = true;
        std::string program = ZV_FETCH_EXE;
        bool ok = true;
    };
    const case_t cases[] = {
        {"a list", 200, list5},
        {"404", 404, "missing"},
        {"an empty body", 200, ""},
        {"unknown CA", 200, list5, 16 * 1024 * 1024, false, ZV_FETCH_EXE, false},
        {"over the size cap", 200, std::string(4000, 'a'), 1024, true, ZV_FETCH_EXE, false},
        {"no such program", 200, list5, 16 * 1024 * 1024, true, "/nonexistent/ZvFetch", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        https_server_t srv;
        ASSERT_TRUE(srv.ok);
        srv.answer(c.status, c.body);
        handlers::curl_fetcher_cfg_t cfg;
        if (c.trust)
            cfg.ca_file = srv.ca_file;
        cfg.max_bytes = c.max_bytes;
        cfg.connect_timeout_s = 5;
        cfg.total_timeout_s = 10;
        const std::atomic<bool> abort{false};
        const auto r = handlers::make_helper_fetcher(c.program, cfg)->fetch(srv.base_url() + "/list", abort);
        EXPECT_EQ(r.ok, c.ok) << r.error;
        if (c.ok) {
            EXPECT_EQ(r.code, c.status);
            EXPECT_EQ(r.body, c.body);
            EXPECT_EQ(r.error, "");
        } else {
            EXPECT_NE(r.error, "");
            EXPECT_EQ(r.body, "");
        }
    }

    // A server that takes the connection and never says a word: the abort ends the wait.
    const int quiet = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(quiet, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(quiet, 4), 0);
    ASSERT_EQ(::getsockname(quiet, reinterpret_cast<sockaddr*>(&a), &len), 0);
    handlers::curl_fetcher_cfg_t cfg;
    cfg.total_timeout_s = 60;
    std::atomic<bool> abort{false};
    handlers::fetch_result_t r;
    std::thread fetch([&] {
        r = handlers::make_helper_fetcher(ZV_FETCH_EXE, cfg)
                ->fetch("https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/list", abort);
    });
    // Once the program is connected, it waits for the handshake's answer.
    const int peer = ::accept4(quiet, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);

    // Meanwhile it holds no power of the service's: user nobody (when the service is
    // root), no capability in any set, no new privileges, a system-call filter.
    const pid_t helper = child_running(std::filesystem::canonical(ZV_FETCH_EXE));
    ASSERT_NE(helper, 0);
    const auto powers = powers_of(helper);
    for (const auto& [key, value] : powers)
        std::printf("ZvFetch %s: %s\n", key.c_str(), value.c_str());
    const std::string uid = ::geteuid() == 0 ? "65534" : std::to_string(::geteuid());
    const std::map<std::string, std::string> expected = {
        {"Uid", uid + "\t" + uid + "\t" + uid + "\t" + uid},
        {"CapInh", "0000000000000000"},
        {"CapPrm", "0000000000000000"},
        {"CapEff", "0000000000000000"},
        {"CapAmb", "0000000000000000"},
        {"NoNewPrivs", "1"},
        {"Seccomp", "2"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(powers.count(key) ? powers.at(key) : "(none)", value) << key;
    if (::geteuid() == 0) {
        EXPECT_EQ(powers.count("CapBnd") ? powers.at("CapBnd") : "(none)", "0000000000000000");
        EXPECT_EQ(powers.count("Groups") ? powers.at("Groups") : "(none)", "65534 ") << "nobody's group alone";
    }
    const auto asked = std::chrono::steady_clock::now();
    abort = true;
    fetch.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "aborted");
    // The program is gone: past its greeting, its end of the connection is closed.
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        char buf[4096];
        pollfd p{peer, POLLIN, 0};
        if (::poll(&p, 1, 20) == 1)
            closed = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT) <= 0;
    }
    EXPECT_TRUE(closed);
    ::close(peer);
    ::close(quiet);
}

TEST(suspicious_hosts, list_documents)
{
    struct case_t {
        const char* name;
        const char* doc;
        bool ok;
        std::uint64_t revision;
        std::vector<std::pair<const char*, int>> levels;
    };
    const case_t cases[] = {
        {"three levels",
         R"({"revision":"3","low":{"a.test":0},"medium":{"b.test":0},"high":{"c.test":0}})",
         true,
         3,
         {{"a.test", 1}, {"b.test", 2}, {"c.test", 3}}},
        {"the highest level wins",
         R"({"revision":"3","high":{"a.test":0},"low":{"A.TEST":0}})",
         true,
         3,
         {{"a.test", 3}}},
        {"values and other members ignored",
         R"({"revision":"3","x":1,"low":{"a.test":[1,{"y":2}]}})",
         true,
         3,
         {{"a.test", 1}}},
        {"revision 0 reads no names", R"({"revision":"0","low":{"a.test":0}})", true, 0, {}},
        {"no revision reads no names", R"({"low":{"a.test":0}})", true, 0, {}},
        {"null revision", R"({"revision":null,"low":{"a.test":0}})", true, 0, {}},
        {"largest revision",
         R"({"revision":"18446744073709551615","low":{"a.test":0}})",
         true,
         UINT64_MAX,
         {{"a.test", 1}}},
        {"empty name skipped", R"({"revision":"1","low":{"":0,"b.test":0}})", true, 1, {{"b.test", 1}}},
        {"signed revision", R"({"revision":"+4"})", false, 0, {}},
        {"empty revision", R"({"revision":""})", false, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        suspicious_hosts_mntr_t::cache_data_t d;
        d.text = c.doc;
        ASSERT_EQ(suspicious_hosts_mntr_t::parse_list(d), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(d.revision, c.revision);
        ASSERT_EQ(d.names.size(), c.levels.size());
        for (const auto& [name, level] : c.levels) {
            auto it = d.names.find(libpkt::data::hostname_name_id(name));
            ASSERT_NE(it, d.names.end()) << name;
            EXPECT_EQ(it->second->level, level) << name;
        }
    }
}

// A list of many short names costs far more held than its bytes: it is refused past
// the cap on names, and the list in force stays.
TEST(suspicious_hosts, a_list_with_more_names_than_the_cap_is_refused_whole)
{
    auto doc = [](std::size_t n, const char* level) {
        std::string t = R"({"revision":"9",")";
        t += level;
        t += R"(":{)";
        for (std::size_t i = 0; i < n; ++i)
            t += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
        return t + "}}";
    };
    const std::size_t cap = suspicious_hosts_mntr_t::max_names;
    suspicious_hosts_mntr_t::cache_data_t d;
    d.text = doc(cap, "low");
    ASSERT_TRUE(suspicious_hosts_mntr_t::parse_list(d));
    EXPECT_EQ(d.names.size(), cap);
    EXPECT_EQ(d.revision, 9u);

    suspicious_hosts_mntr_t::cache_data_t over;
    over.revision = 4;
    over.text = doc(cap + 1, "high");
    EXPECT_FALSE(suspicious_hosts_mntr_t::parse_list(over));
    EXPECT_EQ(over.revision, 4u);
    EXPECT_TRUE(over.names.empty());

    // A name repeated in another level is held once and counts once.
    suspicious_hosts_mntr_t::cache_data_t repeated;
    repeated.text = doc(cap, "low");
    repeated.text.insert(repeated.text.size() - 1, R"(,"high":{"0":0})");
    ASSERT_TRUE(suspicious_hosts_mntr_t::parse_list(repeated));
    EXPECT_EQ(repeated.names.size(), cap);
}

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
