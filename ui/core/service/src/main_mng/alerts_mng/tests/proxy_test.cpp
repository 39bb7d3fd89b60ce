// The proxy settings monitor: change masks for the machine and for users, first sight of
// a user, the cache across a restart, failures that skip one user only; and once on the
// real environment-file backend with temporary files.
#include <main_mng/alerts_mng/handlers/proxy_mntr.h>
#include <main_mng/alerts_mng/tests/support/recording_core.h>

#include <libplatform/logins/fake/fake_logins.h>
#include <libplatform/proxy/fake/fake_proxy.h>
#include <libpkt/proto/alerts/alerts.pb.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvane::service::manager::alerts::testing {
namespace {

using handlers::proxy_mntr_t;
namespace px = libplatform::proxy;

std::string le(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

struct monitor_t {
    monitor_t() : core(std::make_shared<recording_core_t>()), source(std::make_shared<px::fake::fake_proxy_source_t>())
    {
        source->uids = {{"alice", 1000}, {"Alice", 1001}};
        start();
    }
    void start()
    {
        h = std::make_unique<proxy_mntr_t>(core, source);
        h->startup();
        now = 0;
    }
    std::vector<libpkt::alerts::proxy_mntr_t> check()
    {
        core->clear_alerts();
        h->on_timer(now);
        now += 2000;
        return core->payloads<libpkt::alerts::proxy_mntr_t>(9);
    }
    void user(std::uint32_t uid, const char* name, const char* proxy, const char* bypass = "")
    {
        std::lock_guard<std::mutex> g(source->lock);
        for (auto& u : source->users)
            if (u.uid == uid) {
                u.user_name = name;
                u.values = {proxy, bypass};
                return;
            }
        source->users.push_back({uid, name, {proxy, bypass}});
    }
    std::shared_ptr<recording_core_t> core;
    std::shared_ptr<px::fake::fake_proxy_source_t> source;
    std::unique_ptr<proxy_mntr_t> h;
    std::uint64_t now = 0;
};

TEST(proxy_monitor, machine_and_user_change_masks)
{
    monitor_t m;
    EXPECT_TRUE(m.check().empty()) << "nothing set, nothing seen before";

    struct step_t {
        const char* name;
        px::proxy_values_t machine;
        std::uint32_t mask;
    };
    const step_t machine_steps[] = {
        {"proxy set", {"http=p:1", ""}, 1},
        {"bypass set", {"http=p:1", "localhost"}, 2},
        {"both", {"http=q:1", ".lan"}, 3},
        {"letter case counts", {"http=Q:1", ".lan"}, 1},
        {"unchanged", {"http=Q:1", ".lan"}, 0},
    };
    for (const auto& s : machine_steps) {
        SCOPED_TRACE(s.name);
        m.source->machine = s.machine;
        const auto got = m.check();
        if (s.mask == 0) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].changes(), s.mask);
        EXPECT_FALSE(got[0].has_user_name());
    }

    m.user(1000, "alice", "http=u:1");
    EXPECT_TRUE(m.check().empty()) << "a user's first values";
    const std::tuple<const char*, const char*, const char*, std::uint32_t> user_steps[] = {
        {"proxy", "http=u:2", "", 4}, {"bypass", "http=u:2", "x", 8}, {"both", "http=u:3", "y", 12}};
    for (const auto& [name, proxy, bypass, mask] : user_steps) {
        SCOPED_TRACE(name);
        m.user(1000, "alice", proxy, bypass);
        const auto got = m.check();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].changes(), mask);
        EXPECT_EQ(got[0].user_name(), le("alice"));
    }
    // Another account whose name differs only in case is another user: first sight.
    m.user(1001, "Alice", "http=z:9");
    EXPECT_TRUE(m.check().empty());
}

TEST(proxy_monitor, cache_across_a_restart_and_failures)
{
    monitor_t m;
    m.source->machine = {"http=p:1", ""};
    m.user(1000, "alice", "http=u:1");
    m.check();
    m.h->shutdown();
    ASSERT_FALSE(m.core->caches[9].empty());

    // While stopped: the machine proxy removed, alice's changed.
    m.source->machine = {};
    m.user(1000, "alice", "http=u:2");
    m.start();
    auto got = m.check();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].changes(), 1u);
    EXPECT_EQ(got[1].changes(), 4u);

    // A failing read changes nothing; one user's failure leaves the others read.
    m.source->machine_fails = true;
    m.source->machine = {"http=evil:1", ""};
    EXPECT_TRUE(m.check().empty());
    m.source->machine_fails = false;
    EXPECT_EQ(m.check().size(), 1u);
    {
        std::lock_guard<std::mutex> g(m.source->lock);
        m.source->user_errors = {{1002, "bob", "environment.d/x.conf: not owned by the user"}};
    }
    m.user(1000, "alice", "http=u:3");
    got = m.check();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].changes(), 4u);

    // A garbage cache is ignored: a first start.
    m.core->caches[9] = {0x0a, 0xff};
    m.start();
    m.source->machine = {};
    EXPECT_TRUE(m.check().empty());
}

TEST(proxy_monitor, real_environment_files)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the test user's files to another uid";
    char tmpl[] = "/tmp/zvpxmonXXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    const std::uint32_t uid = 61011;
    const std::string env_file = root + "/environment";
    const std::string d = root + "/home";
    for (const std::string& p : {d, d + "/.config", d + "/.config/environment.d"}) {
        ::mkdir(p.c_str(), 0700);
        ASSERT_EQ(::chown(p.c_str(), uid, uid), 0);
    }
    const std::string user_file = d + "/.config/environment.d/50-proxy.conf";
    auto write = [](const std::string& path, const std::string& text, std::uint32_t owner) {
        std::ofstream(path, std::ios::trunc) << text;
        ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    };
    write(user_file, "http_proxy=http://u:1\n", uid);

    auto sessions = std::make_shared<libplatform::logins::fake::fake_session_source_t>();
    libplatform::logins::login_session_t s;
    s.id = "3";
    s.uid = uid;
    s.user_name = "carol";
    s.session_class = "user";
    s.state = libplatform::logins::session_state_e::active;
    sessions->set_sessions({s});
    px::linux_options_t opt;
    opt.environment_file = env_file;
    opt.sessions = sessions;
    opt.home_of = [&](std::uint32_t, std::string& home) {
        home = d;
        return true;
    };
    auto core = std::make_shared<recording_core_t>();
    proxy_mntr_t h(core, px::make_system_proxy_source(opt));
    h.startup();
    h.on_timer(0);
    EXPECT_TRUE(core->alerts.empty()) << "no machine proxy, the user's first values";

    write(env_file, "http_proxy=http://admin:pw@machine:3128\n", 0);
    write(user_file, "http_proxy=http://u:2\n", uid);
    h.on_timer(2000);
    const auto got = core->payloads<libpkt::alerts::proxy_mntr_t>(9);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].changes(), 1u);
    EXPECT_EQ(got[1].changes(), 4u);
    EXPECT_EQ(got[1].user_name(), le("carol"));
    // The password never reaches the stored values.
    h.shutdown();
    const auto& cache = core->caches[9];
    EXPECT_EQ(std::string(cache.begin(), cache.end()).find(le("pw")), std::string::npos);

    ::unlink(user_file.c_str());
    ::unlink(env_file.c_str());
    for (const std::string& p : {d + "/.config/environment.d", d + "/.config", d, root})
        ::rmdir(p.c_str());
}

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
