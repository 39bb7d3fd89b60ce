// The resolver on real files of this machine and, for the package side, on the fake
// package database.
#include <main_mng/app_mng/app_resolver.h>
#include <tools/locale_mng.h>

#include <libcore/text.h>
#include <libcore/time/clock.h>
#include <libplatform/package/fake/fake_package_db.h>
#include <libplatform/package/package.h>
#include <libplatform/package/version.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
namespace pkg = zorvane::libplatform::package;
namespace clk = zorvane::libcore::clock;
using zorvane::libpkt::data::application_info_t;
using zorvane::service::manager::app_resolve_request_t;
using zorvane::service::manager::app_resolver_t;

namespace {

// Digests of "abc".
const char* const abc_md5 = "900150983cd24fb0d6963f7d28e17f72";
const std::string abc_sha256(
    "\xba\x78\x16\xbf\x8f\x01\xcf\xea\x41\x41\x40\xde\x5d\xae\x22\x23"
    "\xb0\x03\x61\xa3\x96\x17\x7a\x9c\xb4\x10\xff\x61\xf2\x00\x15\xad", 32);

std::string le(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

std::string le(const std::string& utf8) { return le(zorvane::libcore::str_to_wstr(utf8)); }

void spill(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Output of a program run with an argument vector.
std::string run(const std::vector<std::string>& argv)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n = 0;
    while (rc == 0 && (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    if (rc == 0)
        ::waitpid(pid, &status, 0);
    return out;
}

class resolver_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        zorvane::service::tools::locale_mng_t::instance().startup();
        std::string tmpl = (fs::temp_directory_path() / "zv-resolver-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        file = dir + "/tool";
        spill(file, "abc");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    pkg::owner_t owner(const std::string& version, const std::string& md5 = abc_md5)
    {
        pkg::owner_t o;
        o.package = "zvtool";
        o.architecture = "amd64";
        o.version = version;
        o.description = "a tool for tests";
        o.listed_path = file;
        o.md5 = md5;
        return o;
    }

    app_resolve_request_t request_for(const std::string& path)
    {
        app_resolve_request_t r;
        r.path = zorvane::libcore::str_to_wstr(path);
        r.info.set_nt_path(le(path));
        r.info.mutable_app()->mutable_type()->set_type(0x101);
        return r;
    }

    std::string dir;
    std::string file;
    std::shared_ptr<pkg::fake_package_db_t> fake = std::make_shared<pkg::fake_package_db_t>();
};

}  // namespace

TEST_F(resolver_test, program_of_a_system_package)
{
    app_resolver_t resolver;  // the system's package database
    application_info_t fresh;
    ASSERT_TRUE(resolver.read_file_info("/usr/bin/true", fresh));

    struct stat st {};
    ASSERT_EQ(::stat("/usr/bin/true", &st), 0);
    EXPECT_EQ(fresh.app().size(), static_cast<std::uint64_t>(st.st_size));
    const std::string sha = run({"sha256sum", "/usr/bin/true"});
    std::string hex;
    for (unsigned char c : fresh.app_hash()) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    EXPECT_EQ(hex, sha.substr(0, 64));

    EXPECT_EQ(fresh.app().publisher(), le(std::string("coreutils")));
    EXPECT_TRUE(fresh.app().type().type() & 0x4);
    const std::string summary = run({"dpkg-query", "-W", "-f=${binary:Summary}", "coreutils"});
    EXPECT_EQ(fresh.app().description(), le(summary));
    const std::string version = run({"dpkg-query", "-W", "-f=${Version}", "coreutils"});
    ASSERT_TRUE(fresh.app().has_version()) << version;
    pkg::packed_version_t packed;
    ASSERT_TRUE(pkg::pack_version(version, packed));
    EXPECT_EQ(fresh.app().version().major(), packed[0]) << version;
    EXPECT_EQ(fresh.app().version().minor(), packed[1]) << version;
    EXPECT_GE(fresh.app().version().major(), 8u) << version;
}

TEST_F(resolver_test, diverted_program_is_signed_by_the_package_it_came_from)
{
    const std::string moved = "/usr/bin/pg_config.libpq-dev";
    if (!fs::exists(moved))
        GTEST_SKIP() << "no diverted pg_config here";
    app_resolver_t resolver;
    application_info_t fresh;
    ASSERT_TRUE(resolver.read_file_info(moved, fresh));
    EXPECT_EQ(fresh.app().publisher(), le(std::string("libpq-dev")));
    EXPECT_TRUE(fresh.app().type().type() & 0x4) << "its digest is listed under the name it was installed as";
}

TEST_F(resolver_test, files_of_no_package_and_files_that_cannot_be_read)
{
    app_resolver_t resolver;
    {
        application_info_t fresh;
        ASSERT_TRUE(resolver.read_file_info(file, fresh));
        EXPECT_EQ(fresh.app().size(), 3u);
        EXPECT_EQ(fresh.app_hash(), abc_sha256);
        EXPECT_FALSE(fresh.app().has_publisher());
        EXPECT_EQ(fresh.app().type().type() & 0x4, 0u);
        EXPECT_FALSE(fresh.app().has_version());
        EXPECT_FALSE(fresh.app().has_description());
        EXPECT_FALSE(fresh.app().has_icon_data());
    }

    const std::string vanished = dir + "/vanished";
    spill(vanished, "x");
    fs::remove(vanished);
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct case_t {
        const char* what;
        std::string path;
    };
    const case_t cases[] = {
        {"vanished", vanished},
        {"a folder", dir},
        {"a pipe (must not block)", fifo},
        {"a device", "/dev/zero"},
        {"empty path", ""},
        {"under a file", file + "/x"},
    };
    for (const case_t& c : cases) {
        application_info_t fresh;
        EXPECT_FALSE(resolver.read_file_info(c.path, fresh)) << c.what;
    }
}

TEST_F(resolver_test, unreadable_file_sets_the_read_failed_bit_and_nothing_else)
{
    clk::manual_clock_t clock(1'700'000'000'000);
    app_resolver_t resolver(fake);
    auto request = request_for(dir + "/gone");
    request.info.mutable_app()->set_publisher(le(std::string("zvtool")));
    request.info.mutable_app()->set_size(42);
    request.info.mutable_app()->set_last_seen_timestamp(1'699'999'999);
    request.info.set_app_hash("old");
    application_info_t before = request.info;

    ASSERT_TRUE(resolver.resolve_app(request)) << "a failed reading is always stored";
    EXPECT_EQ(request.info.app().type().type(), 0x109u);
    EXPECT_EQ(request.info.app().last_seen_timestamp(), 1'700'000'000u);
    before.mutable_app()->mutable_type()->set_type(0x109);
    before.mutable_app()->set_last_seen_timestamp(1'700'000'000);
    EXPECT_EQ(request.info.SerializeAsString(), before.SerializeAsString());
}

TEST_F(resolver_test, package_version_packing)
{
    struct case_t {
        const char* what;
        const char* version;
        bool has;
        std::uint32_t parts[4];
    };
    const case_t cases[] = {
        {"upstream and revision", "9.1-1", true, {9, 1, 0, 0}},
        {"epoch", "1:2.4.44-3", true, {2, 4, 44, 0}},
        {"four parts", "5.36.0.1-7+deb12u1", true, {5, 36, 0, 1}},
        {"letters after the numbers", "3.0.11a~rc1", true, {3, 0, 11, 0}},
        {"date version does not fit", "20230311", false, {}},
        {"no number", "git-1", false, {}},
    };
    app_resolver_t resolver(fake);
    for (const case_t& c : cases) {
        fake->set_owner(file, owner(c.version));
        application_info_t fresh;
        ASSERT_TRUE(resolver.read_file_info(file, fresh)) << c.what;
        EXPECT_EQ(fresh.app().publisher(), le(std::string("zvtool"))) << c.what;
        ASSERT_EQ(fresh.app().has_version(), c.has) << c.what;
        if (!c.has)
            continue;
        const auto& v = fresh.app().version();
        EXPECT_EQ(v.major(), c.parts[0]) << c.what;
        EXPECT_EQ(v.minor(), c.parts[1]) << c.what;
        EXPECT_EQ(v.build(), c.parts[2]) << c.what;
        EXPECT_EQ(v.revision(), c.parts[3]) << c.what;
    }
}

TEST_F(resolver_test, signer_only_for_the_file_the_package_installed)
{
    struct case_t {
        const char* what;
        std::string md5;
        bool signed_file;
    };
    const case_t cases[] = {
        {"digest matches", abc_md5, true},
        {"file changed since installation", "00000000000000000000000000000000", false},
        {"package lists no digest", "", false},
    };
    app_resolver_t resolver(fake);
    for (const case_t& c : cases) {
        fake->set_owner(file, owner("1.0-1", c.md5));
        application_info_t fresh;
        ASSERT_TRUE(resolver.read_file_info(file, fresh)) << c.what;
        EXPECT_EQ(fresh.app().has_publisher(), c.signed_file) << c.what;
        EXPECT_EQ((fresh.app().type().type() & 0x4) != 0, c.signed_file) << c.what;
        EXPECT_EQ(fresh.app().has_version(), c.signed_file) << c.what;
        EXPECT_EQ(fresh.app().has_description(), c.signed_file) << c.what;
        EXPECT_EQ(fresh.app().size(), 3u) << c.what << ": the file itself is still read";
    }
}

TEST_F(resolver_test, changed_file_loses_its_package_at_the_next_resolution)
{
    clk::manual_clock_t clock(1'700'000'000'000);
    fake->set_owner(file, owner("1.0-1"));
    fake->set_icon(file, "icon-bytes");
    app_resolver_t resolver(fake);

    auto request = request_for(file);
    ASSERT_TRUE(resolver.resolve_app(request));
    EXPECT_EQ(request.info.app().type().type(), 0x104u) << "resolved and signed";
    EXPECT_EQ(request.info.app().publisher(), le(std::string("zvtool")));
    EXPECT_EQ(request.info.app().icon_data(), "icon-bytes");

    clock.step(10'000);
    spill(file, "abd");
    ASSERT_TRUE(resolver.resolve_app(request)) << "changed data is stored at once";
    const auto& app = request.info.app();
    EXPECT_FALSE(app.has_publisher());
    EXPECT_EQ(app.type().type(), 0x100u);
    EXPECT_FALSE(app.has_version());
    EXPECT_FALSE(app.has_description());
    EXPECT_EQ(app.icon_data(), "icon-bytes") << "the desktop entry still names it";
    EXPECT_NE(request.info.app_hash(), abc_sha256);
    EXPECT_EQ(app.last_seen_timestamp(), 1'700'000'010u);
}

TEST_F(resolver_test, unchanged_file_is_stored_again_after_an_hour)
{
    struct case_t {
        const char* what;
        std::int64_t age;
        bool stored;
    };
    const case_t cases[] = {
        {"an hour old", 3600, false},
        {"an hour and a second old", 3601, true},
        {"stored a minute ago", 60, false},
        {"stored in the future", -600, false},
    };
    const std::int64_t now = 1'700'000'000;
    clk::manual_clock_t clock(now * 1000);
    app_resolver_t resolver(fake);
    auto first = request_for(file);
    ASSERT_TRUE(resolver.resolve_app(first));

    for (const case_t& c : cases) {
        auto request = first;
        const auto last = static_cast<std::uint32_t>(now - c.age);
        request.info.mutable_app()->set_last_seen_timestamp(last);
        EXPECT_EQ(resolver.resolve_app(request), c.stored) << c.what;
        EXPECT_EQ(request.info.app().last_seen_timestamp(), c.stored ? static_cast<std::uint32_t>(now) : last)
            << c.what;
        EXPECT_EQ(request.info.app().type().type(), 0x100u) << c.what;
    }
}

TEST_F(resolver_test, merge_keeps_stored_spelling_of_text_that_differs_only_in_case)
{
    app_resolver_t resolver(fake);
    application_info_t stored;
    stored.mutable_app()->set_publisher(le(std::u16string(u"Zvtool")));
    stored.mutable_app()->set_description(le(std::u16string(u"Pr\u00fcfung Tool")));
    stored.mutable_app()->mutable_type()->set_type(0x104);
    stored.mutable_app()->mutable_version()->set_major(1);

    application_info_t fresh;
    fresh.mutable_app()->set_publisher(le(std::u16string(u"zvtool")));
    fresh.mutable_app()->set_description(le(std::u16string(u"PR\u00dcFUNG TOOL")));
    fresh.mutable_app()->mutable_type()->set_type(0x4);
    fresh.mutable_app()->mutable_version()->set_major(1);

    const application_info_t before = stored;
    EXPECT_FALSE(resolver.merge_info(stored, fresh));
    EXPECT_EQ(stored.SerializeAsString(), before.SerializeAsString());

    // Every step runs: a change early on does not hide later ones.
    fresh.mutable_app()->set_size(9);
    fresh.mutable_app()->mutable_version()->set_minor(2);
    fresh.mutable_app()->set_icon_data("png");
    EXPECT_TRUE(resolver.merge_info(stored, fresh));
    EXPECT_EQ(stored.app().size(), 9u);
    EXPECT_EQ(stored.app().version().minor(), 2u);
    EXPECT_EQ(stored.app().icon_data(), "png");
    EXPECT_EQ(stored.app().publisher(), le(std::u16string(u"Zvtool")));
}

TEST_F(resolver_test, request_path_with_non_ascii_letters)
{
    const std::string name = dir + "/Pr\u00fcfung";
    spill(name, "abc");
    clk::manual_clock_t clock;
    app_resolver_t resolver(fake);
    auto request = request_for(name);
    ASSERT_TRUE(resolver.resolve_app(request));
    EXPECT_EQ(request.info.app().size(), 3u);
    EXPECT_EQ(request.info.app().type().type(), 0x100u);
    ASSERT_FALSE(fake->queries().empty());
    EXPECT_EQ(fake->queries().front(), name) << "the package database is asked with the UTF-8 path";
}

TEST(same_application, path_hash_and_path)
{
    application_info_t a;
    a.set_nt_path("/usr/bin/a");
    a.set_nt_path_hash(7);
    application_info_t b = a;
    EXPECT_TRUE(zorvane::service::manager::same_application(a, b));
    b.set_nt_path("/usr/bin/A");
    EXPECT_FALSE(zorvane::service::manager::same_application(a, b)) << "same hash, other program";
    b = a;
    b.set_nt_path_hash(8);
    EXPECT_FALSE(zorvane::service::manager::same_application(a, b));
}

TEST_F(resolver_test, attachment_check_without_a_scanner_stores_only_the_time)
{
    clk::manual_clock_t clock(1'700'000'123'000);
    app_resolver_t resolver(fake);
    auto request = request_for(file);
    request.info.mutable_app()->mutable_verification()->set_status(
        zorvane::libpkt::data::application_t_verification_t_status_e_passed_k);
    EXPECT_FALSE(resolver.check_with_attachment_services(request.info));
    const auto& v = request.info.app().verification();
    EXPECT_EQ(v.status(), zorvane::libpkt::data::application_t_verification_t_status_e_not_checked_k)
        << "an earlier result is not kept";
    EXPECT_EQ(v.timestamp(), 1'700'000'123u);
    EXPECT_TRUE(fs::exists(file)) << "the program is left alone";
}
