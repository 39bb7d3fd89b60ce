// The dpkg backend on this machine's database and on a copied fixture database.
#include <libplatform/package/package.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace pkg = zorvane::libplatform::package;

namespace {

std::string data_dir()
{
    // Without ZV_TEST_DATA the path is relative, so the fixtures are then found only when the
    // tests run from the folder that holds tests/data.
    const char* dir = std::getenv("ZV_TEST_DATA");
    return dir ? dir : "tests/data";
}

std::string slurp(const std::string& path)
{
    // A file that cannot be opened reads as an empty string and raises no error, so a test that
    // depends on the content has to check for that itself, as the icon test does.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void spill(const std::string& path, const std::string& text)
{
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file, so the text can be read back as soon as this returns. Earlier content is replaced.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A private folder removed with its content at the end of the test.
struct temp_dir_t {
    temp_dir_t()
    {
        // mkdtemp writes the chosen name over the six X's in place, so it needs a writable buffer.
        // On failure the path stays empty, which the tests assert against and the destructor takes
        // as nothing to remove.
        std::string tmpl = (fs::temp_directory_path() / "zv-package-XXXXXX").string();
        path = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~temp_dir_t()
    {
        // The error_code form keeps a file system error from being thrown out of the destructor,
        // which would end the whole test program.
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    std::string path;
};

bool is_hex32(const std::string& s)
{
    // Upper-case digits fail here too, so a digest that was not folded to lower case is noticed.
    return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The fixture database copied into `tmp`, for a test that installs packages into it.
pkg::dpkg_paths_t copied_fixture(const temp_dir_t& tmp)
{
    // The copy has to be recursive to bring the info folder with the file lists along. Only
    // admin_dir is redirected below; the desktop entry and icon folders stay the system's.
    fs::copy(data_dir() + "/dpkg", tmp.path + "/dpkg", fs::copy_options::recursive);
    pkg::dpkg_paths_t paths;
    paths.admin_dir = tmp.path + "/dpkg";
    return paths;
}

// Adds an installed package with its file list to the database at `paths`.
void install(const pkg::dpkg_paths_t& paths, const std::string& name, const std::string& version,
             const std::string& list)
{
    // The newline before "Package" makes a blank line after a last entry that ends in a newline.
    // Without it the new fields would run on into that entry instead of starting one of their own.
    spill(paths.admin_dir + "/status", slurp(paths.admin_dir + "/status") + "\nPackage: " + name +
                                           "\nStatus: install ok installed\nVersion: " + version +
                                           "\nDescription: installed later\n");
    // The list goes by the bare name because the entry written above has no Architecture field.
    spill(paths.admin_dir + "/info/" + name + ".list", list);
}

}  // namespace

// Uses the real database, so it needs a Debian-based machine where coreutils is installed.
TEST(dpkg_db, owner_of_a_system_program)
{
    auto db = pkg::make_system_package_db();
    pkg::owner_t owner;
    ASSERT_TRUE(db->find_owner("/usr/bin/true", owner));
    EXPECT_EQ(owner.package, "coreutils");
    EXPECT_FALSE(owner.version.empty());
    EXPECT_EQ(owner.description, "GNU core utilities");
    // Merged /usr: coreutils lists /bin/true; either spelling names the same file.
    EXPECT_TRUE(owner.listed_path == "/usr/bin/true" || owner.listed_path == "/bin/true") << owner.listed_path;
    EXPECT_TRUE(is_hex32(owner.md5)) << owner.md5;

    // A second, fresh object makes sure the answer for the linked spelling is not left over from
    // the first question.
    pkg::owner_t again;
    ASSERT_TRUE(db->find_owner("/bin/true", again)) << "the linked spelling";
    EXPECT_EQ(again.package, "coreutils");
    EXPECT_EQ(again.md5, owner.md5);
}

TEST(dpkg_db, diverted_program_of_this_system)
{
    // postgresql-common puts its own pg_config where libpq-dev's was.
    if (!fs::exists("/usr/bin/pg_config") || !fs::exists("/usr/bin/pg_config.libpq-dev"))
        GTEST_SKIP() << "no diverted pg_config here";
    auto db = pkg::make_system_package_db();
    pkg::owner_t owner;
    ASSERT_TRUE(db->find_owner("/usr/bin/pg_config", owner));
    EXPECT_EQ(owner.package, "postgresql-common");
    ASSERT_TRUE(db->find_owner("/usr/bin/pg_config.libpq-dev", owner));
    EXPECT_EQ(owner.package, "libpq-dev");
    // The file is asked for under its present name, but a diversion does not rewrite the package's
    // list, so the listed path is still the one without the suffix.
    EXPECT_EQ(owner.listed_path, "/usr/bin/pg_config");
}

TEST(dpkg_db, paths_no_package_owns)
{
    temp_dir_t tmp;
    ASSERT_FALSE(tmp.path.empty());
    // The file really exists, so a refusal for it comes from the package lists and not from a
    // missing file.
    spill(tmp.path + "/mine", "x");
    auto db = pkg::make_system_package_db();
    const std::string cases[] = {
        tmp.path + "/mine",  // written by this test
        "/usr/bin/TRUE",     // letter case matters
        "usr/bin/true",      // relative
        "",
    };
    for (const std::string& path : cases) {
        pkg::owner_t owner;
        EXPECT_FALSE(db->find_owner(path, owner)) << path << " owned by " << owner.package;
    }
}

TEST(dpkg_db, fixture_database)
{
    pkg::dpkg_paths_t paths;
    paths.admin_dir = data_dir() + "/dpkg";
    paths.application_dirs.clear();
    auto db = pkg::make_dpkg_package_db(paths);

    struct case_t {
        const char* what;
        const char* path;
        bool found;
        const char* package;
        const char* architecture;
        const char* md5;
        // Filled only for files moved aside, where the path asked for and the path listed differ:
        // asking for tool.distrib has to give the listed tool.
        const char* listed = nullptr;  // the path itself when not given
    };
    // The last four rows follow the fixture's two diversions. The first moves zvbase's tool to
    // tool.distrib, so zvdemo owns the plain name. The second is the administrator's, who is no
    // package, so /opt/zvbase/bin/local has no owner while local.orig still belongs to zvbase.
    const case_t cases[] = {
        {"listed with a digest", "/opt/zvdemo/bin/demo", true, "zvdemo", "amd64", "0123456789abcdef0123456789abcdef"},
        {"listed without a digest", "/opt/zvdemo/bin/no digest", true, "zvdemo", "amd64", ""},
        {"list of a removed package", "/opt/zvgone/bin/gone", false, "", "", ""},
        {"architecture-qualified list", "/usr/lib/i386-linux-gnu/libzvdemo.so.1", true, "libzvdemo1", "i386", ""},
        {"other architecture", "/usr/lib/x86_64-linux-gnu/libzvdemo.so.1", true, "libzvdemo1", "amd64", ""},
        {"not listed", "/opt/zvdemo/bin/other", false, "", "", ""},
        {"start of a listed path", "/opt/zvdemo/bin/dem", false, "", "", ""},
        {"listed path with more after it", "/opt/zvdemo/bin/demo/x", false, "", "", ""},
        {"folder two packages list: the first list", "/opt", true, "zvbase", "all", ""},
        {"first line of a list", "/.", true, "zvdemo", "amd64", ""},
        {"diverting package's file", "/opt/zvdemo/bin/tool", true, "zvdemo", "amd64",
         "33333333333333333333333333333333"},
        {"file moved aside by a diversion", "/opt/zvdemo/bin/tool.distrib", true, "zvbase", "all",
         "11111111111111111111111111111111", "/opt/zvdemo/bin/tool"},
        {"administrator's file in place of a package's", "/opt/zvbase/bin/local", false, "", "", ""},
        {"package's file moved aside by the administrator", "/opt/zvbase/bin/local.orig", true, "zvbase", "all",
         "22222222222222222222222222222222", "/opt/zvbase/bin/local"},
    };
    for (const case_t& c : cases) {
        pkg::owner_t owner;
        ASSERT_EQ(db->find_owner(c.path, owner), c.found) << c.what;
        if (!c.found)
            continue;
        EXPECT_EQ(owner.package, c.package) << c.what;
        EXPECT_EQ(owner.architecture, c.architecture) << c.what;
        EXPECT_EQ(owner.md5, c.md5) << c.what;
        EXPECT_EQ(owner.listed_path, c.listed ? c.listed : c.path) << c.what;
    }
}

TEST(dpkg_db, sees_packages_installed_after_the_first_question)
{
    temp_dir_t tmp;
    ASSERT_FALSE(tmp.path.empty());
    const pkg::dpkg_paths_t paths = copied_fixture(tmp);
    auto db = pkg::make_dpkg_package_db(paths);

    pkg::owner_t owner;
    // Asking before the install gives the object the chance to keep what it has read, so the same
    // question afterwards shows that kept data does not hide a new package.
    ASSERT_FALSE(db->find_owner("/opt/zvnew/run", owner));

    install(paths, "zvnew", "3.1", "/opt/zvnew/run\n");
    // dpkg rewrites its status file; make the change visible whatever the time resolution.
    const timespec later[2] = {{0, UTIME_OMIT}, {1, 0}};
    // The access time is left alone and the modification time becomes one second after the epoch.
    // That differs from the time before the install even where the file system keeps coarse times,
    // but it is older, so a reader that looks only for a newer time would miss it.
    ASSERT_EQ(::utimensat(AT_FDCWD, (paths.admin_dir + "/status").c_str(), later, 0), 0);

    ASSERT_TRUE(db->find_owner("/opt/zvnew/run", owner));
    EXPECT_EQ(owner.package, "zvnew");
    EXPECT_EQ(owner.version, "3.1");
}

TEST(dpkg_db, every_line_of_a_long_list)
{
    // Lists of large packages are read in pieces: lines that cross a piece's end and
    // a last line without its newline still name the package's files.
    temp_dir_t tmp;
    ASSERT_FALSE(tmp.path.empty());
    const pkg::dpkg_paths_t paths = copied_fixture(tmp);
    std::vector<std::string> files;
    std::string list;
    // The folder name grows from 0 to 96 letters and starts again, so line ends fall at shifting
    // offsets whatever the size of a piece. For i = 1 the path is /opt/zvlong/d/file1; for
    // multiples of 97 the folder name is empty and the path holds a double slash, in the list and
    // in the question alike.
    for (int i = 0; list.size() < 300000; ++i) {
        files.push_back("/opt/zvlong/" + std::string(static_cast<std::size_t>(i % 97), 'd') + "/file" +
                        std::to_string(i));
        list += files.back() + "\n";
    }
    // Drops the final newline, so the last file of the loop below checks a last line that is not
    // terminated.
    list.pop_back();
    install(paths, "zvlong", "1", list);
    auto db = pkg::make_dpkg_package_db(paths);
    for (const std::string& file : files) {
        pkg::owner_t owner;
        ASSERT_TRUE(db->find_owner(file, owner)) << file;
        ASSERT_EQ(owner.package, "zvlong") << file;
    }
    pkg::owner_t owner;
    // This is the tail of /opt/zvlong/d/file1, so a search that does not insist on the start of a
    // line would find it.
    EXPECT_FALSE(db->find_owner("/d/file1", owner)) << "the end of a listed path is not one";
}

TEST(dpkg_db, unreadable_database)
{
    pkg::dpkg_paths_t paths;
    paths.admin_dir = "/nonexistent/zv-dpkg";
    // Making the object over a missing folder has to succeed; the question then answers false.
    auto db = pkg::make_dpkg_package_db(paths);
    pkg::owner_t owner;
    EXPECT_FALSE(db->find_owner("/usr/bin/true", owner));
}

TEST(dpkg_db, icon_of_a_desktop_entry)
{
    temp_dir_t tmp;
    ASSERT_FALSE(tmp.path.empty());
    const std::string apps = tmp.path + "/applications";
    fs::create_directories(apps);
    const std::string icon16 = slurp(data_dir() + "/icons/zvdemo.png");
    ASSERT_FALSE(icon16.empty());

    pkg::dpkg_paths_t paths;
    paths.admin_dir = data_dir() + "/dpkg";
    // Replacing both default folder lists keeps the system's own entries and icons out, so only
    // the entry written for a row can give the answer.
    paths.application_dirs = {apps};
    paths.icon_dirs = {data_dir() + "/icons"};

    struct case_t {
        const char* what;
        std::string entry;
        const char* program;
        bool found;
    };
    // The name with a folder, ../icons/zvdemo, leads back to the very icon the other rows find, so
    // its refusal is due to the folder in the name and not to a missing file. The zvlarge row
    // likewise names an icon that exists but has the wrong size.
    const case_t cases[] = {
        {"absolute program, theme icon", "[Desktop Entry]\nExec=/usr/bin/true --x\nIcon=zvdemo\n", "/usr/bin/true",
         true},
        {"program found on the search path", "[Desktop Entry]\nExec=true\nIcon=zvdemo\n", "/usr/bin/true", true},
        {"program through the linked folder", "[Desktop Entry]\nExec=/bin/true\nIcon=zvdemo\n", "/usr/bin/true", true},
        {"icon given as a file", "[Desktop Entry]\nExec=/usr/bin/true\nIcon=" + data_dir() + "/icons/zvdemo.png\n",
         "/usr/bin/true", true},
        {"icon name with extension", "[Desktop Entry]\nExec=/usr/bin/true\nIcon=zvdemo.png\n", "/usr/bin/true", true},
        {"only a 32-pixel icon", "[Desktop Entry]\nExec=/usr/bin/true\nIcon=zvlarge\n", "/usr/bin/true", false},
        {"icon name with a folder", "[Desktop Entry]\nExec=/usr/bin/true\nIcon=../icons/zvdemo\n", "/usr/bin/true",
         false},
        {"entry of another program", "[Desktop Entry]\nExec=/usr/bin/false\nIcon=zvdemo\n", "/usr/bin/true", false},
        {"program that does not exist", "[Desktop Entry]\nExec=/usr/bin/true\nIcon=zvdemo\n", "/nonexistent/true",
         false},
    };
    for (const case_t& c : cases) {
        // Each row overwrites the same entry file and makes a new database object, so nothing from
        // the row before can answer.
        spill(apps + "/zvtest.desktop", c.entry);
        auto db = pkg::make_dpkg_package_db(paths);
        std::string png;
        ASSERT_EQ(db->find_icon(c.program, png), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(png, icon16) << c.what;
        }
    }
}
