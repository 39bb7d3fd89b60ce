// The resolver on real files of this machine and, for the package side, on the fake
// package database.
#include <main_mng/app_mng/app_resolver.h>
#include <main_mng/app_mng/virus_scan.h>
#include <tools/locale_mng.h>

#include <libcore/text.h>
#include <libcore/time/clock.h>
#include <libplatform/desktop/fake/fake_desktop_names.h>
#include <libplatform/package/fake/fake_package_db.h>
#include <libplatform/package/package.h>
#include <libplatform/package/version.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawnp takes the environment as an argument. POSIX leaves it to the program to declare
// this variable, and run() passes it on so that its children get the PATH of the test process.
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
// Raw digest bytes, as app_hash holds them, not hex text. The length is given because the byte at
// index 29 is zero: without the 32 the string would end there and miss the last three bytes.
const std::string abc_sha256("\xba\x78\x16\xbf\x8f\x01\xcf\xea\x41\x41\x40\xde\x5d\xae\x22\x23"
                             "\xb0\x03\x61\xa3\x96\x17\x7a\x9c\xb4\x10\xff\x61\xf2\x00\x15\xad",
                             32);

// Writes each UTF-16 unit as two bytes, low byte first, the form in which the records hold their
// text. U+00E9 becomes E9 00 and "Z" becomes 5A 00, so results contain zero bytes and must be
// compared as whole strings, not as C strings.
std::string le(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// Goes through UTF-16 first, so that a letter of several UTF-8 bytes ends up as units and not as
// widened bytes: U+00FC is two bytes in UTF-8 but a single unit here.
std::string le(const std::string& utf8) { return le(zorvane::libcore::str_to_wstr(utf8)); }

// Replaces the whole content. The stream is a temporary that is flushed and closed at the end of
// the statement, so the next line already finds the text on disk.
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
    // The child's standard output becomes the write end of the pipe. Its standard error is left
    // alone and shows up in the test log.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> args;
    // The pointers lead into the strings of argv, which outlive the spawn. The cast is needed
    // because the call takes non-const char pointers, and the list has to end with a null pointer.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent's copy of the write end has to be closed before the loop below reads. While it
    // stays open the pipe never reports its end and the last read would block forever.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n = 0;
    // A failed spawn skips both the reading and the wait, so the caller gets an empty string.
    while (rc == 0 && (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    // Waiting reaps the child. Its exit status is not passed on: callers judge by the output
    // alone.
    int status = 0;
    if (rc == 0)
        ::waitpid(pid, &status, 0);
    return out;
}

// Gives each test its own temporary folder with a three-byte file "abc", whose digests are the
// constants above, and its own fake package database that starts without the owners of other
// tests.
class resolver_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        zorvane::service::tools::locale_mng_t::instance().startup();
        std::string tmpl = (fs::temp_directory_path() / "zv-resolver-XXXXXX").string();
        // mkdtemp overwrites the X's in the buffer itself, so the final folder name is taken from
        // tmpl afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        file = dir + "/tool";
        spill(file, "abc");
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A package record that claims the test file. The default digest matches the content "abc", so
    // the file counts as the one the package installed. Another digest makes it a changed file,
    // and an empty one a package that lists no digest.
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

    // Carries the path twice, as a wide string for the request and as UTF-16 bytes in the record.
    // The type starts at 0x101 so that tests can watch single bits: a successful resolution clears
    // 0x1 and leaves 0x100, a failed reading adds 0x8 and gives 0x109.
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
    // Shared with the resolver under test, so a test can change owners while the resolver lives
    // and can look at the queries it made.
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
    // sha256sum prints the digest first and the file name after it, hence the cut to 64 characters
    // below. An independent program confirms the hash this way.
    const std::string sha = run({"sha256sum", "/usr/bin/true"});
    std::string hex;
    // The bytes have to be unsigned: with a signed char, a byte from 0x80 up would shift to a
    // negative index into digits.
    for (unsigned char c : fresh.app_hash()) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    EXPECT_EQ(hex, sha.substr(0, 64));

    EXPECT_EQ(fresh.app().publisher(), le(std::string("coreutils")));
    EXPECT_TRUE(fresh.app().type().type() & 0x4);
    // A package's one-line summary describes the program; it is not its name.
    EXPECT_FALSE(fresh.app().has_description());
    // The expected version is asked of the machine and packed by the library, so the test holds
    // whichever coreutils release is installed.
    const std::string version = run({"dpkg-query", "-W", "-f=${Version}", "coreutils"});
    ASSERT_TRUE(fresh.app().has_version()) << version;
    pkg::packed_version_t packed;
    ASSERT_TRUE(pkg::pack_version(version, packed));
    EXPECT_EQ(fresh.app().version().major(), packed[0]) << version;
    EXPECT_EQ(fresh.app().version().minor(), packed[1]) << version;
    // A lower bound of its own, since the two comparisons above would also accept a packing that
    // turned everything into zeros.
    EXPECT_GE(fresh.app().version().major(), 8u) << version;
}

// A diverted file lies under another name than the one in its package's list. Finding the owner is
// not enough here: the digest has to be looked up under the listed name too, or bit 0x4 would be
// missing.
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
        // The real package database knows nothing of a file in the temporary folder. Size and hash
        // come from the file itself, while what would come from a package has to be absent, not
        // merely empty.
        ASSERT_TRUE(resolver.read_file_info(file, fresh));
        EXPECT_EQ(fresh.app().size(), 3u);
        EXPECT_EQ(fresh.app_hash(), abc_sha256);
        EXPECT_FALSE(fresh.app().has_publisher());
        EXPECT_EQ(fresh.app().type().type() & 0x4, 0u);
        EXPECT_FALSE(fresh.app().has_version());
        EXPECT_FALSE(fresh.app().has_description());
        EXPECT_FALSE(fresh.app().has_icon_data());
    }

    // Created and removed again, so that the name is a valid one in an existing folder and just
    // the file is missing.
    const std::string vanished = dir + "/vanished";
    spill(vanished, "x");
    fs::remove(vanished);
    const std::string fifo = dir + "/fifo";
    // Opening a pipe for reading waits for a writer, and none ever comes here. A resolver that
    // opened it without looking at its kind or asking not to wait would hang this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct case_t {
        const char* what;
        std::string path;
    };
    // The last row fails in another way than a missing file: "tool" is a regular file, so the path
    // cannot be walked through it.
    const case_t cases[] = {
        {"vanished", vanished},    {"a folder", dir},  {"a pipe (must not block)", fifo},
        {"a device", "/dev/zero"}, {"empty path", ""}, {"under a file", file + "/x"},
    };
    for (const case_t& c : cases) {
        application_info_t fresh;
        EXPECT_FALSE(resolver.read_file_info(c.path, fresh)) << c.what;
    }
}

TEST_F(resolver_test, unreadable_file_sets_the_read_failed_bit_and_nothing_else)
{
    // Sets the time to 1,700,000,000,000 ms, which the records hold in seconds as 1,700,000,000.
    // The clock is not handed to the resolver, so it has to exist before the resolution that reads
    // the time.
    clk::manual_clock_t clock(1'700'000'000'000);
    app_resolver_t resolver(fake);
    auto request = request_for(dir + "/gone");
    request.info.mutable_app()->set_publisher(le(std::string("zvtool")));
    request.info.mutable_app()->set_size(42);
    // Just one second before the current time. The stored stamp is therefore far too young to be
    // renewed for its age, and the true result below must come from the failed reading.
    request.info.mutable_app()->set_last_seen_timestamp(1'699'999'999);
    request.info.set_app_hash("old");
    application_info_t before = request.info;

    ASSERT_TRUE(resolver.resolve_app(request)) << "a failed reading is always stored";
    EXPECT_EQ(request.info.app().type().type(), 0x109u);
    EXPECT_EQ(request.info.app().last_seen_timestamp(), 1'700'000'000u);
    // Makes the two permitted changes on the copy and compares whole records. Publisher, size and
    // the old hash thus have to survive a failed reading, as does any other field of the record.
    before.mutable_app()->mutable_type()->set_type(0x109);
    before.mutable_app()->set_last_seen_timestamp(1'700'000'000);
    EXPECT_EQ(request.info.SerializeAsString(), before.SerializeAsString());
}

TEST_F(resolver_test, file_without_read_permission_sets_the_read_failed_bit)
{
    const std::string locked = dir + "/locked";
    spill(locked, "abc");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // A child without capabilities, so that the file's mode holds even for root.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports by exit code and leaves through _exit. An ordinary return would carry on
    // with the test run in a second process, and its TearDown would delete the folder the parent
    // still uses.
    if (pid == 0) {
        // Process id 0 means the caller. Version 3 of the interface describes 64 capabilities in
        // two 32-bit halves, hence the array of two. All zeros drop the effective, permitted and
        // inheritable sets together.
        __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capset, &hdr, data) != 0)
            ::_exit(10);
        clk::manual_clock_t clock(1'700'000'000'000);
        app_resolver_t resolver(fake);
        application_info_t fresh;
        if (resolver.read_file_info(locked, fresh))
            ::_exit(11);
        auto request = request_for(locked);
        request.info.mutable_app()->set_size(3);
        if (!resolver.resolve_app(request))
            ::_exit(12);
        // The size of 3 was put into the request beforehand. It has to be there still, since a
        // failed reading touches the type and the time stamp and nothing more.
        if (request.info.app().type().type() != 0x109u || request.info.app().size() != 3u ||
            request.info.app().last_seen_timestamp() != 1'700'000'000u)
            ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit code has a meaning only after a normal exit, so a child ended by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: set-up, 11: read, 12: not stored, 13: record";
}

// Parts are in the order major, minor, build, revision. For "1:2.4.44-3" the epoch before the
// colon and the revision after the dash are dropped, leaving 2, 4, 44, and the missing fourth part
// is 0. In "3.0.11a~rc1" the third part ends at the letter and gives 11. A number too large for
// its part yields no version at all, not a shortened one.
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
        // One resolver serves all rows, so each reading has to see the owner set just before it
        // and not the one of the previous row.
        fake->set_owner(file, owner(c.version));
        application_info_t fresh;
        ASSERT_TRUE(resolver.read_file_info(file, fresh)) << c.what;
        // Checked before the version, as the publisher must be there even for a version that
        // cannot be packed.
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

// The file stays "abc" throughout and only the digest in the package's list varies. Unless that
// digest matches, publisher, version and bit 0x4 go missing together, because the package can no
// longer speak for the content.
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
        EXPECT_FALSE(fresh.app().has_description()) << c.what << ": a summary is no name";
        EXPECT_EQ(fresh.app().size(), 3u) << c.what << ": the file itself is still read";
    }
}

// The description is the Name of the desktop entry that runs the file, signed or not;
// a record that still holds a package's summary loses it at its next resolution.
TEST_F(resolver_test, description_is_the_desktop_entrys_name)
{
    clk::manual_clock_t clock(1'700'000'000'000);
    struct case_t {
        const char* what;
        bool has_entry;
        bool packaged;
    } cases[] = {
        {"entry, packaged", true, true},
        {"entry, no package", true, false},
        {"no entry, packaged", false, true},
        {"no entry, no package", false, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake outlives the loop body, so the owner set for an earlier row would otherwise
        // still be there in the rows without a package.
        fake->clear();
        auto names = std::make_shared<zorvane::libplatform::desktop::fake_desktop_names_t>();
        app_resolver_t resolver(fake, {}, names);
        if (c.packaged)
            fake->set_owner(file, owner("1.0-1"));
        if (c.has_entry)
            names->set_name(file, "Zv Tool \u00e9dition");
        auto request = request_for(file);
        // The same text as the summary in owner(). It must be replaced where an entry exists and
        // removed where none does, even when the package that supplied such a summary still owns
        // the file.
        request.info.mutable_app()->set_description(le(std::string("a tool for tests")));  // stored before
        clock.step(10'000);
        ASSERT_TRUE(resolver.resolve_app(request));
        if (c.has_entry)
            EXPECT_EQ(request.info.app().description(), le(std::u16string(u"Zv Tool \u00e9dition")));
        else
            EXPECT_FALSE(request.info.app().has_description());
        // Exactly one lookup, with the plain UTF-8 path, whether or not a package owns the file.
        EXPECT_EQ(names->queries(), std::vector<std::string>{file});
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
    // Same length as before, so the size gives nothing away and the change has to be found through
    // the content.
    spill(file, "abd");
    // The request still holds the record of the first resolution, now ten seconds old. That is too
    // young to be stored for its age, so true means that the data differs.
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

TEST_F(resolver_test, a_file_that_stood_still_is_read_once)
{
    // A program installed long ago (its change time is old) is read at its first
    // resolution only; a file changed just now is read again each time.
    const std::string old_file = fs::canonical("/bin/true").string();
    app_resolver_t resolver(fake);
    for (int i = 0; i < 3; ++i) {
        // Each round starts from a new request without a hash. What the second and third rounds
        // report can therefore come only from what the resolver itself remembers.
        auto request = request_for(old_file);
        resolver.resolve_app(request);
        EXPECT_FALSE(request.info.app_hash().empty()) << i;
        EXPECT_EQ(request.info.app().size(), fs::file_size(old_file)) << i;
    }
    const auto asked_old = fake->queries().size();
    EXPECT_EQ(asked_old, 2u) << "owner and icon asked once";
    for (int i = 0; i < 3; ++i) {
        auto request = request_for(file);
        resolver.resolve_app(request);
        EXPECT_EQ(request.info.app_hash(), abc_sha256) << i;
    }
    // Each reading asks the database twice, for owner and for icon, so three readings of the
    // freshly written file add six queries.
    EXPECT_EQ(fake->queries().size(), asked_old + 6) << "a fresh file is read every time";
}

TEST_F(resolver_test, unchanged_file_is_stored_again_after_an_hour)
{
    struct case_t {
        const char* what;
        std::int64_t age;
        bool stored;
    };
    // The limit is strict: at 3600 seconds the record is left alone, at 3601 it is stored. The
    // last row has a stamp 600 seconds ahead of the clock. An unsigned subtraction would turn that
    // into a huge age and store the record.
    const case_t cases[] = {
        {"an hour old", 3600, false},
        {"an hour and a second old", 3601, true},
        {"stored a minute ago", 60, false},
        {"stored in the future", -600, false},
    };
    const std::int64_t now = 1'700'000'000;
    clk::manual_clock_t clock(now * 1000);
    app_resolver_t resolver(fake);
    // Fills the record completely. The rows below copy it, so a later resolution finds no
    // difference in the data and the age alone decides.
    auto first = request_for(file);
    ASSERT_TRUE(resolver.resolve_app(first));

    for (const case_t& c : cases) {
        auto request = first;
        const auto last = static_cast<std::uint32_t>(now - c.age);
        request.info.mutable_app()->set_last_seen_timestamp(last);
        EXPECT_EQ(resolver.resolve_app(request), c.stored) << c.what;
        // When nothing is to be stored the old stamp has to stay in the record. Otherwise the age
        // would start anew at each resolution and the hour might never pass.
        EXPECT_EQ(request.info.app().last_seen_timestamp(), c.stored ? static_cast<std::uint32_t>(now) : last)
            << c.what;
        EXPECT_EQ(request.info.app().type().type(), 0x100u) << c.what;
    }
}

// merge_info copies differences from the second record into the first and returns whether anything
// changed. Text is compared without regard to case, also beyond ASCII, as the pair U+00FC and
// U+00DC shows. The fresh type lacks the 0x100 of the stored one, and that does not count as a
// change either.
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
    // The major number stays 1 on both sides, so the version has to be compared in all its parts
    // to notice the new minor number.
    fresh.mutable_app()->mutable_version()->set_minor(2);
    fresh.mutable_app()->set_icon_data("png");
    EXPECT_TRUE(resolver.merge_info(stored, fresh));
    EXPECT_EQ(stored.app().size(), 9u);
    EXPECT_EQ(stored.app().version().minor(), 2u);
    EXPECT_EQ(stored.app().icon_data(), "png");
    // The fresh record still says "zvtool". Other fields that do change must not drag the new
    // spelling along.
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
    // An assertion and not an expectation, since front() on an empty list is undefined.
    ASSERT_FALSE(fake->queries().empty());
    EXPECT_EQ(fake->queries().front(), name) << "the package database is asked with the UTF-8 path";
}

// Both path hash and path have to agree, and the path is compared with regard to case, because on
// Linux two names that differ in case are two files. A match of one alone is not enough, in either
// direction.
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

// Stand-in scanners: shell scripts that note their arguments and end as a scanner would.
class scanner_test : public resolver_test {
protected:
    void SetUp() override
    {
        // The base has to run first: it creates the folder on which the argument file and the
        // scripts depend.
        resolver_test::SetUp();
        args_file = dir + "/args";
        // The scanner runs as its own user: it must reach the folder and note its arguments.
        ::chmod(dir.c_str(), 0777);
    }

    // Writes a script that notes its arguments, one per line, and then runs the body. The noting
    // comes first, so that it is done even when the body kills the script or never returns. A mode
    // without execute permission gives a scanner that cannot be started.
    std::string scanner(const std::string& name, const std::string& body, mode_t mode = 0755)
    {
        const std::string path = dir + "/" + name;
        spill(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_file + "'\n" + body + "\n");
        ::chmod(path.c_str(), mode);
        return path;
    }

    // A file that does not exist reads as an empty string.
    std::string args_seen() const
    {
        std::ifstream in(args_file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string args_file;
};

TEST_F(scanner_test, check_maps_the_scanner_outcome_onto_the_verification)
{
    using status_e = zorvane::libpkt::data::application_t_verification_t_status_e;
    constexpr auto not_checked = zorvane::libpkt::data::application_t_verification_t_status_e_not_checked_k;
    constexpr auto passed = zorvane::libpkt::data::application_t_verification_t_status_e_passed_k;
    constexpr auto failed = zorvane::libpkt::data::application_t_verification_t_status_e_failed_k;
    // A program name a shell would take apart: it must reach the scanner as one argument.
    const std::string odd = dir + "/-r odd; touch pwned $(touch pwned)";
    // If a shell ever interpreted this name, it would leave a file called "pwned" behind. The
    // checks after the loop look for it in the working folder and in the test folder.
    spill(odd, "abc");
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);

    struct case_t {
        const char* name;
        std::string scanner;
        std::string program;
        std::uint64_t limit_ms;
        bool ran;
        status_e status;
    };
    // Once a scanner has started, only exit code 0 passes; any other end, by code, signal or time
    // limit, is a failure. When none could be started, or the program is not a regular file with
    // an absolute path, the result is not_checked. The name with a NUL must be refused outright:
    // cut at the NUL it would be the path of the valid test file, and the wrong name would be
    // scanned.
    const case_t cases[] = {
        {"clean file passes", scanner("clean", "exit 0"), file, 10000, true, passed},
        {"virus found fails", scanner("infected", "exit 1"), file, 10000, true, failed},
        {"scanner error fails", scanner("broken", "exit 2"), file, 10000, true, failed},
        {"scanner killed by a signal fails", scanner("crash", "kill -9 $$"), file, 10000, true, failed},
        {"scanner past its time limit is stopped and fails", scanner("slow", "exec /bin/sleep 30"), file, 300, true,
         failed},
        {"odd file name reaches the scanner whole", scanner("clean2", "exit 0"), odd, 10000, true, passed},
        {"scanner not executable: no check", scanner("noexec", "exit 0", 0644), file, 10000, false, not_checked},
        {"no scanner at its path: no check", dir + "/missing", file, 10000, false, not_checked},
        {"program file gone: no check", scanner("clean3", "exit 0"), dir + "/gone", 10000, false, not_checked},
        {"program is a folder: no check", scanner("clean4", "exit 0"), dir, 10000, false, not_checked},
        {"program is a pipe: no check", scanner("clean5", "exit 0"), dir + "/fifo", 10000, false, not_checked},
        {"relative program path: no check", scanner("clean6", "exit 0"), "tool", 10000, false, not_checked},
        {"program path with a NUL: no check", scanner("clean7", "exit 0"), file + std::string(1, '\0') + "x", 10000,
         false, not_checked},
    };
    clk::manual_clock_t clock(1'700'000'123'000);
    for (const case_t& c : cases) {
        // Removes the arguments noted in the previous row. The file's absence is the proof that no
        // scanner ran.
        fs::remove(args_file);
        app_resolver_t resolver(fake, {c.scanner, c.limit_ms});
        auto request = request_for(c.program);
        // An earlier result is never kept.
        request.info.mutable_app()->mutable_verification()->set_status(passed);
        request.info.mutable_app()->mutable_verification()->set_timestamp(5);
        // Measured with the real steady clock, since the manual one stands still. The slow scanner
        // would take 30 seconds, its limit is 300 ms, and five seconds leave room for a busy
        // machine.
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(resolver.check_with_attachment_services(request.info), c.ran) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
        const auto& v = request.info.app().verification();
        EXPECT_EQ(v.status(), c.status) << c.name;
        // The stamp is renewed even when no scanner ran, so it tells when the check was last
        // tried.
        EXPECT_EQ(v.timestamp(), 1'700'000'123u) << c.name;
        if (c.ran) {
            // The whole argument list has to match. The "--" ends the options, so whatever follows
            // is taken as a file name, and the odd name must come through on one line.
            EXPECT_EQ(args_seen(), "--no-summary\n--\n" + c.program + "\n") << c.name;
        } else {
            EXPECT_FALSE(fs::exists(args_file)) << c.name << ": the scanner ran";
        }
    }
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(fs::exists(dir + "/pwned"));
    EXPECT_TRUE(fs::exists(file)) << "the program is scanned where it lies and left alone";
}

TEST_F(scanner_test, scanner_found_on_the_path)
{
    const std::string bin = dir + "/bin";
    fs::create_directories(bin);
    // Exits with 1 so that the expected result is a failure. A real scanner elsewhere on the
    // machine would have no reason to object to "abc", so failed shows that this script was the
    // one that ran.
    spill(bin + "/clamscan", "#!/bin/sh\nexit 1\n");
    ::chmod((bin + "/clamscan").c_str(), 0755);
    const char* saved = std::getenv("PATH");
    // Copied at once, because the pointer from getenv may no longer hold the old value after
    // setenv changes the variable.
    const std::string old_path = saved ? saved : "";
    // Built once, before PATH changes. The scanner therefore has to be looked up at each check and
    // not when the resolver is created.
    app_resolver_t resolver(fake);

    struct case_t {
        const char* name;
        std::string path;
        bool ran;
    };
    const case_t cases[] = {
        {"the scanner's folder on PATH", "/nonexistent:" + bin, true},
        {"a relative entry is not searched", "bin", false},
        {"no scanner on PATH", "/nonexistent", false},
    };
    const std::string cwd = fs::current_path();
    // Makes the relative entry "bin" lead to the script, so that its row fails if relative entries
    // are searched after all. Working folder and PATH belong to the whole process and are put back
    // after the loop for the tests that follow.
    fs::current_path(dir);
    for (const case_t& c : cases) {
        ::setenv("PATH", c.path.c_str(), 1);
        auto request = request_for(file);
        EXPECT_EQ(resolver.check_with_attachment_services(request.info), c.ran) << c.name;
        EXPECT_EQ(request.info.app().verification().status(),
                  c.ran ? zorvane::libpkt::data::application_t_verification_t_status_e_failed_k
                        : zorvane::libpkt::data::application_t_verification_t_status_e_not_checked_k)
            << c.name;
    }
    fs::current_path(cwd);
    ::setenv("PATH", old_path.c_str(), 1);
}

TEST_F(scanner_test, the_scanner_runs_unprivileged_with_a_clean_start)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the scanner's user is switched to only from root";
    namespace scan = zorvane::service::manager::scan;
    constexpr auto passed = zorvane::libpkt::data::application_t_verification_t_status_e_passed_k;
    constexpr auto failed = zorvane::libpkt::data::application_t_verification_t_status_e_failed_k;
    const std::string user = zorvane::libplatform::process::first_user(scan::scanner_users);
    ASSERT_FALSE(user.empty());
    const passwd* pw = ::getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr);
    // The stand-in reports its user, environment and signal mask beside the file.
    const std::string probe = dir + "/probe";
    // ZV_PROBE is the path of the probe program, set by the build. The copy lies in the test
    // folder, which SetUp has opened to other users, so the scanner's user can reach and start it.
    fs::copy_file(ZV_PROBE, probe);
    ::chmod(probe.c_str(), 0755);
    // A blocked signal stays blocked across fork and exec. With two signals blocked here, an empty
    // mask in the report shows that the mask was reset for the scanner. The variable set below
    // does the same for the environment.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    ::setenv("ZV_SERVICE_SECRET", "x", 1);

    app_resolver_t resolver(fake, {probe, 10000});
    auto request = request_for(file);
    // The result is just kept here and judged after the environment and the signal mask are back
    // as they were.
    const bool ran = resolver.check_with_attachment_services(request.info);
    ::unsetenv("ZV_SERVICE_SECRET");
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_TRUE(ran);
    EXPECT_EQ(request.info.app().verification().status(), passed);
    std::ifstream in(file + ".report");
    std::vector<std::string> env;
    std::string uid_line, blocked, ignored;
    // Sorts the report by line prefix. Each variable has a line of its own, so env ends up holding
    // the scanner's entire environment.
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("uid=", 0) == 0)
            uid_line = l;
        else if (l.rfind("env=", 0) == 0)
            env.push_back(l.substr(4));
        else if (l.rfind("SigBlk:", 0) == 0)
            blocked = l;
        else if (l.rfind("SigIgn:", 0) == 0)
            ignored = l;
    }
    const std::string uid = std::to_string(pw->pw_uid);
    // Real and effective user both have to be the scanner's. If only the effective one had
    // changed, the process could switch back to root.
    EXPECT_EQ(uid_line, "uid=" + uid + " euid=" + uid) << "as " << user;
    // Exactly one entry, the fixed search path. Comparing the whole list excludes the variable set
    // above along with anything else the service has in its environment.
    EXPECT_EQ(env, std::vector<std::string>{scan::scanner_path});
    EXPECT_EQ(blocked, "SigBlk:\t0000000000000000");
    EXPECT_EQ(ignored, "SigIgn:\t0000000000000000");

    // A file its user cannot read is not scanned, and the check fails as a scan of an
    // unreadable file fails.
    const std::string secret = dir + "/secret-tool";
    spill(secret, "abc");
    ::chmod(secret.c_str(), 0600);
    auto denied = request_for(secret);
    // True although the scanner never started, as the missing report below shows. An unreadable
    // file thus counts as a failed check, unlike a missing scanner, which gives false and
    // not_checked.
    EXPECT_TRUE(resolver.check_with_attachment_services(denied.info));
    EXPECT_EQ(denied.info.app().verification().status(), failed);
    EXPECT_FALSE(fs::exists(secret + ".report")) << "the scanner ran";
}
