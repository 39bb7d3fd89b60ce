// The manager with real listeners and sessions: the service side runs in a
// network namespace of the test's own, the remote clients in a second one
// joined to it by a veth pair; clients are separate processes built on libsess.
// The configuration manager keeps the settings and the state file, on an
// empty data folder under ZORVANE_ROOT.
#include <libcore/testing/log_capture.h>

#include <main_mng/config_mng/config_mng.h>
#include <main_mng/db_handlers/schema.h>
#include "client_proc.h"

#include <main_mng/network_mng/network_mng.h>
#include "quiet_providers.h"

#include <libpkt/data/service_settings.h>
#include <tools/file_names.h>
#include <libtools/ssl/hmac.h>

#include <libplatform/state/state.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvane::service::manager {
namespace {

namespace fs = std::filesystem;
using test::client_t;
namespace pd = libpkt::data;
namespace pp = libpkt::proto;

const char* const srv_addr = "10.218.0.1";
const char* const cli_addr = "10.218.0.2";

int run(const std::vector<std::string>& args)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two namespaces joined by a veth pair; the test's own thread enters the
// service's one, so every thread the manager starts listens there.
class netns_t {
public:
    bool up()
    {
        if (::geteuid() != 0)
            return why("needs root"), false;
        const std::string tag = std::to_string(::getpid());
        srv = "zvh18s" + tag;
        cli = "zvh18c" + tag;
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "netns", "add", srv},
            {"ip", "netns", "add", cli},
            {"ip", "-n", srv, "link", "set", "lo", "up"},
            {"ip", "-n", cli, "link", "set", "lo", "up"},
            {"ip", "-n", srv, "link", "add", "zv0", "type", "veth", "peer", "name", "zv1", "netns", cli},
            {"ip", "-n", srv, "addr", "add", std::string(srv_addr) + "/24", "dev", "zv0"},
            {"ip", "-n", cli, "addr", "add", std::string(cli_addr) + "/24", "dev", "zv1"},
            {"ip", "-n", srv, "link", "set", "zv0", "up"},
            {"ip", "-n", cli, "link", "set", "zv1", "up"},
        };
        for (const auto& s : steps)
            if (run(s) != 0)
                return why("cannot set up namespaces: " + s[3]), false;
        host_fd = ::open("/proc/self/ns/net", O_RDONLY);
        const int fd = ::open(("/run/netns/" + srv).c_str(), O_RDONLY);
        const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!entered)
            return why("cannot enter the namespace"), false;
        return true;
    }
    void down()
    {
        if (host_fd >= 0) {
            ::setns(host_fd, CLONE_NEWNET);
            ::close(host_fd);
            host_fd = -1;
        }
        if (!srv.empty())
            run({"ip", "netns", "del", srv});
        if (!cli.empty())
            run({"ip", "netns", "del", cli});
    }
    void why(const std::string& w) { reason = w; }

    std::string srv, cli, reason;
    int host_fd = -1;
};

// Polls in real time, for progress of the network and of other processes.
bool eventually(const std::function<bool()>& pred, int timeout_ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

netns_t g_ns;
bool g_ns_ok = false;

// A process of one user that holds plain TCP connections to a local port, each
// from a loopback address of its choosing, and sends nothing: connections waiting
// for sign-in. Ended (SIGKILL) at destruction.
class holder_t {
public:
    holder_t(uid_t uid, std::uint16_t port, const std::vector<std::string>& from)
    {
        std::vector<sockaddr_in> src(from.size());
        for (std::size_t i = 0; i < from.size(); ++i) {
            src[i].sin_family = AF_INET;
            ::inet_pton(AF_INET, from[i].c_str(), &src[i].sin_addr);
        }
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(port);
        dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int p[2];
        if (::pipe(p) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            // System calls only: the parent has threads.
            ::close(p[0]);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
                ::_exit(1);
            for (const auto& a : src) {
                // Not waiting for each: a full listen queue must not hold the others back.
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
                    (::connect(fd, reinterpret_cast<const sockaddr*>(&dst), sizeof dst) != 0 && errno != EINPROGRESS))
                    ::_exit(2);
            }
            if (::write(p[1], "r", 1) != 1)
                ::_exit(3);
            for (;;)
                ::pause();
        }
        ::close(p[1]);
        ready_fd = p[0];
    }
    ~holder_t()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (ready_fd >= 0)
            ::close(ready_fd);
    }
    // All its connections are asked for (real time, bounded: another process).
    bool ready()
    {
        pollfd pfd{ready_fd, POLLIN, 0};
        char c = 0;
        return ready_fd >= 0 && ::poll(&pfd, 1, 10000) == 1 && ::read(ready_fd, &c, 1) == 1;
    }

private:
    pid_t pid = -1;
    int ready_fd = -1;
};

// `n` loopback addresses, `first` first: first, then 127.<b>.0.1, 127.<b>.0.2, ...
std::vector<std::string> loopback_addrs(std::size_t n, int b, const std::string& first = {})
{
    std::vector<std::string> out;
    if (!first.empty())
        out.push_back(first);
    for (std::size_t i = 1; out.size() < n; ++i)
        out.push_back("127." + std::to_string(b) + "." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    return out;
}

class live_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_ns_ok = g_ns.up(); }
    static void TearDownTestSuite() { g_ns.down(); }

    libcore::testing::log_capture_t log;
    std::string root, folder;
    std::unique_ptr<network_mng_t> mng;
    std::mutex lock;
    std::condition_variable cv;
    std::vector<pd::ctrl_service_state_t> states;
    std::vector<traffic_row_t> rows_1s, rows_30s;
    // The idle monitors the sessions manager started: cookie, the user it was started for.
    std::map<std::uint64_t, std::uint32_t> cookies{{42, 0}, {43, 65534}, {44, 0}};
    bool config_started = false;
    // A provider that runs on the session layer's event thread and holds it while `hold` is set.
    bool hold = false, held = false;
    // WORKER's step, every 250 ms as in the service.
    std::thread worker;
    std::atomic<bool> stopping{false};

    void SetUp() override
    {
        if (!g_ns_ok)
            GTEST_SKIP() << g_ns.reason;
        char tmpl[] = "/tmp/network_mng_live_XXXXXX";
        root = ::mkdtemp(tmpl);
        ::setenv("ZORVANE_ROOT", root.c_str(), 1);
        folder = service::get_data_folder();
        fs::create_directories(folder);
        // Other local users reach the published certificate; the data folder stays closed.
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(folder, fs::perms::owner_all);
        fs::copy_file(ZV_TYPER_FIXTURE_DB, folder + service::storage_file_name);
    }
    void TearDown() override
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
        if (mng)
            mng->cleanup();
        if (config_started)
            config_mng_t::instance().stop();
        ::unsetenv("ZORVANE_ROOT");
        std::error_code ec;
        if (!root.empty())
            fs::remove_all(root, ec);
    }

    void start_service()
    {
        auto cfg_handlers = std::make_shared<config_mng_t::complete_handlers_t>();
        cfg_handlers->on_service_config = [this](const pd::ctrl_service_config_t& c) {
            if (mng)
                mng->on_service_config(c);
        };
        ASSERT_TRUE(config_mng_t::instance().startup(folder, cfg_handlers));
        config_started = true;

        mng = std::make_unique<network_mng_t>();
        auto& cm = config_mng_t::instance();
        providers_t p = test::quiet_providers();
        p.get_service_config = [&cm](pd::ctrl_service_config_t& c) {
            return cm.get_config(config_mng_t::service_config_id, c);
        };
        p.get_data_folder = [&cm] { return cm.get_data_folder(); };
        p.get_service_settings = [&cm](std::uint32_t v, const auto& done) { cm.get_service_settings(v, done); };
        p.modify_service_settings = [&cm](std::uint32_t v, const auto& s, const auto& done) {
            cm.modify_service_settings(v, s, done);
        };
        p.get_protocols = [](const auto& done) {
            std::vector<pd::protocol_t> list(2);
            list[0].set_id(6);
            list[1].set_id(17);
            done(list);
        };
        p.select_traffic = [this](std::int64_t, std::int64_t, std::uint32_t mask, std::uint32_t v, const auto& done,
                                  std::uint64_t) {
            std::vector<traffic_row_t> a = rows_1s, b = rows_30s, none;
            done(v, 1, (mask & 1) ? a : none);
            done(v, 2, (mask & 2) ? b : none);
            done(v, 4, none);
        };
        // The sessions manager's part: cookies of the idle monitors it started, each good once.
        p.auth_by_cookie = [this](std::uint64_t c, std::uint32_t, std::uint32_t uid) {
            std::lock_guard<std::mutex> g(lock);
            const auto it = cookies.find(c);
            if (it == cookies.end() || it->second != uid)
                return false;
            cookies.erase(it);
            return true;
        };
        p.request_app_list = [this](std::uint32_t v, const auto& done) {
            std::unique_lock<std::mutex> g(lock);
            held = hold;
            cv.notify_all();
            cv.wait_for(g, std::chrono::seconds(10), [&] { return !hold; });
            held = false;
            g.unlock();
            std::vector<pd::application_info_t> none;
            done(v, none);
        };
        mng->set_providers(p);
        auto handlers = std::make_shared<network_mng_t::complete_handlers_t>();
        handlers->on_service_state = [this, &cm](const pd::ctrl_service_state_t& s) {
            mng->send_service_state_update(s);
            cm.push_service_state_update(s);
            std::lock_guard<std::mutex> g(lock);
            states.push_back(s);
            cv.notify_all();
        };
        handlers->on_remote_client_action = [](const auto&) {};
        ASSERT_TRUE(mng->start(handlers));
        worker = std::thread([this] {
            while (!stopping) {
                mng->on_timer();
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        });
    }

    // The port a listener of that kind reported last with state `state` (0 when none in time).
    std::uint32_t listener_port(int type, int state = 1, std::uint32_t not_port = 0)
    {
        std::unique_lock<std::mutex> g(lock);
        std::uint32_t port = 0;
        cv.wait_for(g, std::chrono::seconds(10), [&] {
            for (const auto& s : states) {
                const auto& l = type == 1 ? s.local_listener() : s.remote_listener();
                if ((type == 1 ? s.has_local_listener() : s.has_remote_listener()) && l.state() == state &&
                    l.port() != not_port)
                    port = l.port();
            }
            return port != 0;
        });
        return port;
    }

    // A local console through the invite to its sign-in pushes.
    void sign_in_local(client_t& c, std::uint32_t port)
    {
        c.connect("127.0.0.1", port);
        ASSERT_TRUE(c.wait("msg 10"));
        pp::session_auth_invite_reply_t r;
        r.set_password("");
        c.send(11, r);
        ASSERT_TRUE(c.wait("msg 171"));
    }

    // The service configuration record as the service finds it in its database at start.
    void store_service_config(const pd::ctrl_service_config_t& stored)
    {
        const std::string blob = stored.SerializeAsString();
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open((folder + service::db_file_name).c_str(), &db));
        const std::string version = "PRAGMA user_version = " + std::to_string(db::schema_version) + ";";
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, version.c_str(), nullptr, nullptr, nullptr));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE config_data (id INTEGER PRIMARY KEY, config BLOB );",
                                          nullptr, nullptr, nullptr));
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "INSERT INTO config_data VALUES (1, ?);", -1, &st, nullptr));
        sqlite3_bind_blob(st, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(SQLITE_DONE, sqlite3_step(st));
        sqlite3_finalize(st);
        sqlite3_close(db);
    }

    // Connecting to signed in on the local listener, for a console of the user the
    // wrapper makes it (none: root); -1 ms when it did not sign in.
    std::chrono::milliseconds local_sign_in_time(const std::vector<std::string>& wrapper = {})
    {
        client_t c(ZV_TEST_CLIENT, published_cert_path(), {}, wrapper);
        c.cmd("count");
        if (!c.wait("count "))
            return std::chrono::milliseconds(-1);
        const auto t0 = std::chrono::steady_clock::now();
        c.connect("127.0.0.1", 26887);
        if (!c.wait("msg 10"))
            return std::chrono::milliseconds(-1);
        pp::session_auth_invite_reply_t r;
        r.set_password("");
        c.send(11, r);
        if (!c.wait("msg 171"))
            return std::chrono::milliseconds(-1);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    }

    // Whether any listener state of that kind was posted with `state`, seen now.
    bool posted(int type, int state)
    {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& s : states)
            if ((type == 1 ? s.has_local_listener() : s.has_remote_listener()) &&
                (type == 1 ? s.local_listener() : s.remote_listener()).state() == state)
                return true;
        return false;
    }

    void remote_access(client_t& c, bool on, std::size_t nth)
    {
        pd::ctrl_service_settings_t s;
        s.set_remote_access(on ? pd::ctrl_service_settings_t::enabled_k : pd::ctrl_service_settings_t::disabled_k);
        modify_settings(c, s, nth);
    }

    void modify_settings(client_t& c, const pd::ctrl_service_settings_t& s, std::size_t nth)
    {
        pp::service_settings_modify_request_t m;
        m.set_request_id(500 + static_cast<std::uint32_t>(nth));
        m.mutable_settings()->CopyFrom(s);
        c.send(183, m);
        ASSERT_TRUE(c.wait("msg 184", nth));
        // WORKER's announcement of the changed configuration.
        config_mng_t::instance().notify_changes();
    }
};

TEST_F(live_test, an_empty_data_folder_gets_the_local_listener_the_identity_and_the_published_port)
{
    start_service();
    EXPECT_EQ(26887u, listener_port(1));

    std::uint32_t published = 0;
    EXPECT_TRUE(libplatform::state::make_state_store()->get_value("State", "LocalListeningPort", published));
    EXPECT_EQ(26887u, published);

    struct stat st {};
    ASSERT_EQ(0, ::stat(mng->key_path().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    const std::string pub = published_cert_path();
    ASSERT_EQ(0, ::stat(pub.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);

    // The local console verifies the service against the published copy.
    client_t c(ZV_TEST_CLIENT, pub);
    sign_in_local(c, 26887);
    ASSERT_TRUE(c.wait("msg 170"));
    EXPECT_EQ((std::vector<int>{10, 12, 170, 171}), c.types());
    EXPECT_EQ(pp::session_auth_invite_t::no_password_k, c.messages<pp::session_auth_invite_t>(10).at(0).state());
    const auto state = c.messages<pp::service_state_update_t>(171).at(0).data();
    EXPECT_EQ(26887u, state.local_listener().port());
    // Remote access is off by default: nothing listens beyond loopback.
    EXPECT_FALSE(state.has_remote_listener());
    EXPECT_FALSE(posted(2, 1));
    EXPECT_EQ(0u, state.remote_clients().count());
    EXPECT_EQ(2, c.messages<pp::proto_info_update_t>(170).at(0).protocols_size());
}

TEST_F(live_test, a_server_conf_port_opens_and_a_main_port_change_reopens_the_main_listener)
{
    std::ofstream(folder + "server.conf") << "bind_addr_port = 7100\n";
    start_service();
    client_t c(ZV_TEST_CLIENT, published_cert_path());
    sign_in_local(c, 26887);
    remote_access(c, true, 1);
    ASSERT_EQ(7100u, listener_port(2));
    pd::ctrl_service_settings_t s;
    s.mutable_main_listener()->set_port(7300);
    modify_settings(c, s, 2);
    EXPECT_EQ(7300u, listener_port(2, 1, 7100));
    // The console was told as well.
    ASSERT_TRUE(c.wait("msg 171", 3));

    client_t remote(ZV_TEST_CLIENT, published_cert_path(), g_ns.cli);
    remote.connect(srv_addr, 7300, 2, cli_addr);
    // The new listener answers, and asks for the password.
    ASSERT_TRUE(remote.wait("msg 10"));
    EXPECT_EQ(pp::session_auth_invite_t::password_required_k,
              remote.messages<pp::session_auth_invite_t>(10).at(0).state());
}

TEST_F(live_test, the_main_listener_runs_only_while_remote_access_is_on)
{
    start_service();
    const std::string cert = published_cert_path();
    client_t local(ZV_TEST_CLIENT, cert);
    sign_in_local(local, 26887);
    {
        // A default install is not reachable from the network at all.
        client_t early(ZV_TEST_CLIENT, cert, g_ns.cli);
        early.connect(srv_addr, 7007, 2, cli_addr);
        EXPECT_TRUE(early.wait("state 100"));
        EXPECT_EQ(0u, early.count("state 4"));
    }
    remote_access(local, true, 1);
    ASSERT_EQ(7007u, listener_port(2));
    {
        client_t on(ZV_TEST_CLIENT, cert, g_ns.cli);
        on.connect(srv_addr, 7007, 2, cli_addr);
        EXPECT_TRUE(on.wait("msg 10"));
    }
    remote_access(local, false, 2);
    ASSERT_TRUE(eventually([&] { return posted(2, 0); }));
    // The console hears that the main listener stopped.
    ASSERT_TRUE(eventually([&] {
        for (const auto& u : local.messages<pp::service_state_update_t>(171))
            if (u.data().has_remote_listener() && u.data().remote_listener().state() == 0)
                return true;
        return false;
    }));
    ASSERT_TRUE(eventually([&] { return log.has("Closing connection: type='listening'"); }));
    client_t late(ZV_TEST_CLIENT, cert, g_ns.cli);
    late.connect(srv_addr, 7007, 2, cli_addr);
    EXPECT_TRUE(late.wait("state 100"));
    EXPECT_EQ(0u, late.count("state 4"));
}

TEST_F(live_test, remote_consoles_by_the_remote_access_rules_and_the_password)
{
    start_service();
    const std::string cert = published_cert_path();
    client_t local(ZV_TEST_CLIENT, cert);
    sign_in_local(local, 26887);
    pd::ctrl_service_settings_t s;
    s.set_remote_access(pd::ctrl_service_settings_t::enabled_k);
    test::set_password(s, "correct horse");
    modify_settings(local, s, 1);
    ASSERT_EQ(7007u, listener_port(2));

    for (int i = 0; i < 300; ++i) {
        rows_30s.push_back({1700000000 + 30 * i, {1, 2, 3}});
        rows_30s.push_back({1700000000 + 30 * i + 1, {4}});
    }
    rows_30s.resize(2500, {1, {9}});
    rows_1s.assign(1500, {1700000000, {7, 7}});

    client_t remote(ZV_TEST_CLIENT, cert, g_ns.cli);
    remote.connect(srv_addr, 7007, 2, cli_addr);
    ASSERT_TRUE(remote.wait("msg 10"));
    EXPECT_EQ(pp::session_auth_invite_t::password_required_k,
              remote.messages<pp::session_auth_invite_t>(10).at(0).state());
    // Asked before signing in: dropped with a hint, the session stays.
    pp::traffic_data_request_t req;
    req.set_request_id(7);
    req.set_types(3);
    remote.send(110, req);
    ASSERT_TRUE(eventually([&] { return log.has("Packet 110 blocked for session"); }));
    EXPECT_EQ(0u, remote.count("state 100"));

    remote.send(11, test::answer(remote, "correct horse", cert));
    ASSERT_TRUE(remote.wait("msg 171", 2));
    ASSERT_TRUE(remote.wait("msg 170"));
    // The other console learns of the new remote client.
    ASSERT_TRUE(eventually([&] {
        for (const auto& u : local.messages<pp::service_state_update_t>(171))
            if (u.data().remote_clients().count() == 1)
                return true;
        return false;
    }));

    remote.send(110, req);
    ASSERT_TRUE(remote.wait("msg 111", 5));
    std::vector<std::pair<std::uint32_t, int>> got;
    for (const auto& r : remote.messages<pp::traffic_data_reply_t>(111))
        got.emplace_back(r.type(), r.data_size());
    EXPECT_EQ((std::vector<std::pair<std::uint32_t, int>>{{1, 1000}, {1, 500}, {2, 1000}, {2, 1000}, {2, 500}}), got);

    // Five wrong passwords from one address: 101 five times, then the address is blocked.
    // A session opened before them is held to the block when it gives its password.
    client_t earlier(ZV_TEST_CLIENT, cert, g_ns.cli);
    earlier.connect(srv_addr, 7007, 2, cli_addr);
    ASSERT_TRUE(earlier.wait("msg 10"));
    for (int i = 0; i < 5; ++i) {
        client_t wrong(ZV_TEST_CLIENT, cert, g_ns.cli);
        wrong.connect(srv_addr, 7007, 2, cli_addr);
        ASSERT_TRUE(wrong.wait("msg 10")) << i;
        // The password itself, as the old clients sent it, is no answer either.
        pp::session_auth_invite_reply_t bad = test::answer(wrong, "wrong", cert);
        if (i == 0) {
            bad.Clear();
            bad.set_password("");
        }
        if (i == 1) {
            bad.Clear();
            bad.set_password("correct horse");
        }
        wrong.send(11, bad);
        EXPECT_TRUE(wrong.wait("state 100 101")) << i;
    }
    client_t blocked(ZV_TEST_CLIENT, cert, g_ns.cli);
    blocked.connect(srv_addr, 7007, 2, cli_addr);
    EXPECT_TRUE(blocked.wait("state 100 151"));
    earlier.send(11, test::answer(earlier, "correct horse", cert));
    EXPECT_TRUE(earlier.wait("state 100 151"));
    EXPECT_EQ(0u, earlier.count("msg 12"));
    EXPECT_TRUE(log.has("IP address blocked (invalid password connecting attempts exceeded): 10.218.0.2"));

    // Revoking remote access closes the signed-in remote console.
    pd::ctrl_service_settings_t off;
    off.set_remote_access(pd::ctrl_service_settings_t::disabled_k);
    modify_settings(local, off, 2);
    EXPECT_TRUE(remote.wait("state 100 150"));
}

TEST_F(live_test, an_idle_monitor_proves_its_cookie_once_and_a_local_stranger_meets_the_remote_rules)
{
    start_service();
    ASSERT_EQ(26887u, listener_port(1));
    const std::string cert = published_cert_path();
    pp::auth_by_cookie_request_t cookie;
    cookie.set_cookie(42);

    client_t idle(ZV_TEST_CLIENT, cert);
    idle.connect("127.0.0.1", 26887, 3);
    ASSERT_TRUE(idle.wait("state 4"));
    idle.send(4, cookie);
    ASSERT_TRUE(idle.wait("msg 5"));
    const auto reply = idle.messages<pp::auth_by_cookie_reply_t>(5).at(0);
    EXPECT_EQ(pp::auth_by_cookie_reply_t::cookie_accepted_k, reply.result());
    EXPECT_EQ(pd::builtin_service_settings().idle_timeout(), reply.idle_timeout());

    // Root's monitor's cookie from another local user: refused, and not spent.
    client_t thief(ZV_TEST_CLIENT, cert, {}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    thief.connect("127.0.0.1", 26887, 3);
    ASSERT_TRUE(thief.wait("state 4"));
    pp::auth_by_cookie_request_t roots;
    roots.set_cookie(44);
    thief.send(4, roots);
    EXPECT_TRUE(thief.wait("state 100 102"));
    client_t owner(ZV_TEST_CLIENT, cert);
    owner.connect("127.0.0.1", 26887, 3);
    ASSERT_TRUE(owner.wait("state 4"));
    owner.send(4, roots);
    ASSERT_TRUE(owner.wait("msg 5"));
    // A signed-in monitor is no console: its console request is dropped, the session stays.
    pp::app_list_request_t apps;
    apps.set_request_id(5);
    owner.send(100, apps);
    ASSERT_TRUE(eventually([&] { return log.has("Packet 100 blocked for session"); }));
    EXPECT_EQ(0u, owner.count("msg 101"));
    EXPECT_EQ(0u, owner.count("state 100"));

    // The same cookie a second time, on another session: refused.
    client_t again(ZV_TEST_CLIENT, cert);
    again.connect("127.0.0.1", 26887, 3);
    ASSERT_TRUE(again.wait("state 4"));
    again.send(4, cookie);
    EXPECT_TRUE(again.wait("state 100 102"));

    // The desktop user's own monitor is rarely in the trusted group: its cookie is
    // still enough on loopback, while remote access stays off.
    client_t user_monitor(ZV_TEST_CLIENT, cert, {}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    user_monitor.connect("127.0.0.1", 26887, 3);
    ASSERT_TRUE(user_monitor.wait("state 4"));
    pp::auth_by_cookie_request_t second;
    second.set_cookie(43);
    user_monitor.send(4, second);
    ASSERT_TRUE(user_monitor.wait("msg 5"));
    EXPECT_EQ(pp::auth_by_cookie_reply_t::cookie_accepted_k,
              user_monitor.messages<pp::auth_by_cookie_reply_t>(5).at(0).result());

    // A local user outside the trusted group: remote access is off, so refused.
    client_t stranger(ZV_TEST_CLIENT, cert, {}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    stranger.connect("127.0.0.1", 26887, 2);
    EXPECT_TRUE(stranger.wait("state 100 150"));
    EXPECT_EQ(0u, stranger.count("msg 10"));
    EXPECT_EQ(0u, idle.count("state 100"));
}

TEST_F(live_test, a_local_stranger_who_signs_in_and_closes_at_once_stays_a_stranger_however_late_we_look)
{
    // The time-wait trick: an unprivileged local user signs in, asks for remote
    // access and closes at once, while the event thread is kept busy. By the time
    // the arrival is handled, the user's socket is closed and held by no process
    // (FIN_WAIT2, time-wait: once told as root's); the owner taken at accept holds.
    start_service();
    ASSERT_EQ(26887u, listener_port(1));
    const std::string cert = published_cert_path();
    client_t busy(ZV_TEST_CLIENT, cert);
    sign_in_local(busy, 26887);

    constexpr int tries = 20;
    for (int i = 0; i < tries; ++i) {
        {
            std::lock_guard<std::mutex> g(lock);
            hold = true;
        }
        pp::app_list_request_t req;
        req.set_request_id(1000 + static_cast<std::uint32_t>(i));
        busy.send(100, req);
        {
            std::unique_lock<std::mutex> g(lock);
            ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return held; })) << i;
        }

        // Authorizes, sends its sign-in reply and a request for remote access, then
        // closes its socket first, with nothing left unread: the socket lingers in
        // FIN_WAIT2 without its process, then in time-wait.
        client_t attacker(ZV_RAW_CLIENT, "26887", {}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        ASSERT_TRUE(attacker.wait("sent")) << i;
        attacker.cmd("close");
        ASSERT_TRUE(attacker.wait("closed")) << i;
        // Its socket has gone before the event thread looks at the arrival.
        {
            std::lock_guard<std::mutex> g(lock);
            hold = false;
        }
        cv.notify_all();
        ASSERT_TRUE(eventually([&] { return log.count("with error 150") >= static_cast<std::size_t>(i + 1); }))
            << i << "\n"
            << log.text();
    }
    EXPECT_EQ(static_cast<std::size_t>(tries), log.count("with error 150"));
    // Nothing of what the strangers asked was done.
    pd::ctrl_service_config_t now;
    ASSERT_TRUE(config_mng_t::instance().get_config(config_mng_t::service_config_id, now));
    EXPECT_NE(pd::ctrl_service_settings_t::enabled_k, now.settings().remote_access());
    EXPECT_FALSE(now.has_password_hmac() && !now.password_hmac().digest().empty());
    EXPECT_EQ(0u, busy.count("msg 182"));
    EXPECT_FALSE(posted(2, 1));
}

TEST_F(live_test, a_trusted_group_named_in_the_stored_record_lets_its_members_in_without_password)
{
    pd::ctrl_service_config_t stored;
    stored.mutable_settings()->CopyFrom(pd::builtin_service_settings());
    stored.set_trusted_group("nogroup");  // the primary group of "nobody"
    store_service_config(stored);

    start_service();
    ASSERT_EQ(26887u, listener_port(1));
    client_t member(ZV_TEST_CLIENT, published_cert_path(), {},
                    {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    member.connect("127.0.0.1", 26887, 2);
    ASSERT_TRUE(member.wait("msg 10"));
    EXPECT_EQ(pp::session_auth_invite_t::no_password_k, member.messages<pp::session_auth_invite_t>(10).at(0).state());
}

TEST_F(
    live_test,
    one_user_holding_connections_and_guessing_from_many_loopback_addresses_shuts_out_neither_root_nor_the_trusted_group)
{
    // Remote access on with a password, so a local stranger may try it; "nogroup"
    // (the primary group of "nobody", 65534) is trusted. The stranger is user 65533.
    pd::ctrl_service_config_t stored;
    stored.mutable_settings()->CopyFrom(pd::builtin_service_settings());
    stored.mutable_settings()->set_remote_access(pd::ctrl_service_settings_t::enabled_k);
    stored.set_trusted_group("nogroup");
    std::string digest, key;
    ASSERT_TRUE(libtools::ssl::hmac_generate("correct horse", digest, key));
    stored.mutable_password_hmac()->set_digest(digest);
    stored.mutable_password_hmac()->set_key(key);
    store_service_config(stored);
    start_service();
    ASSERT_EQ(26887u, listener_port(1));
    const std::string cert = published_cert_path();
    const std::vector<std::string> member = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const std::vector<std::string> stranger = {"setpriv", "--reuid=65533", "--regid=65533", "--clear-groups"};
    const auto second = std::chrono::milliseconds(1000);

    {
        // Ten idle connections from 127.0.0.1, where the desktop program comes from, in
        // first; then 90 more from other loopback addresses: the user's share is full.
        const std::size_t before = log.count("New session");
        holder_t first(65533, 26887, std::vector<std::string>(10, "127.0.0.1"));
        ASSERT_TRUE(first.ready());
        ASSERT_TRUE(eventually([&] { return log.count("New session") >= before + 10; }));
        holder_t more(65533, 26887, loopback_addrs(90, 2));
        ASSERT_TRUE(more.ready());
        EXPECT_TRUE(
            eventually([&] { return log.has("Connection refused: too many connections waiting for sign-in"); }));
        for (const auto& [who, wrapper] :
             {std::pair{"root", std::vector<std::string>{}}, std::pair{"member", member}}) {
            const auto took = local_sign_in_time(wrapper);
            EXPECT_GE(took.count(), 0) << who;
            EXPECT_LT(took, second) << who;
        }
    }

    // Fewer held connections, and guesses from a new loopback address each time: the
    // fifth failure blocks the stranger on all of 127/8.
    holder_t holder(65533, 26887, loopback_addrs(5, 3));
    ASSERT_TRUE(holder.ready());
    for (int i = 0; i < 5; ++i) {
        client_t guess(ZV_TEST_CLIENT, cert, {}, stranger);
        guess.connect("127.0.0.1", 26887, 2, "127.1.0." + std::to_string(i + 1));
        ASSERT_TRUE(guess.wait("msg 10")) << i;
        guess.send(11, test::answer(guess, "guess " + std::to_string(i), cert));
        EXPECT_TRUE(guess.wait("state 100 101")) << i;
    }
    EXPECT_TRUE(log.has("IP address blocked (invalid password connecting attempts exceeded): 127.0.0.0/8"));
    for (const char* from : {"127.1.0.6", "127.9.9.9", "127.0.0.1"}) {
        client_t late(ZV_TEST_CLIENT, cert, {}, stranger);
        late.connect("127.0.0.1", 26887, 2, from);
        EXPECT_TRUE(late.wait("state 100 151")) << from;
        EXPECT_EQ(0u, late.count("msg 10")) << from;
    }
    for (const auto& [who, wrapper] : {std::pair{"root", std::vector<std::string>{}}, std::pair{"member", member}}) {
        const auto took = local_sign_in_time(wrapper);
        EXPECT_GE(took.count(), 0) << who;
        EXPECT_LT(took, second) << who;
    }
}

TEST_F(live_test, garbage_settings_in_the_database_leave_the_built_in_settings)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((folder + service::db_file_name).c_str(), &db));
    const std::string version = "PRAGMA user_version = " + std::to_string(db::schema_version) + ";";
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, version.c_str(), nullptr, nullptr, nullptr));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "CREATE TABLE config_data (id INTEGER PRIMARY KEY, config BLOB );"
                                      "INSERT INTO config_data VALUES (1, x'0a05ff');"
                                      "INSERT INTO config_data VALUES (3, x'08');",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(db);
    start_service();
    EXPECT_EQ(26887u, listener_port(1));
    client_t c(ZV_TEST_CLIENT, published_cert_path());
    sign_in_local(c, 26887);
    EXPECT_TRUE(log.has("stored record 1 cannot be read")) << log.text();
    // The built-in settings keep remote access, and so the main listener, off.
    EXPECT_FALSE(c.messages<pp::service_state_update_t>(171).at(0).data().has_remote_listener());
}

}  // namespace
}  // namespace zorvane::service::manager
