// The proxy settings monitor: change masks for the machine and for users, first sight of
// a user, the cache across a restart, failures that skip one user only, a read that hangs;
// and on the real backend with temporary files: environment files, GNOME's and KDE's
// settings, a planted link and bad files.
#include <main_mng/alerts_mng/handlers/proxy_mntr.h>
#include <main_mng/alerts_mng/tests/support/recording_core.h>

#include <libcore/testing/log_capture.h>
#include <libcore/time/clock.h>
#include <libplatform/logins/fake/fake_logins.h>
#include <libplatform/proxy/fake/fake_proxy.h>
#include <libplatform/testing/dconf_compile.h>
#include <libpkt/proto/alerts/alerts.pb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvane::service::manager::alerts::testing {
namespace {

using handlers::proxy_mntr_t;
namespace px = libplatform::proxy;

// Puts a zero byte after each character, so "ab" becomes 61 00 62 00. That is how user names are
// compared in the alerts below. It holds for ASCII text only.
std::string le(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// Two timer passes a check: the first asks the reader, the second (once the reads have
// finished) takes what they found.
struct monitor_t {
    monitor_t() : core(std::make_shared<recording_core_t>()), source(std::make_shared<px::fake::fake_proxy_source_t>())
    {
        start();
    }
    // Doubles as the restart: the old monitor and reader are replaced, while core and source stay,
    // so the stored cache and the scripted settings are what the new monitor finds. The read count
    // goes back to 0 because a new reader counts its own finished reads.
    void start()
    {
        h.reset();
        reader = std::make_shared<px::proxy_reader_t>(source);
        h = std::make_unique<proxy_mntr_t>(core, reader);
        h->startup();
        now = 0;
        reads = 0;
    }
    // Each call must start exactly one read, since the wait is for the total count of finished
    // reads: the third call waits for 3. Alerts of the call before are dropped first, so the
    // result holds only what this check raised.
    std::vector<libpkt::alerts::proxy_mntr_t> check()
    {
        core->clear_alerts();
        h->on_timer(now);
        EXPECT_TRUE(reader->wait_finished(++reads, 5000));
        h->on_timer(now + 1);
        // Moves well past both passes, so that the first pass of the next call is due to ask the
        // reader again.
        now += 2000;
        return core->payloads<libpkt::alerts::proxy_mntr_t>(9);
    }
    // Sets one user's values, matched by uid: a known uid is overwritten, name included, and a new
    // one is appended. The lock is needed because the reader goes through the same list on its own
    // thread.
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
    std::shared_ptr<px::proxy_reader_t> reader;
    // Declared after core, source and reader, so it is destroyed before them.
    std::unique_ptr<proxy_mntr_t> h;
    std::uint64_t now = 0;
    std::uint64_t reads = 0;
};

// Mask bits as the steps show them: 1 is the machine's proxy, 2 its bypass list, 4 a user's proxy,
// 8 a user's bypass list. One alert carries the sum, so a user changing both gives 4 + 8 = 12.
TEST(proxy_monitor, machine_and_user_change_masks)
{
    monitor_t m;
    EXPECT_TRUE(m.check().empty()) << "nothing set, nothing seen before";

    struct step_t {
        const char* name;
        px::proxy_values_t machine;
        std::uint32_t mask;
    };
    // Each row is compared with the one before it, so the order matters. From {"http=p:1",
    // "localhost"} to {"http=q:1", ".lan"} both values differ, hence 3; the next row changes only
    // q to Q, hence 1.
    const step_t machine_steps[] = {
        {"proxy set", {"http=p:1", ""}, 1},     {"bypass set", {"http=p:1", "localhost"}, 2},
        {"both", {"http=q:1", ".lan"}, 3},      {"letter case counts", {"http=Q:1", ".lan"}, 1},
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
        // A missing user name is what tells a machine-wide alert from a user's.
        EXPECT_FALSE(got[0].has_user_name());
    }

    m.user(1000, "alice", "http=u:1");
    EXPECT_TRUE(m.check().empty()) << "a user's first values";
    // Continues from "http=u:1" with no bypass list, the values the silent first check has just
    // taken for alice. Here too each row builds on the one before.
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

// One core serves all three monitors in this test, so whatever a new monitor knows of earlier
// values comes from caches[9].
TEST(proxy_monitor, cache_across_a_restart_and_failures)
{
    monitor_t m;
    m.source->machine = {"http=p:1", ""};
    m.user(1000, "alice", "http=u:1");
    m.check();
    EXPECT_EQ(m.core->cache_stores, 1) << "the first values are stored in the pass that takes them";
    m.h->shutdown();
    ASSERT_FALSE(m.core->caches[9].empty());

    // While stopped: the machine proxy removed, alice's changed.
    m.source->machine = {};
    m.user(1000, "alice", "http=u:2");
    m.start();
    // The new monitor compares with the cached values, not with nothing: the machine went from
    // "http=p:1" to empty (1) and alice from u:1 to u:2 (4). The machine's alert comes first.
    auto got = m.check();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].changes(), 1u);
    EXPECT_EQ(got[1].changes(), 4u);

    // A failing read changes nothing; one user's failure leaves the others read.
    m.source->machine_fails = true;
    m.source->machine = {"http=evil:1", ""};
    EXPECT_TRUE(m.check().empty());
    m.source->machine_fails = false;
    // The value set during the failure shows up only now. The failed read neither took it nor
    // replaced the last good value, so it still differs from the stored empty one.
    EXPECT_EQ(m.check().size(), 1u);
    {
        std::lock_guard<std::mutex> g(m.source->lock);
        // An entry here stands for a user whose settings could not be read. Alice's change in the
        // same read must still give her alert.
        m.source->user_errors = {{1002, "bob", "environment.d/x.conf: not owned by the user"}};
    }
    m.user(1000, "alice", "http=u:3");
    got = m.check();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].changes(), 4u);

    // A garbage cache is ignored: a first start.
    m.core->caches[9] = {0x0a, 0xff};
    m.start();
    // The last monitor saw "http=evil:1", so with the old values still known this removal would
    // give an alert with mask 1. No alert shows that they are gone, and alice's values count as
    // first values again.
    m.source->machine = {};
    EXPECT_TRUE(m.check().empty());
}

// The monitor on the real backend: a machine environment file and folder and one user's
// home in a temporary tree, the user's session from a scripted session list.
struct real_monitor_t {
    // Owner of the files in the test home and uid of the scripted session. The two must agree, as
    // a user's files are expected to belong to that user.
    static constexpr std::uint32_t uid = 61011;

    real_monitor_t() : core(std::make_shared<recording_core_t>())
    {
        char tmpl[] = "/tmp/zvpxmonXXXXXX";
        root = ::mkdtemp(tmpl);
        home = root + "/home";
        // Creates the home folder as well, with the right owner, before anything can read it.
        dir(".config");
        auto sessions = std::make_shared<libplatform::logins::fake::fake_session_source_t>();
        libplatform::logins::login_session_t s;
        s.id = "3";
        s.uid = uid;
        s.user_name = "carol";
        s.session_class = "user";
        s.state = libplatform::logins::session_state_e::active;
        sessions->set_sessions({s});
        px::linux_options_t opt;
        opt.environment_file = root + "/environment";
        opt.environment_dir = root + "/environment.d";
        opt.sessions = sessions;
        // Gives the temporary home for whatever uid is asked, so no account needs to exist on the
        // machine. The path is captured by copy and does not depend on this object's lifetime.
        opt.home_of = [home = home](std::uint32_t, std::string& out) {
            out = home;
            return true;
        };
        reader = std::make_shared<px::proxy_reader_t>(px::make_system_proxy_source(opt));
        h = std::make_unique<proxy_mntr_t>(core, reader);
        h->startup();
    }
    // Monitor and reader go before the tree does, because both hold the reader and its source
    // works on these files. The error code form of remove_all keeps a failed clean-up from
    // throwing out of the destructor.
    ~real_monitor_t()
    {
        h.reset();
        reader.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // home/rel and the folders above it, the user's.
    void dir(const std::string& rel)
    {
        // The result of mkdir is ignored because the folder often exists already. The chown is
        // checked instead, and it fails if the folder could not be made.
        auto make = [](const std::string& p) {
            ::mkdir(p.c_str(), 0700);
            EXPECT_EQ(::chown(p.c_str(), uid, uid), 0);
        };
        make(home);
        // Makes one level a round, from the top. For ".config/environment.d" the first slash is at
        // 7, so home/.config is made and the search goes on from 8; no slash is left, so the full
        // path is made and the loop ends. An empty rel makes only the home.
        for (std::size_t pos = 0; !rel.empty();) {
            const auto slash = rel.find('/', pos);
            make(home + "/" + rel.substr(0, slash));
            if (slash == std::string::npos)
                break;
            pos = slash + 1;
        }
    }
    // Writes beside the target and renames over it, so a reader meets either the old file or the
    // complete new one with its final owner. The temporary stream is closed at the end of its
    // statement, so the bytes are written out before the chown and the rename.
    static void write(const std::string& path, const std::string& bytes, std::uint32_t owner)
    {
        const std::string tmp = path + ".new";
        std::ofstream(tmp, std::ios::binary | std::ios::trunc) << bytes;
        ASSERT_EQ(::chown(tmp.c_str(), owner, owner), 0);
        ASSERT_EQ(::rename(tmp.c_str(), path.c_str()), 0);
    }
    void user_file(const std::string& rel, const std::string& bytes)
    {
        const auto slash = rel.rfind('/');
        if (slash != std::string::npos)
            dir(rel.substr(0, slash));
        write(home + "/" + rel, bytes, uid);
    }
    // The same two passes as monitor_t::check, with real file reads between them; here too one
    // call must mean one finished read.
    std::vector<libpkt::alerts::proxy_mntr_t> check()
    {
        core->clear_alerts();
        h->on_timer(now);
        EXPECT_TRUE(reader->wait_finished(++reads, 5000));
        h->on_timer(now + 1);
        now += 2000;
        return core->payloads<libpkt::alerts::proxy_mntr_t>(9);
    }
    std::string root;
    std::string home;
    std::shared_ptr<recording_core_t> core;
    std::shared_ptr<px::proxy_reader_t> reader;
    std::unique_ptr<proxy_mntr_t> h;
    std::uint64_t now = 0;
    std::uint64_t reads = 0;
};

// Only root may chown a file to another uid, so the tests on real files skip themselves without
// it.
bool can_give_files_away() { return ::geteuid() == 0; }

using zorvane::libplatform::testing::compile_dconf;

TEST(proxy_monitor, real_environment_files)
{
    if (!can_give_files_away())
        GTEST_SKIP() << "needs root to give the test user's files to another uid";
    real_monitor_t m;
    m.user_file(".config/environment.d/50-proxy.conf", "http_proxy=http://u:1\n");
    EXPECT_TRUE(m.check().empty()) << "no machine proxy, the user's first values";

    real_monitor_t::write(m.root + "/environment", "http_proxy=http://admin:pw@machine:3128\n", 0);
    m.user_file(".config/environment.d/50-proxy.conf", "http_proxy=http://u:2\n");
    auto got = m.check();
    // Machine first, then the user, although one read of the files found both changes.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].changes(), 1u);
    EXPECT_EQ(got[1].changes(), 4u);
    EXPECT_EQ(got[1].user_name(), le("carol"));
    // The password never reaches the stored values.
    m.h->shutdown();
    const auto& cache = m.core->caches[9];
    EXPECT_EQ(std::string(cache.begin(), cache.end()).find(le("pw")), std::string::npos);

    // The system environment folder is machine-wide too; the environment file comes last.
    std::filesystem::create_directory(m.root + "/environment.d");
    // Both values are new in this folder, but http_proxy is overridden by the environment file,
    // which is applied later. The effective proxy stays as it was and only the bypass list
    // changes, so the mask is 2 and not 3.
    real_monitor_t::write(m.root + "/environment.d/10-proxy.conf", "no_proxy=.corp\nhttp_proxy=http://early:1\n", 0);
    got = m.check();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].changes(), 2u);
}

// What a desktop user sets in GNOME or KDE: each change is one alert for that user.
TEST(proxy_monitor, gnome_and_kde_settings_alert_once_each)
{
    if (!can_give_files_away())
        GTEST_SKIP() << "needs root to give the test user's files to another uid";
    if (::access("/usr/bin/dconf", X_OK) != 0)
        GTEST_SKIP() << "no dconf compiler (dconf-cli) to build the test database";
    real_monitor_t m;
    // A database without any proxy keys and a KDE file with the proxy off: carol starts with both
    // sources present and no proxy from either.
    m.user_file(".config/dconf/user", compile_dconf("[org/gnome/desktop/interface]\nclock-format='24h'\n"));
    m.user_file(".config/kioslaverc", "[Proxy Settings]\nProxyType=0\n");
    EXPECT_TRUE(m.check().empty()) << "the user's first values";

    // The whole database is compiled again, as the file is replaced and not edited. The unrelated
    // clock key is kept so that the proxy groups are the only difference.
    m.user_file(".config/dconf/user", compile_dconf("[org/gnome/desktop/interface]\nclock-format='24h'\n"
                                                    "[system/proxy]\nmode='manual'\n"
                                                    "[system/proxy/http]\nhost='evil.example'\nport=3128\n"));
    auto got = m.check();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].changes(), 12u) << "GNOME's manual mode brings its default bypass list";
    EXPECT_EQ(got[0].user_name(), le("carol"));
    EXPECT_TRUE(m.check().empty()) << "unchanged";

    // GNOME's settings stay in place, so this shows that KDE's proxy is seen next to them. No
    // bypass list is given, hence 4 alone.
    m.user_file(".config/kioslaverc", "[Proxy Settings]\nProxyType=1\nhttpProxy=http://k.example 8080\n");
    got = m.check();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].changes(), 4u);
    EXPECT_TRUE(m.check().empty()) << "unchanged";
}

// A link planted in the user's folder: one "cannot read" line while it stays, no alert,
// and the settings read again once it is gone.
TEST(proxy_monitor, a_planted_link_is_reported_once)
{
    if (!can_give_files_away())
        GTEST_SKIP() << "needs root to give the test user's files to another uid";
    // Created before the monitor, so lines logged from its start on are captured.
    libcore::testing::log_capture_t log;
    real_monitor_t m;
    m.user_file(".config/kioslaverc", "[Proxy Settings]\nProxyType=1\nhttpProxy=http://k.example 8080\n");
    EXPECT_TRUE(m.check().empty());

    // The target is a valid file that turns the proxy off. If the link were followed, carol's
    // proxy would change and an alert would follow, so the empty checks below prove that it was
    // not read.
    real_monitor_t::write(m.root + "/secret", "[Proxy Settings]\nProxyType=0\n", 0);
    const std::string rc = m.home + "/.config/kioslaverc";
    ASSERT_EQ(::unlink(rc.c_str()), 0);
    ASSERT_EQ(::symlink((m.root + "/secret").c_str(), rc.c_str()), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(m.check().empty());
    EXPECT_EQ(log.count("cannot read the proxy settings of user carol"), 1u) << log.text();
    EXPECT_TRUE(log.has("kioslaverc: a symbolic link")) << log.text();

    ASSERT_EQ(::unlink(rc.c_str()), 0);
    // The same bytes as at the start. No alert means that the values from before the link were
    // kept through the failed reads and not reset to empty.
    m.user_file(".config/kioslaverc", "[Proxy Settings]\nProxyType=1\nhttpProxy=http://k.example 8080\n");
    EXPECT_TRUE(m.check().empty()) << "the same settings as before the link";
    EXPECT_EQ(log.count("cannot read the proxy settings of user carol"), 1u);
}

// A dconf file that is no database and a kioslaverc of garbage: logged once each, no
// alert, and the good files back give no alert either.
TEST(proxy_monitor, bad_files_are_logged_once_and_raise_nothing)
{
    if (!can_give_files_away())
        GTEST_SKIP() << "needs root to give the test user's files to another uid";
    if (::access("/usr/bin/dconf", X_OK) != 0)
        GTEST_SKIP() << "no dconf compiler (dconf-cli) to build the test database";
    libcore::testing::log_capture_t log;
    real_monitor_t m;
    const std::string db = compile_dconf("[system/proxy]\nmode='manual'\n[system/proxy/http]\nhost='g'\nport=1\n");
    const std::string rc = "[Proxy Settings]\nProxyType=1\nhttpProxy=http://k 1\n";
    m.user_file(".config/dconf/user", db);
    m.user_file(".config/kioslaverc", rc);
    EXPECT_TRUE(m.check().empty());

    struct case_t {
        const char* name;
        const char* file;
        std::string bytes;
        const char* logged;
    };
    // The start of the file is intact, so it still passes as a database and the failure comes
    // later, at an entry. The expected log text differs from the case before for that reason.
    std::string truncated = db.substr(0, db.size() - 40);
    // The log is shared by all cases and each text must occur once in all of it, so the texts must
    // differ. The binary case gives its length, 4, because the zero byte would otherwise end the
    // string. In the last case ProxyType=0 is a good line, yet no alert may come of it: one bad
    // line rejects the file.
    const case_t cases[] = {
        {"dconf text", ".config/dconf/user", "[system/proxy]\nmode='none'\n", "dconf/user: not a database"},
        {"dconf cut short", ".config/dconf/user", truncated, "dconf/user: entry "},
        {"kioslaverc binary", ".config/kioslaverc", std::string("\x01\x02\0\xff", 4), "kioslaverc: not a text file"},
        {"kioslaverc lines", ".config/kioslaverc", "[Proxy Settings]\nProxyType=0\n%%garbage%%\n",
         "kioslaverc: line 3 is not a group or an entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m.user_file(c.file, c.bytes);
        // The second round shows that the same failure is not logged again.
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(m.check().empty());
        EXPECT_EQ(log.count(c.logged), 1u) << log.text();
        // Both files are put back whichever was damaged, and a check takes them, so each case
        // starts after a good read.
        m.user_file(".config/dconf/user", db);
        m.user_file(".config/kioslaverc", rc);
        EXPECT_TRUE(m.check().empty());
    }
}

// A user read that does not return (a home on a network file system that stopped
// answering) holds neither the timer pass nor the machine-wide check.
TEST(proxy_monitor, a_hung_user_read_holds_neither_the_pass_nor_the_machine_check)
{
    monitor_t m;
    m.user(1000, "alice", "http=u:1");
    EXPECT_TRUE(m.check().empty());
    m.source->hold();
    m.source->machine = {"http=p:1", ""};
    m.user(1000, "alice", "http=u:2");
    m.core->clear_alerts();
    // Starts the read that will hang. The count stays at 1 from the check above until the user
    // part is released.
    m.h->on_timer(m.now);
    // Only the machine read can finish; the pass after it takes that one.
    for (int i = 0; i < 500 && m.core->payloads<libpkt::alerts::proxy_mntr_t>(9).empty(); ++i) {
        m.reader->wait_finished(2, 10);
        const auto start = std::chrono::steady_clock::now();
        m.h->on_timer(m.now + 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    }
    auto got = m.core->payloads<libpkt::alerts::proxy_mntr_t>(9);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].changes(), 1u);
    m.source->release();
    ASSERT_TRUE(m.reader->wait_finished(2, 5000));
    // Drops the machine's alert, so that what follows can only come from the user read just
    // released: alice's change from u:1 to u:2, mask 4.
    m.core->clear_alerts();
    m.h->on_timer(m.now + 2);
    got = m.core->payloads<libpkt::alerts::proxy_mntr_t>(9);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].changes(), 4u);
}

// A user read that runs 30 seconds is logged once, and its end once.
TEST(proxy_monitor, a_user_read_that_runs_long_is_logged_once)
{
    // Must exist before the monitor, so that the run time of the read is measured on this clock
    // from its start.
    libcore::clock::manual_clock_t manual;
    libcore::testing::log_capture_t log;
    monitor_t m;
    m.source->hold();
    m.h->on_timer(0);
    std::uint64_t running_ms = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The clock may be stepped only once the read is under way, or the 30 seconds would not count
    // from its start. The deadline uses the real clock, since the manual one stands still.
    while (!m.reader->users_running(running_ms) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(m.reader->users_running(running_ms));
    // One millisecond short of the limit; the step of 1 below makes it 30000. The times given to
    // on_timer play no part in this: they have reached only 2000 when the line is logged.
    manual.step(29999);
    m.h->on_timer(1000);
    EXPECT_EQ(log.count("has not finished"), 0u);
    manual.step(1);
    m.h->on_timer(2000);
    m.h->on_timer(3000);
    EXPECT_EQ(log.count("the read of the users' proxy settings has not finished after 30 s"), 1u) << log.text();
    m.source->release();
    ASSERT_TRUE(m.reader->wait_finished(1, 5000));
    // Two passes after the end, of which only the first may log it.
    m.h->on_timer(4000);
    m.h->on_timer(5000);
    EXPECT_EQ(log.count("the read of the users' proxy settings has finished"), 1u) << log.text();
}

}  // namespace
}  // namespace zorvane::service::manager::alerts::testing
