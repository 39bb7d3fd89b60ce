// ZvWarden and ZvPresence of this build together: the service, in a network namespace
// of its own, finds an active user session through a logind stand-in on a private
// bus, starts the idle monitor in it as that session's user on an X server (Xvfb),
// and follows the user from idle to active while a local console watches.
#include <main_mng/db_handlers/schema.h>
#include <main_mng/network_mng/tests/client_proc.h>
#include <tests/support/warden_proc.h>

#include <libpkt/data/service_settings.h>
#include <libpkt/proto/network/network.pb.h>
#include <libplatform/logins/logins.h>
#include <libplatform/testing/fake_logind.h>
#include <libplatform/logins/tests/test_users.h>
#include <libplatform/testing/private_bus.h>

#include <sqlite3.h>

#include <gtest/gtest.h>

// After gtest and protobuf: Xlib's macros would break their templates.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <libplatform/testing/xvfb.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::idlemon::testing {
namespace {

namespace fs = std::filesystem;
namespace pd = libpkt::data;
namespace pp = libpkt::proto;
using libplatform::logins::testing::test_users_t;
using libplatform::testing::fake_logind_t;
using libplatform::testing::fake_session_t;
using service::manager::test::client_t;
using service::testing::make_data_folder;
using service::testing::published_local_port;
using service::testing::run_quiet;
using service::testing::warden_proc_t;

using zorvane::libplatform::testing::xvfb_path;
constexpr const char* session_id = "c7";
constexpr std::uint32_t idle_timeout_s = 2;
constexpr std::uint32_t local_port = 26887;
// Per step: the service checks the sessions' idleness once a second.
constexpr int step_ms = 8'000;

bool have_program(const char* path) { return ::access(path, X_OK) == 0; }

// A link where the file system allows one (the programs are large), else a copy; never
// a symbolic link, which the service would follow back to the build folder.
void place_program(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec)
        fs::copy_file(from, to);
}

std::string read_text(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Polls `done` until it holds or `timeout_ms` has passed.
template <typename P>
bool poll_until(P done, int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

class warden_e2e_test : public libplatform::testing::private_bus_test_t {
protected:
    void SetUp() override
    {
        private_bus_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run the service, add a test user and make a network namespace";
        if (!have_program(xvfb_path))
            GTEST_SKIP() << "no " << xvfb_path << " on this system (package xvfb) to run an X server";
        if (!fs::exists("/proc/sys/net/netfilter/nf_conntrack_acct") ||
            (!have_program("/usr/sbin/ip") && !have_program("/sbin/ip") && !have_program("/usr/bin/ip")))
            GTEST_SKIP() << "needs the ip program and conntrack to run the service in a network namespace";
        users_ = std::make_unique<test_users_t>("zvp", 1);
        if (!users_->available)
            GTEST_SKIP() << "no test user: " << users_->reason << " (useradd is in the passwd package)";
        user_ = users_->users.at(0);

        std::string tmpl = (fs::temp_directory_path() / "zv_presence_e2e_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        // The monitor runs as the test user and reads the certificate below the root.
        ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
        const std::string lib = root_ + "/var/lib/Zorvane/";
        data_ = make_data_folder(root_, ZV_STORAGE_DB);
        store_settings();

        // The monitor's own log, in a folder its user may write.
        idle_log_ = root_ + "/idlemon-log";
        fs::create_directories(idle_log_);
        ASSERT_EQ(::chown(idle_log_.c_str(), user_.uid, user_.gid), 0);
        fs::create_directories(lib + "idlemon");
        std::ofstream(lib + "idlemon/log.conf")
            << "log_path=" << idle_log_ << "/\nlog_level_file=7\nlog_level_screen=0\nlog_enable_chache=0\n";

        // The service looks for the monitor beside its own program.
        bin_ = root_ + "/bin/";
        fs::create_directories(bin_);
        place_program(ZV_WARDEN_EXE, bin_ + "ZvWarden");
        place_program(ZV_PRESENCE_EXE, bin_ + "ZvPresence");
        // The service runs its firewall's batches in the helper beside it.
        place_program(ZV_NFT_EXE, bin_ + "ZvNft");

        display_ = xvfb_.start(true);
        ASSERT_FALSE(display_.empty()) << "Xvfb gave no display";

        logind_ = std::make_unique<fake_logind_t>(address_);
        ASSERT_TRUE(logind_->ready());
        fake_session_t s;
        s.id = session_id;
        s.uid = user_.uid;
        s.user = user_.name;
        s.seat = "seat0";
        s.display = display_;
        logind_->set_sessions({s});
        const std::string runtime = root_ + "/run-user";
        fs::create_directories(runtime);
        logind_->set_runtime_path(user_.uid, runtime);

        ns_ = "zvpe" + std::to_string(::getpid());
        ASSERT_EQ(run_quiet({"ip", "netns", "add", ns_}), 0);
        ASSERT_EQ(run_quiet({"ip", "-n", ns_, "link", "set", "lo", "up"}), 0);
    }

    void TearDown() override
    {
        stop_input();
        console_.reset();
        if (service_)
            service_->stop();
        service_.reset();
        // A monitor outlives its service only until its connection drops; none may
        // stay behind for the user's removal.
        end_monitors();
        logind_.reset();
        xvfb_.stop();
        if (!ns_.empty())
            run_quiet({"ip", "netns", "delete", ns_});
        users_.reset();
        std::error_code ec;
        if (!root_.empty())
            fs::remove_all(root_, ec);
        private_bus_test_t::TearDown();
    }

    // Settings record 1 as a client would have stored it: idle reports on with a short
    // time-out. The test user stays outside the trusted group, as a desktop user is:
    // its monitor gets in on its cookie alone.
    void store_settings()
    {
        pd::ctrl_service_config_t stored;
        stored.mutable_settings()->CopyFrom(pd::builtin_service_settings());
        stored.mutable_settings()->set_idle_state(pd::ctrl_service_settings_t::enabled_k);
        stored.mutable_settings()->set_idle_timeout(idle_timeout_s);
        const std::string blob = stored.SerializeAsString();
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open((data_ + "zorvane.db").c_str(), &db));
        const std::string version =
            "PRAGMA user_version = " + std::to_string(service::manager::db::schema_version) + ";";
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, version.c_str(), nullptr, nullptr, nullptr));
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE config_data (id INTEGER PRIMARY KEY, config BLOB );",
                                          nullptr, nullptr, nullptr));
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "INSERT INTO config_data VALUES (1, ?);", -1, &st, nullptr));
        sqlite3_bind_blob(st, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(SQLITE_DONE, sqlite3_step(st));
        sqlite3_finalize(st);
        sqlite3_close(db);
    }

    void start_service()
    {
        service_ = std::make_unique<warden_proc_t>(
            std::vector<std::string>{"ip", "netns", "exec", ns_, bin_ + "ZvWarden"},
            std::vector<std::string>{"ZORVANE_ROOT=" + root_, "DBUS_SYSTEM_BUS_ADDRESS=" + address_});
        ASSERT_TRUE(poll_until([&] { return published_port() != 0; }, 10'000)) << service_->output();
        ASSERT_EQ(published_port(), local_port);
    }

    unsigned published_port() { return published_local_port(root_); }

    std::string cert_path() const { return root_ + "/var/lib/Zorvane/service.crt"; }

    // A local console in the service's namespace, signed in (root: no password).
    void sign_in_console()
    {
        console_ = std::make_unique<client_t>(ZV_TEST_CLIENT, cert_path(), ns_);
        console_->connect("127.0.0.1", local_port);
        ASSERT_TRUE(console_->wait("msg 10")) << service_->output();
        pp::session_auth_invite_reply_t r;
        r.set_password("");
        console_->send(11, r);
        ASSERT_TRUE(console_->wait("msg 171"));
    }

    // The monitors started from this test's copy of the program.
    std::vector<pid_t> monitors()
    {
        std::vector<pid_t> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code link_ec;
            const fs::path exe = fs::read_symlink(e.path() / "exe", link_ec);
            if (!link_ec && exe == fs::path(bin_ + "ZvPresence"))
                out.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return out;
    }

    void end_monitors()
    {
        if (bin_.empty())
            return;
        for (const pid_t pid : monitors())
            ::kill(pid, SIGTERM);
        if (!poll_until([&] { return monitors().empty(); }, 3'000))
            for (const pid_t pid : monitors())
                ::kill(pid, SIGKILL);
        poll_until([&] { return monitors().empty(); }, 2'000);
    }

    // The cookie the service gave a monitor, from its environment.
    static bool cookie_of(pid_t pid, std::uint64_t& cookie)
    {
        const std::string env = read_text("/proc/" + std::to_string(pid) + "/environ");
        const std::string key = std::string(libplatform::logins::cookie_env_name) + "=";
        std::size_t at = 0;
        while (at < env.size()) {
            const std::size_t end = env.find('\0', at);
            const std::string entry = env.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (entry.rfind(key, 0) == 0) {
                cookie = static_cast<std::uint64_t>(std::stoll(entry.substr(key.size())));
                return true;
            }
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        return false;
    }

    static std::uint32_t owner_of(pid_t pid)
    {
        struct stat st {};
        return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 ? st.st_uid : 0;
    }

    std::string idle_log()
    {
        std::string all;
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(idle_log_, ec))
            all += read_text(f.path());
        return all;
    }

    // The stored idle periods, asked for as a console does.
    std::vector<pd::traffic_modifier_t> stored_idle_periods()
    {
        pp::traffic_modifiers_request_t q;
        q.set_request_id(++request_id_);
        const auto now = static_cast<std::uint32_t>(::time(nullptr));
        q.set_start(now - 600);
        q.set_stop(now + 600);
        q.set_types(1u << 0 | 1u << 1);
        const std::size_t before = console_->count("msg 161 ");
        console_->send(160, q);
        std::vector<pd::traffic_modifier_t> out;
        if (!console_->wait("msg 161 ", before + 1))
            return out;
        const auto replies = console_->messages<pp::traffic_modifiers_reply_t>(161);
        for (const auto& m : replies.back().modifiers())
            if (m.type() == pd::traffic_modifier_t::idle_k)
                out.push_back(m);
        return out;
    }

    std::size_t away_reports()
    {
        std::size_t n = 0;
        for (const auto& u : console_->messages<pp::alerts_data_update_t>(142))
            for (const auto& a : u.actions())
                n += a.action() == pd::alert_data_action_t::action_new_alert_k &&
                     a.alert().hid() == pd::alert_handler_t::hid_away_report_k;
        return n;
    }

    void start_input() { input_.start(display_); }
    void stop_input() { input_.stop(); }

    std::unique_ptr<test_users_t> users_;
    test_users_t::user_t user_;
    std::string root_, data_, bin_, idle_log_, display_, ns_;
    zorvane::libplatform::testing::xvfb_t xvfb_;
    std::unique_ptr<fake_logind_t> logind_;
    std::unique_ptr<warden_proc_t> service_;
    std::unique_ptr<client_t> console_;
    std::uint32_t request_id_ = 0;
    zorvane::libplatform::testing::pointer_motion_t input_;
};

TEST_F(warden_e2e_test, the_service_follows_its_user_from_idle_to_active_and_reports_the_absence_once)
{
    start_service();

    // The monitor of the session, started as its user.
    const std::string started = "Process started: session_id = '" + std::string(session_id) + "', user = '" +
                                user_.name + "', path = '" + bin_ + "ZvPresence'";
    ASSERT_TRUE(service_->wait_for(started, step_ms)) << service_->output();
    std::vector<pid_t> pids;
    ASSERT_TRUE(poll_until([&] { return !(pids = monitors()).empty(); }, step_ms));
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(owner_of(pids[0]), user_.uid);
    std::uint64_t cookie = 0;
    ASSERT_TRUE(cookie_of(pids[0], cookie));

    // Its sign-in: an incoming local session that stays, and the monitor's own record of it.
    ASSERT_TRUE(service_->wait_for("dist='local', state='established'", step_ms)) << service_->output();
    ASSERT_TRUE(poll_until([&] { return idle_log().find("type='outgoing'") != std::string::npos; }, step_ms))
        << idle_log();

    sign_in_console();
    // The away report is off until a user switches it on.
    pp::alert_handlers_modify_request_t on;
    on.set_request_id(++request_id_);
    auto* action = on.add_actions();
    action->set_action(pd::alert_handler_action_t::action_update_handler_k);
    action->mutable_handler()->set_id(pd::alert_handler_t::hid_away_report_k);
    action->mutable_handler()->set_state(pd::alert_handler_t::state_on_k);
    console_->send(153, on);
    ASSERT_TRUE(console_->wait("msg 154 ", 1, step_ms));
    const auto applied = console_->messages<pp::alert_handlers_modify_reply_t>(154).at(0);
    EXPECT_EQ(applied.applied_size(), 1) << "rejected: " << applied.rejected_size();

    // No input since the X server started: idle after the time-out.
    ASSERT_TRUE(service_->wait_for("Idle mode started", step_ms)) << service_->output() << idle_log();
    std::vector<pd::traffic_modifier_t> periods;
    ASSERT_TRUE(poll_until([&] { return !(periods = stored_idle_periods()).empty(); }, step_ms));
    EXPECT_TRUE(periods.back().has_start());
    EXPECT_EQ(periods.back().stop(), 0u) << "the period is still open";
    EXPECT_EQ(away_reports(), 0u);

    // Input: active again, the period closed and the absence reported once.
    start_input();
    ASSERT_TRUE(service_->wait_for("Idle mode finished", step_ms)) << service_->output() << idle_log();
    ASSERT_TRUE(poll_until([&] { return away_reports() > 0; }, step_ms)) << service_->output();
    ASSERT_TRUE(poll_until(
        [&] {
            periods = stored_idle_periods();
            return !periods.empty() && periods.back().stop() != 0;
        },
        step_ms));
    EXPECT_GE(periods.back().stop(), periods.back().start());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(away_reports(), 1u);
    EXPECT_EQ(service_->count("Idle mode started"), 1);
    EXPECT_EQ(service_->count("Idle mode finished"), 1);
    stop_input();

    // The cookie has signed in once: another client with it is refused.
    client_t again(ZV_TEST_CLIENT, cert_path(), ns_);
    again.connect("127.0.0.1", local_port, 3);
    ASSERT_TRUE(again.wait("state 4", 1, step_ms));
    pp::auth_by_cookie_request_t reuse;
    reuse.set_cookie(cookie);
    again.send(4, reuse);
    EXPECT_TRUE(again.wait("state 100 102", 1, step_ms));
    EXPECT_EQ(again.count("msg 5 "), 0u);
    // Neither the monitor nor the cookie's refusal is a closed remote session.
    EXPECT_EQ(service_->count("Closing incoming remote session"), 0) << service_->output();

    // The first monitor keeps its session.
    EXPECT_EQ(monitors().size(), 1u);
}

}  // namespace
}  // namespace zorvane::idlemon::testing
