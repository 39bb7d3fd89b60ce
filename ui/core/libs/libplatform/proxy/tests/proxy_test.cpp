// Proxy settings from environment files: the line format, the composed values, credentials
// removed, and the user files read safely (links and foreign owners refused) on real files.
#include <libplatform/logins/fake/fake_logins.h>
#include <libplatform/proxy/proxy.h>
#include <libplatform/testing/dconf_compile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvane::libplatform::proxy {
namespace {

TEST(proxy_env, lines_values_and_credentials)
{
    struct case_t {
        const char* name;
        const char* text;
        const char* proxy;
        const char* bypass;
    };
    const case_t cases[] = {
        {"nothing set", "PATH=/usr/bin\n# http_proxy=x\n", "", ""},
        {"same address for both", "http_proxy=http://p:3128\nhttps_proxy=http://p:3128\n", "http://p:3128", ""},
        {"two addresses", "http_proxy=http://a:1\nHTTPS_PROXY=\"http://b:2\"\n", "http=http://a:1;https=http://b:2",
         ""},
        {"only https", "export https_proxy='http://b:2'\nno_proxy=localhost,.lan\n", "https=http://b:2",
         "localhost,.lan"},
        {"lower case wins over upper case", "HTTP_PROXY=http://up:1\nhttp_proxy=http://low:1\n", "http=http://low:1",
         ""},
        {"later line wins", "http_proxy=http://a:1\nhttp_proxy=http://c:3\n", "http=http://c:3", ""},
        {"credentials removed", "http_proxy=http://bob:s3cret@p:3128/\nhttps_proxy=alice:pw@q:8080\n",
         "http=http://p:3128/;https=q:8080", ""},
        {"an @ in the path is not a credential", "http_proxy=http://p:1/a@b\n", "http=http://p:1/a@b", ""},
        {"garbage lines skipped", "=x\nnonsense\n\r\n  http_proxy = http://p:1  \n", "http=http://p:1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = detail::values_from_env(detail::parse_env_lines(c.text));
        EXPECT_EQ(v.proxy, c.proxy);
        EXPECT_EQ(v.bypass, c.bypass);
    }
}

// A temporary tree with the homes of two users, a machine environment file and a secret file. The
// destructor removes it by name, so it fits only the test that uses these names.
struct temp_home_t {
    temp_home_t()
    {
        char tmpl[] = "/tmp/zvproxyXXXXXX";
        root = ::mkdtemp(tmpl);
    }
    ~temp_home_t()
    {
        std::string cmd;  // small tree: remove by walking the known names
        // A test that writes a file under another name has to add it here, because rmdir removes
        // only empty folders and the tree would stay behind.
        for (const char* p : {"/u1/.config/environment.d/10-proxy.conf", "/u1/.config/environment.d/20-more.conf",
                              "/u1/.config/environment.d/link.conf", "/u2/.config/environment.d/10-proxy.conf",
                              "/etc-environment", "/secret"})
            ::unlink((root + p).c_str());
        // Inner folders come before the ones that hold them, for the same reason.
        for (const char* p :
             {"/u1/.config/environment.d", "/u1/.config", "/u1", "/u2/.config/environment.d", "/u2/.config", "/u2"})
            ::rmdir((root + p).c_str());
        ::rmdir(root.c_str());
    }
    // Makes the user's folders from the top down and gives each to `uid`, since user_files_t::open
    // refuses any step below the home that belongs to someone else. Returns the environment.d path
    // for use with write.
    std::string user_dir(const std::string& user, std::uint32_t uid)
    {
        std::string d = root + "/" + user;
        for (const std::string& p : {d, d + "/.config", d + "/.config/environment.d"}) {
            ::mkdir(p.c_str(), 0700);
            EXPECT_EQ(::chown(p.c_str(), uid, uid), 0);
        }
        return d + "/.config/environment.d";
    }
    static void write(const std::string& path, const std::string& text, std::uint32_t uid)
    {
        // The stream is a temporary, so the file is flushed and closed before its owner is
        // changed.
        std::ofstream(path, std::ios::trunc) << text;
        EXPECT_EQ(::chown(path.c_str(), uid, uid), 0);
    }
    std::string root;
};

// A session of class "user", active unless the caller says otherwise; the state decides whether
// its user is among those read.
logins::login_session_t session(std::string id, std::uint32_t uid, std::string user,
                                logins::session_state_e state = logins::session_state_e::active)
{
    logins::login_session_t s;
    s.id = std::move(id);
    s.uid = uid;
    s.user_name = std::move(user);
    s.session_class = "user";
    s.state = state;
    return s;
}

// Reads the same tree twice: first with a link in u1's folder and a foreign file in u2's, where
// both users must fail, then with both put right, where both must be read. The machine's settings
// and a failing session list are checked on the same source.
TEST(proxy_env, machine_and_users_from_real_files)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give test files to other users";
    temp_home_t t;
    const std::uint32_t u1 = 61001, u2 = 61002;
    const std::string d1 = t.user_dir("u1", u1);
    const std::string d2 = t.user_dir("u2", u2);
    temp_home_t::write(d1 + "/10-proxy.conf", "http_proxy=http://me:pw@p1:3128\n", u1);
    temp_home_t::write(d1 + "/20-more.conf", "https_proxy=http://p1:3128\nno_proxy=.lan\n", u1);
    // A link the user planted to a file only root may read, and a file of another owner.
    temp_home_t::write(t.root + "/secret", "http_proxy=http://leak:1\n", 0);
    ASSERT_EQ(::symlink((t.root + "/secret").c_str(), (d1 + "/link.conf").c_str()), 0);
    temp_home_t::write(d2 + "/10-proxy.conf", "http_proxy=http://p2:1\n", 0);
    temp_home_t::write(t.root + "/etc-environment", "PATH=/bin\nhttp_proxy=http://m:8080\nno_proxy=localhost\n", 0);

    // u1 has two sessions and must still be reported once. 61003 is only online, not active, so it
    // must show up neither among the users nor among the errors.
    auto sessions = std::make_shared<logins::fake::fake_session_source_t>();
    sessions->set_sessions({session("1", u1, "u1"), session("2", u2, "u2"), session("3", u1, "u1"),
                            session("4", 61003, "u3", logins::session_state_e::online)});
    linux_options_t opt;
    opt.environment_file = t.root + "/etc-environment";
    opt.sessions = sessions;
    // The result is false for any uid but the two in the tree, which means no home was found.
    opt.home_of = [&](std::uint32_t uid, std::string& home) {
        home = t.root + (uid == u1 ? "/u1" : "/u2");
        return uid == u1 || uid == u2;
    };
    auto src = make_system_proxy_source(opt);

    proxy_values_t m;
    error_t error;
    ASSERT_TRUE(src->machine_proxy(m, error)) << error.text();
    EXPECT_EQ(m.proxy, "http=http://m:8080");
    EXPECT_EQ(m.bypass, "localhost");

    std::vector<user_proxy_t> users;
    std::vector<user_error_t> errors;
    ASSERT_TRUE(src->user_proxies(users, errors, error)) << error.text();
    // u1's link is refused, so u1 fails as a whole; u2's foreign file fails u2.
    EXPECT_TRUE(users.empty());
    // Exactly two entries, in uid order, which also shows that u1's second session adds none and
    // that 61003 was left out.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].uid, u1);
    EXPECT_EQ(errors[1].uid, u2);
    EXPECT_NE(errors[1].error.text().find("not owned"), std::string::npos);

    ::unlink((d1 + "/link.conf").c_str());
    // Giving the file to u2 is the whole repair: its content and mode stay the same, so the owner
    // alone caused the refusal.
    ASSERT_EQ(::chown((d2 + "/10-proxy.conf").c_str(), u2, u2), 0);
    users.clear();
    errors.clear();
    ASSERT_TRUE(src->user_proxies(users, errors, error));
    ASSERT_EQ(users.size(), 2u);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(users[0].uid, u1);
    EXPECT_EQ(users[0].user_name, "u1");
    // The http address comes from 10-proxy.conf with "me:pw@" in it and the https address from
    // 20-more.conf without. They are equal only once the credentials are removed, and so fold into
    // one bare address.
    EXPECT_EQ(users[0].values.proxy, "http://p1:3128");
    EXPECT_EQ(users[0].values.bypass, ".lan");
    EXPECT_EQ(users[1].values.proxy, "http=http://p2:1");

    // No environment file at all: no machine proxy, not a failure.
    ::unlink(opt.environment_file.c_str());
    // m still holds the values of the first read, so an empty proxy here also shows that old
    // values are cleared.
    ASSERT_TRUE(src->machine_proxy(m, error));
    EXPECT_TRUE(m.proxy.empty());
    // The session list fails: the whole read fails.
    sessions->set_failure(libplatform::error_t{"sd_bus_call_method", EIO});
    EXPECT_FALSE(src->user_proxies(users, errors, error));
}

// Many distinct names in one file parse about as fast as one name repeated (each line is
// looked up once, not compared with every earlier name). Compared with each other, so a
// loaded machine slows both alike; the best of three runs each.
TEST(proxy_env, a_large_file_of_distinct_names_parses_in_linear_time)
{
    // Eight times the names must cost about eight times the time, not sixty-four: a ratio
    // of two sizes of the same kind of file, so the cost of each name falls out of it, and
    // the two sizes measured in turns, best of five, so a busy machine slows both alike.
    auto file_of = [](std::size_t bytes) {
        std::string text;
        for (int i = 0; text.size() < bytes; ++i)
            text += "V" + std::to_string(i) + "=x\n";
        return text;
    };
    std::string small = file_of(128 * 1024), large = file_of(1024 * 1024);
    // Put after all the other names, so that finding it at the end shows the parser got through
    // the whole large file.
    large += "http_proxy=http://p:1\n";
    auto timed = [](const std::string& text, std::size_t& names) {
        const auto start = std::chrono::steady_clock::now();
        const auto vars = detail::parse_env_lines(text);
        const auto took = std::chrono::steady_clock::now() - start;
        names = vars.size();
        return took;
    };
    // Both start at the largest duration, so the first run replaces them and later runs can only
    // lower them.
    auto t_small = std::chrono::steady_clock::duration::max(), t_large = t_small;
    std::size_t n_small = 0, n_large = 0;
    for (int run = 0; run < 5; ++run) {
        t_small = std::min(t_small, timed(small, n_small));
        t_large = std::min(t_large, timed(large, n_large));
    }
    // The counts guard the timing: a parser that stopped early or dropped names would be fast and
    // pass the ratio below.
    EXPECT_GT(n_large, 80000u);
    EXPECT_GT(n_small, 10000u);
    // The sizes differ by a factor of 8 and the limit is 24, three times the linear cost. With 5
    // ms for the small file the limit is 170 ms, while linear time would take about 40 ms and
    // quadratic time about 320 ms. The fixed 50 ms absorbs jitter when both times are tiny.
    EXPECT_LT(t_large, 24 * t_small + std::chrono::milliseconds(50));
    EXPECT_EQ(detail::values_from_env(detail::parse_env_lines(large)).proxy, "http=http://p:1");
}

// A user's home folder in a temporary tree, every folder and file given to the user.
struct home_t {
    explicit home_t(std::uint32_t uid_) : uid(uid_)
    {
        char tmpl[] = "/tmp/zvproxyhomeXXXXXX";
        root = ::mkdtemp(tmpl);
        home = root + "/home";
        // With an empty path only the home folder itself is made, as the loop in dir has nothing
        // to walk.
        dir("");
    }
    ~home_t()
    {
        std::error_code ec;
        // remove_all deletes a link itself and not what it points to, which matters because one
        // test links a folder to /etc. The error_code form keeps a failure from throwing out of
        // the destructor.
        std::filesystem::remove_all(root, ec);
    }
    // Makes home/rel (and the folders above it) owned by `owner` (the user by default).
    void dir(const std::string& rel, std::int64_t owner = -1)
    {
        std::string p = home;
        ::mkdir(p.c_str(), 0700);
        EXPECT_EQ(::chown(p.c_str(), uid, uid), 0);
        std::size_t pos = 0;
        // For ".config/dconf" the first round ends at the slash at 7 and makes ".config", the
        // second ends at the size, 13, and makes "dconf" inside it. An existing folder makes mkdir
        // fail, which is ignored, and its owner is then set anew.
        while (pos < rel.size()) {
            auto slash = rel.find('/', pos);
            if (slash == std::string::npos)
                slash = rel.size();
            p = home + "/" + rel.substr(0, slash);
            ::mkdir(p.c_str(), 0700);
            // Only the last folder gets `owner`; those above it stay the user's, so a test has a
            // single foreign step. The default is -1 because 0 is a real owner, root. A later call
            // that passes through the folder gives it back to the user.
            const std::uint32_t o = slash == rel.size() && owner >= 0 ? std::uint32_t(owner) : uid;
            EXPECT_EQ(::chown(p.c_str(), o, o), 0);
            pos = slash + 1;
        }
    }
    // Writes home/rel and makes its folders first, all owned by the user; `owner` applies to the
    // file alone.
    void file(const std::string& rel, const std::string& bytes, std::int64_t owner = -1)
    {
        const auto slash = rel.rfind('/');
        if (slash != std::string::npos)
            dir(rel.substr(0, slash));
        const std::string p = home + "/" + rel;
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
        const std::uint32_t o = owner >= 0 ? std::uint32_t(owner) : uid;
        EXPECT_EQ(::chown(p.c_str(), o, o), 0);
    }
    void link(const std::string& rel, const std::string& target)
    {
        const auto slash = rel.rfind('/');
        if (slash != std::string::npos)
            dir(rel.substr(0, slash));
        const std::string p = home + "/" + rel;
        ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0);
        // lchown changes the link itself. chown would follow it and give the target, such as /etc
        // or the secret file, to the test user.
        EXPECT_EQ(::lchown(p.c_str(), uid, uid), 0);
    }
    // A root-only file outside the home, for links to point at.
    std::string secret(const std::string& bytes)
    {
        // There is one such file per home, so a second call overwrites the first. The path is
        // returned so that the call can stand as the target of link.
        const std::string p = root + "/secret";
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
        ::chmod(p.c_str(), 0600);
        return p;
    }
    std::uint32_t uid;
    std::string root;
    std::string home;
};

using zorvane::libplatform::testing::compile_dconf;

// http and https share one host and port, so the expected text is the bare "g.example:3128". The
// user name and password are there to show that they do not come out.
const char* gnome_manual = "[system/proxy]\nmode='manual'\nignore-hosts=['localhost', '.lan']\n"
                           "[system/proxy/http]\nhost='g.example'\nport=3128\n"
                           "authentication-user='ann'\nauthentication-password='s3cret'\n"
                           "[system/proxy/https]\nhost='g.example'\nport=3128\n";

const char* kde_manual = "[General]\nfoo=bar\n\n[Proxy Settings]\nNoProxyFor=.corp,localhost\n"
                         "ProxyType=1\nhttpProxy=http://bob:pw@k.example 8080\nhttpsProxy=http://k.example 8443\n"
                         "socksProxy=\nReversedException=false\n";

// The outcome for one user: values when ok, otherwise the text of the error.
struct user_read_t {
    bool ok = false;
    proxy_values_t values;
    std::string error;
};

// Reads the settings of one signed-in user through the public source, with the home folder of `h`.
// The default environment file is a path that should not exist, which keeps the test machine's own
// /etc/environment out of the result.
user_read_t read_user(const home_t& h, const std::string& environment_file = "/nonexistent-zv/environment")
{
    auto sessions = std::make_shared<logins::fake::fake_session_source_t>();
    sessions->set_sessions({session("1", h.uid, "ann")});
    linux_options_t opt;
    opt.environment_file = environment_file;
    opt.sessions = sessions;
    const std::string home = h.home;
    // home is captured by value, so the callback does not depend on a local variable.
    opt.home_of = [home](std::uint32_t, std::string& out) {
        out = home;
        return true;
    };
    auto src = make_system_proxy_source(opt);
    std::vector<user_proxy_t> users;
    std::vector<user_error_t> errors;
    error_t error;
    // A file that is refused is that user's error, so the call itself must succeed even in the
    // tests that plant bad files.
    EXPECT_TRUE(src->user_proxies(users, errors, error)) << error.text();
    user_read_t r;
    // The one user must be in exactly one of the lists: neither lost nor reported both as read and
    // as failed.
    EXPECT_EQ(users.size() + errors.size(), 1u);
    if (!users.empty()) {
        r.ok = true;
        r.values = users[0].values;
    }
    if (!errors.empty())
        r.error = errors[0].error.text();
    return r;
}

class proxy_user_files : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so the tests of this fixture may rely on
    // being root.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give test files to another user";
    }
    static bool have_dconf() { return ::access("/usr/bin/dconf", X_OK) == 0; }
};

// What a desktop user sets in GNOME's settings (the dconf database) and in KDE's
// (kioslaverc) is read beside the environment files; credentials never come out.
TEST_F(proxy_user_files, gnome_and_kde_settings_are_read)
{
    if (!have_dconf())
        GTEST_SKIP() << "no dconf compiler (dconf-cli) to build the test database";
    struct case_t {
        const char* name;
        std::function<void(home_t&)> setup;
        const char* proxy;
        const char* bypass;
    };
    // Compiled once and shared by the cases that use the plain GNOME settings; their lambdas hold
    // it by reference.
    const std::string db = compile_dconf(gnome_manual);
    const case_t cases[] = {
        {"nothing at all", [](home_t&) {}, "", ""},
        {"gnome manual", [&](home_t& h) { h.file(".config/dconf/user", db); }, "gnome: g.example:3128",
         "gnome: localhost,.lan"},
        {"gnome manual with the default bypass list",
         [](home_t& h) {
             // Neither a port nor ignore-hosts is stored here, so the expected 8080 and the three
             // bypass entries are defaults that the reader has to supply.
             h.file(".config/dconf/user",
                    compile_dconf("[system/proxy]\nmode='manual'\n[system/proxy/http]\nhost='h.example'\n"));
         },
         "gnome: http=h.example:8080", "gnome: localhost,127.0.0.0/8,::1"},
        {"gnome hosts kept but mode none",
         [](home_t& h) {
             // The host and port are still stored, but mode 'none' turns them off, so nothing may
             // be reported.
             h.file(".config/dconf/user",
                    compile_dconf("[system/proxy]\nmode='none'\n[system/proxy/http]\nhost='h.example'\nport=1\n"));
         },
         "", ""},
        {"gnome, other settings only",
         [](home_t& h) {
             h.file(".config/dconf/user", compile_dconf("[org/gnome/desktop/interface]\nclock-format='24h'\n"));
         },
         "", ""},
        {"gnome among many other settings",
         [](home_t& h) {
             // Adds 300 keys in 30 groups around the proxy settings, so a lookup has to pick the
             // right entries out of many. The result must equal that of the plain database.
             std::string keys = gnome_manual;
             for (int g = 0; g < 30; ++g) {
                 keys += "[org/example/app" + std::to_string(g) + "]\n";
                 for (int k = 0; k < 10; ++k)
                     keys += "key-" + std::to_string(k) + "=" + std::to_string(g * 10 + k) + "\n";
             }
             h.file(".config/dconf/user", compile_dconf(keys));
         },
         "gnome: g.example:3128", "gnome: localhost,.lan"},
        {"kde manual", [](home_t& h) { h.file(".config/kioslaverc", kde_manual); },
         "kde: http=http://k.example:8080;https=http://k.example:8443", "kde: .corp,localhost"},
        {"kde settings made immutable",
         [](home_t& h) {
             // The flag is on both the group and the key. kde_values accepts the group because
             // "[$" follows its 16 characters, and cuts "ProxyType[$i]" at the bracket to get
             // "ProxyType". A lone socks server keeps its scheme in the result.
             h.file(".config/kioslaverc", "[Proxy Settings][$i]\nProxyType[$i]=1\nsocksProxy=socks://s 1080\n");
         },
         "kde: socks=socks://s:1080", ""},
        {"kde automatic configuration",
         [](home_t& h) {
             // Type 2 is a script, for which kde_values returns true with empty values: automatic
             // configuration is not an error.
             h.file(".config/kioslaverc", "[Proxy Settings]\nProxyType=2\nProxy Config Script=http://w/p.pac\n");
         },
         "", ""},
        {"environment, gnome and kde together",
         [&](home_t& h) {
             // Fixes the order and the form of the joined text: the environment first and bare,
             // then GNOME, then KDE, each after its prefix and parted by one space. The bypass
             // lists are joined the same way.
             h.file(".config/environment.d/10-proxy.conf", "http_proxy=http://e:1\nno_proxy=.e\n");
             h.file(".config/dconf/user", db);
             h.file(".config/kioslaverc", kde_manual);
         },
         "http=http://e:1 gnome: g.example:3128 kde: http=http://k.example:8080;https=http://k.example:8443",
         ".e gnome: localhost,.lan kde: .corp,localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so that no file of one case is seen by the next.
        home_t h(61021);
        c.setup(h);
        const auto r = read_user(h);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.values.proxy, c.proxy);
        EXPECT_EQ(r.values.bypass, c.bypass);
        // "s3cret" is the password in the GNOME settings and "pw" the one in the KDE settings, so
        // both sources are covered.
        EXPECT_EQ(r.values.proxy.find("s3cret"), std::string::npos);
        EXPECT_EQ(r.values.proxy.find("pw"), std::string::npos);
    }
}

// A link the user (or someone) planted, or a file or folder of another owner, in any of
// the places read: the user's settings are not read and the reason names the place.
TEST_F(proxy_user_files, planted_links_and_foreign_owners_are_refused)
{
    struct case_t {
        const char* name;
        std::function<void(home_t&)> setup;
        const char* reason;
    };
    // The link or the foreign owner sits in turn on the file, on its folder and on .config itself,
    // because each step of the path is checked on its own. `reason` is only the part of the path
    // that the error has to name.
    const case_t cases[] = {
        {"dconf database is a link", [](home_t& h) { h.link(".config/dconf/user", h.secret("GVariant")); },
         "dconf/user"},
        {"dconf folder is a link", [](home_t& h) { h.link(".config/dconf", "/etc"); }, "dconf"},
        {"dconf database of another owner", [](home_t& h) { h.file(".config/dconf/user", "x", 0); }, "dconf/user"},
        {"dconf folder of another owner", [](home_t& h) { h.dir(".config/dconf", 0); }, "dconf"},
        {"kioslaverc is a link",
         [](home_t& h) { h.link(".config/kioslaverc", h.secret("[Proxy Settings]\nProxyType=1\n")); }, "kioslaverc"},
        {"kioslaverc of another owner", [](home_t& h) { h.file(".config/kioslaverc", "[Proxy Settings]\n", 0); },
         "kioslaverc"},
        {".config is a link", [](home_t& h) { h.link(".config", h.root); }, ".config"},
        {".config of another owner", [](home_t& h) { h.dir(".config", 0); }, ".config"},
        {"environment.d entry is a link",
         [](home_t& h) { h.link(".config/environment.d/50-x.conf", h.secret("http_proxy=http://leak:1\n")); },
         "environment.d/50-x.conf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        home_t h(61022);
        c.setup(h);
        const auto r = read_user(h);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
        // The error may name the link but must not quote the file it points to, whose text holds
        // "leak".
        EXPECT_EQ(r.error.find("leak"), std::string::npos);
    }
}

// Files that are not what they claim, and more than a user's settings can be: refused
// with a reason, at once (a pipe in a file's place does not hold the read).
TEST_F(proxy_user_files, bad_files_and_too_much_are_refused)
{
    std::string db;
    // Without the dconf tool db stays empty, and the loop below passes over the cases marked
    // needs_dconf; the others still run.
    if (have_dconf())
        db = compile_dconf(gnome_manual);
    // A copy of db with four bytes at `at` replaced, lowest byte first: 0x7fffffff is written as
    // ff ff ff 7f. A database too short for that comes back unchanged.
    auto corrupt = [&](std::size_t at, std::uint32_t value) {
        std::string b = db;
        if (b.size() >= at + 4)
            for (int i = 0; i < 4; ++i)
                b[at + i] = char((value >> (8 * i)) & 0xff);
        return b;
    };
    struct case_t {
        const char* name;
        std::function<void(home_t&)> setup;
        const char* reason;
        bool needs_dconf = false;
    };
    // 61441 bytes, under the 64 KiB allowed for one file, so that only the sum over several files
    // can be refused.
    const std::string line_of_60k = std::string(60 * 1024, '#') + "\n";
    const case_t cases[] = {
        {"dconf: empty", [](home_t& h) { h.file(".config/dconf/user", ""); }, "dconf/user"},
        {"dconf: text", [](home_t& h) { h.file(".config/dconf/user", "[system/proxy]\nmode='manual'\n"); },
         "dconf/user"},
        {"dconf: header only",
         [](home_t& h) { h.file(".config/dconf/user", std::string("GVariant") + std::string(16, '\0')); },
         "dconf/user"},
        {"dconf: another machine's byte order",
         [](home_t& h) { h.file(".config/dconf/user", std::string("raVGtnai") + std::string(40, '\0')); },
         "byte order"},
        {"dconf: a value of the wrong type",
         [](home_t& h) { h.file(".config/dconf/user", compile_dconf("[system/proxy]\nmode=3\n")); },
         "mode is malformed", true},
        {"dconf: truncated", [&](home_t& h) { h.file(".config/dconf/user", db.substr(0, db.size() / 2)); },
         "dconf/user", true},
        {"dconf: root past the end", [&](home_t& h) { h.file(".config/dconf/user", corrupt(20, 0x7fffffff)); },
         "dconf/user", true},
        {"dconf: a pipe",
         [](home_t& h) {
             // Nobody writes to this pipe, so a plain open for reading would wait for ever. The
             // user owns it, so it is refused for its kind and not for its owner.
             h.dir(".config/dconf");
             const std::string p = h.home + "/.config/dconf/user";
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
             ASSERT_EQ(::chown(p.c_str(), h.uid, h.uid), 0);
         },
         "dconf/user"},
        {"kioslaverc: binary",
         [](home_t& h) {
             // The literal is split because "\x7fE" would be read as one longer hex escape. The
             // length 8 is given because the string would otherwise end at the first zero byte,
             // and that zero byte is what makes kde_values answer "not a text file".
             h.file(".config/kioslaverc", std::string("\x7f"
                                                      "ELF\0\0\x01\x02",
                                                      8));
         },
         "kioslaverc"},
        {"kioslaverc: lines that are no entries",
         [](home_t& h) { h.file(".config/kioslaverc", "[Proxy Settings]\nProxyType=1\nhttpProxy http://x 1\n"); },
         "kioslaverc"},
        {"kioslaverc: proxy type not a number",
         [](home_t& h) { h.file(".config/kioslaverc", "[Proxy Settings]\nProxyType=manual\n"); }, "kioslaverc"},
        {"environment.d: too many files",
         [](home_t& h) {
             // 33 files are one more than the env_files cap of 32. Each is tiny, so no other cap
             // is reached.
             for (int i = 0; i < 33; ++i)
                 h.file(".config/environment.d/" + std::to_string(100 + i) + ".conf", "A=b\n");
         },
         "environment.d"},
        {"environment.d: one file too large",
         [](home_t& h) { h.file(".config/environment.d/10.conf", std::string(65 * 1024, '#')); },
         "environment.d/10.conf"},
        {"environment.d: too many bytes together",
         [&](home_t& h) {
             // Four files take 245764 of the 262144 bytes allowed in all; the fifth would bring
             // the sum to 307205 and is refused.
             for (int i = 0; i < 5; ++i)
                 h.file(".config/environment.d/" + std::to_string(10 + i) + ".conf", line_of_60k);
         },
         "environment.d"},
        {"environment.d: too many lines together",
         [](home_t& h) {
             std::string lines;
             // take_text counts the line breaks plus one, so each file costs 3001 of the 8192
             // lines. Two files leave 2190, too few for the third, while at 12000 bytes a file the
             // byte caps are far away.
             for (int i = 0; i < 3000; ++i)
                 lines += "A=b\n";
             for (int i = 0; i < 3; ++i)
                 h.file(".config/environment.d/" + std::to_string(10 + i) + ".conf", lines);
         },
         "environment.d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_dconf && db.empty())
            continue;
        home_t h(61023);
        c.setup(h);
        // The clock starts after setup, so building a database or writing many files does not
        // count against the one second.
        const auto start = std::chrono::steady_clock::now();
        const auto r = read_user(h);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        // When a bad file is accepted after all, the proxy text that was read from it is printed.
        EXPECT_FALSE(r.ok) << r.values.proxy;
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
    }
}

}  // namespace
}  // namespace zorvane::libplatform::proxy
