// Proxy settings from environment files: the line format, the composed values, credentials
// removed, and the user files read safely (links and foreign owners refused) on real files.
#include <libplatform/logins/fake/fake_logins.h>
#include <libplatform/proxy/proxy.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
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
        {"two addresses", "http_proxy=http://a:1\nHTTPS_PROXY=\"http://b:2\"\n", "http=http://a:1;https=http://b:2", ""},
        {"only https", "export https_proxy='http://b:2'\nno_proxy=localhost,.lan\n", "https=http://b:2",
         "localhost,.lan"},
        {"lower case wins over upper case", "HTTP_PROXY=http://up:1\nhttp_proxy=http://low:1\n", "http=http://low:1", ""},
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

struct temp_home_t {
    temp_home_t()
    {
        char tmpl[] = "/tmp/zvproxyXXXXXX";
        root = ::mkdtemp(tmpl);
    }
    ~temp_home_t()
    {
        std::string cmd;  // small tree: remove by walking the known names
        for (const char* p : {"/u1/.config/environment.d/10-proxy.conf", "/u1/.config/environment.d/20-more.conf",
                              "/u1/.config/environment.d/link.conf", "/u2/.config/environment.d/10-proxy.conf",
                              "/etc-environment", "/secret"})
            ::unlink((root + p).c_str());
        for (const char* p : {"/u1/.config/environment.d", "/u1/.config", "/u1", "/u2/.config/environment.d",
                              "/u2/.config", "/u2"})
            ::rmdir((root + p).c_str());
        ::rmdir(root.c_str());
    }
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
        std::ofstream(path, std::ios::trunc) << text;
        EXPECT_EQ(::chown(path.c_str(), uid, uid), 0);
    }
    std::string root;
};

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

    auto sessions = std::make_shared<logins::fake::fake_session_source_t>();
    sessions->set_sessions({session("1", u1, "u1"), session("2", u2, "u2"), session("3", u1, "u1"),
                            session("4", 61003, "u3", logins::session_state_e::online)});
    linux_options_t opt;
    opt.environment_file = t.root + "/etc-environment";
    opt.sessions = sessions;
    opt.home_of = [&](std::uint32_t uid, std::string& home) {
        home = t.root + (uid == u1 ? "/u1" : "/u2");
        return uid == u1 || uid == u2;
    };
    auto src = make_system_proxy_source(opt);

    proxy_values_t m;
    std::string error;
    ASSERT_TRUE(src->machine_proxy(m, error)) << error;
    EXPECT_EQ(m.proxy, "http=http://m:8080");
    EXPECT_EQ(m.bypass, "localhost");

    std::vector<user_proxy_t> users;
    std::vector<user_error_t> errors;
    ASSERT_TRUE(src->user_proxies(users, errors, error)) << error;
    // u1's link is refused, so u1 fails as a whole; u2's foreign file fails u2.
    EXPECT_TRUE(users.empty());
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].uid, u1);
    EXPECT_EQ(errors[1].uid, u2);
    EXPECT_NE(errors[1].error.find("not owned"), std::string::npos);

    ::unlink((d1 + "/link.conf").c_str());
    ASSERT_EQ(::chown((d2 + "/10-proxy.conf").c_str(), u2, u2), 0);
    users.clear();
    errors.clear();
    ASSERT_TRUE(src->user_proxies(users, errors, error));
    ASSERT_EQ(users.size(), 2u);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(users[0].uid, u1);
    EXPECT_EQ(users[0].user_name, "u1");
    EXPECT_EQ(users[0].values.proxy, "http://p1:3128");
    EXPECT_EQ(users[0].values.bypass, ".lan");
    EXPECT_EQ(users[1].values.proxy, "http=http://p2:1");

    // No environment file at all: no machine proxy, not a failure.
    ::unlink(opt.environment_file.c_str());
    ASSERT_TRUE(src->machine_proxy(m, error));
    EXPECT_TRUE(m.proxy.empty());
    // The session list fails: the whole read fails.
    sessions->set_failure(std::make_pair(std::string("sd_bus_call_method"), -5));
    EXPECT_FALSE(src->user_proxies(users, errors, error));
}

}  // namespace
}  // namespace zorvane::libplatform::proxy
