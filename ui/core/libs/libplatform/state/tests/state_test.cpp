/*
 * Checks the file backend against real files in throwaway folders, and the fake in memory. The
 * write tests compare the exact text on disk as well as the returned result, so a change in
 * formatting or map order shows up here. Reading is driven by a table of file contents, and the
 * path test changes the process environment and clears it again.
 */
#include <libplatform/state/fake/fake_state.h>
#include <libplatform/state/linux/file_state.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace zorvane::libplatform::state;

namespace {

class temp_dir_t {
public:
    temp_dir_t()
    {
        std::string templ = (fs::temp_directory_path() / "state-test-XXXXXX").string();
        // mkdtemp fills in the X characters inside templ and returns a pointer into it; path takes
        // its own copy before templ goes away.
        path = ::mkdtemp(templ.data());
    }
    ~temp_dir_t()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string path;
};

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(file_state, first_write_makes_folder_and_world_readable_file)
{
    temp_dir_t dir;
    const std::string path = dir.path + "/a/Zorvane/state";
    file_state_t store(path);
    ASSERT_EQ(result_e::ok_k, store.set_value("State", "LocalListeningPort", 26887));

    EXPECT_EQ("[State]\nLocalListeningPort=26887\n", read_text(path));
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 0777);
    ASSERT_EQ(0, ::stat((dir.path + "/a/Zorvane").c_str(), &st));
    // The folder mode passes through the umask: 022 leaves 0755, while 077 would give 0700 and
    // fail here. The file mode is set by fchmod and does not depend on it.
    EXPECT_EQ(0755u, st.st_mode & 0777);

    std::uint32_t port = 0;
    ASSERT_TRUE(store.get_value("State", "LocalListeningPort", port));
    EXPECT_EQ(26887u, port);
}

TEST(file_state, rewrite_keeps_other_values_and_leaves_no_temporary_file)
{
    temp_dir_t dir;
    const std::string path = dir.path + "/state";
    std::ofstream(path) << "[Other]\nx=1\n[State]\nLocalListeningPort=1\nkept = yes\n";
    file_state_t store(path);
    ASSERT_EQ(result_e::ok_k, store.set_value("State", "LocalListeningPort", 20001));

    // The spaces in "kept = yes" are gone because names and values are trimmed on parsing, and
    // sections and names come out in map order.
    EXPECT_EQ("[Other]\nx=1\n[State]\nLocalListeningPort=20001\nkept=yes\n", read_text(path));
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir.path)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(1, files);
}

TEST(file_state, folder_that_cannot_be_made_is_an_open_failure)
{
    temp_dir_t dir;
    std::ofstream(dir.path + "/plain") << "x";
    file_state_t store(dir.path + "/plain/Zorvane/state");
    // mkdir on "plain" reports EEXIST and is passed over; the next level then fails because its
    // parent is a file.
    EXPECT_EQ(result_e::open_failed_k, store.set_value("State", "LocalListeningPort", 1));
    file_state_t no_path("");
    EXPECT_EQ(result_e::open_failed_k, no_path.set_value("State", "LocalListeningPort", 1));
}

TEST(file_state, values_that_are_not_numbers_are_not_read)
{
    struct case_t {
        const char* what;
        const char* text;
        bool found;
        std::uint32_t value;
    };
    const case_t cases[] = {
        {"plain number", "[State]\nLocalListeningPort=7\n", true, 7},
        {"spaces and CR around", "[ State ]\r\n LocalListeningPort = 8 \r\n", true, 8},
        {"other section", "[Else]\nLocalListeningPort=7\n", false, 0},
        {"before any section", "LocalListeningPort=7\n[State]\n", false, 0},
        {"not a number", "[State]\nLocalListeningPort=7x\n", false, 0},
        {"negative", "[State]\nLocalListeningPort=-1\n", false, 0},
        {"too large", "[State]\nLocalListeningPort=4294967296\n", false, 0},
        {"empty value", "[State]\nLocalListeningPort=\n", false, 0},
        {"binary garbage", "\x01\x02[\xff\n==\n", false, 0},
    };
    temp_dir_t dir;
    const std::string path = dir.path + "/state";
    for (const auto& c : cases) {
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before get_value opens it.
        std::ofstream(path, std::ios::trunc | std::ios::binary) << c.text;
        file_state_t store(path);
        std::uint32_t v = 0;
        EXPECT_EQ(c.found, store.get_value("State", "LocalListeningPort", v)) << c.what;
        // v starts at 0, so the rejected cases also show that get_value leaves its output alone.
        EXPECT_EQ(c.value, v) << c.what;
    }
}

TEST(file_state, path_follows_the_sandbox_root)
{
    ::setenv("ZORVANE_ROOT", "/tmp/some-root/", 1);
    // The trailing slash of the root must not be doubled in the result.
    EXPECT_EQ("/tmp/some-root/var/lib/Zorvane/state", state_file_path());
    ::unsetenv("ZORVANE_ROOT");
    EXPECT_EQ("/var/lib/Zorvane/state", state_file_path());
}

TEST(fake_state, records_writes_and_fails_on_request)
{
    fake_state_t fake;
    EXPECT_EQ(result_e::ok_k, fake.set_value("State", "LocalListeningPort", 5));
    fake.fail_with(result_e::write_failed_k);
    EXPECT_EQ(result_e::write_failed_k, fake.set_value("State", "LocalListeningPort", 6));
    std::uint32_t v = 0;
    ASSERT_TRUE(fake.get_value("State", "LocalListeningPort", v));
    EXPECT_EQ(5u, v);
    // Both attempts are logged, though only the 5 was stored.
    ASSERT_EQ(2u, fake.writes().size());
    EXPECT_EQ(6u, fake.writes()[1].value);
}
