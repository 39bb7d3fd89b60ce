// Readers of outside text: Debian versions, the dpkg status file, digest lists and
// desktop entries.
#include <libplatform/package/linux/desktop_entry.h>
#include <libplatform/package/linux/dpkg_files.h>
#include <libplatform/package/version.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pkg = zorvane::libplatform::package;
namespace dpkg = zorvane::libplatform::package::linux_dpkg;

namespace {

std::string fixture(const std::string& name)
{
    const char* dir = std::getenv("ZV_TEST_DATA");
    // A missing fixture reads as empty text without an error, so tests need at least one check
    // that fails on empty input.
    std::ifstream in(std::string(dir ? dir : "tests/data") + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

TEST(pack_version, debian_versions)
{
    struct case_t {
        const char* what;
        const char* version;
        bool ok;
        pkg::packed_version_t packed;
    };
    // The epoch and the part after the last hyphen go first: 1:2.4.44-3 leaves 2.4.44, filled up
    // to {2, 4, 44, 0}. 1.2-beta-3 leaves 1.2-beta, where reading ends at the hyphen after 2. In
    // 20230311 the value 20230 still fits 16 bits but 202303 does not, so the version is refused.
    // Rows that are refused leave packed empty because it is not compared.
    const case_t cases[] = {
        {"upstream and revision", "9.1-1", true, {9, 1, 0, 0}},
        {"epoch is dropped", "1:2.4.44-3", true, {2, 4, 44, 0}},
        {"four components", "1.2.3.4", true, {1, 2, 3, 4}},
        {"fifth component ignored", "1.2.3.4.5", true, {1, 2, 3, 4}},
        {"stops at a letter", "3.0.11a-1~deb12u2", true, {3, 0, 11, 0}},
        {"security suffix", "2.36-9+deb12u4", true, {2, 36, 0, 0}},
        {"tilde pre-release", "1.0~rc1-2", true, {1, 0, 0, 0}},
        {"hyphen inside upstream keeps the last one as revision", "1.2-beta-3", true, {1, 2, 0, 0}},
        {"leading zeros", "01.002", true, {1, 2, 0, 0}},
        {"empty component ends it", "1..2", true, {1, 0, 0, 0}},
        {"largest 16-bit component", "65535.1", true, {65535, 1, 0, 0}},
        {"component over 16 bits", "65536.1", false, {}},
        {"date-like version", "20230311-1", false, {}},
        {"long digit run does not overflow", "99999999999999999999", false, {}},
        {"no leading number", "git20200101-1", false, {}},
        {"empty", "", false, {}},
        {"only an epoch", "2:", false, {}},
    };
    for (const case_t& c : cases) {
        // No row expects four sevens, so they show whether the output was written: a refused
        // version has to leave them in place.
        pkg::packed_version_t out{7, 7, 7, 7};
        EXPECT_EQ(pkg::pack_version(c.version, out), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(out, c.packed) << c.what;
        } else {
            EXPECT_EQ(out, (pkg::packed_version_t{7, 7, 7, 7})) << c.what << ": output untouched";
        }
    }
}

TEST(parse_status, installed_packages_by_list_name)
{
    const auto status = dpkg::parse_status(fixture("dpkg/status"));

    ASSERT_EQ(status.count("zvdemo"), 1u);
    const auto& demo = status.at("zvdemo");
    // The version is kept whole, with epoch and revision; cutting it down is left to pack_version.
    EXPECT_EQ(demo.version, "2:1.4.2-3+deb12u1");
    EXPECT_EQ(demo.description, "demonstration tool") << "short description only";
    EXPECT_EQ(demo.architecture, "amd64");
    // A package is found under its bare name and under its name with the architecture, because its
    // list file may be named either way.
    EXPECT_EQ(status.count("zvdemo:amd64"), 1u);

    EXPECT_EQ(status.count("zvgone"), 0u) << "configuration files only: nothing on disk";
    EXPECT_EQ(status.count("zvgone:all"), 0u);

    ASSERT_EQ(status.count("libzvdemo1:i386"), 1u);
    // Both architectures share one package name, so only the qualified keys tell the two entries
    // apart.
    EXPECT_EQ(status.at("libzvdemo1:i386").description, "demonstration library (i386)");
    EXPECT_EQ(status.at("libzvdemo1:amd64").description, "demonstration library");
}

TEST(parse_status, malformed_text)
{
    struct case_t {
        const char* what;
        const char* text;
        std::size_t entries;
    };
    // No row has an Architecture field, so each package counts once; in the fixture zvdemo is
    // stored under two keys. An unpacked package counts as well, since its files are already on
    // disk although it is not configured.
    const case_t cases[] = {
        {"empty", "", 0},
        {"no package name", "Status: install ok installed\nVersion: 1\n", 0},
        {"no status", "Package: a\nVersion: 1\n", 0},
        {"crlf lines and no final newline", "Package: a\r\nStatus: install ok installed\r\nVersion: 1", 1},
        {"field without a colon and a stray continuation", " x\nPackage: a\nnonsense\nStatus: install ok unpacked\n",
         1},
        {"blank lines of spaces separate",
         "Package: a\nStatus: install ok installed\n  \nPackage: b\nStatus: install ok installed\n", 2},
        {"colon first", ":\nPackage: a\nStatus: install ok installed\n", 1},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(dpkg::parse_status(c.text).size(), c.entries) << c.what;
}

TEST(find_md5, digest_lines)
{
    const std::string list = fixture("dpkg/info/zvdemo.md5sums");
    struct case_t {
        const char* what;
        const char* text;
        const char* path;
        const char* digest;
    };
    // The lists leave out the leading slash that the question has, so "opt/a b" answers for /opt/a
    // b, and the path runs to the end of the line, spaces included. For "/" nothing is left after
    // the slash, and that must not match a line. The fixture rows point into `list`, which has to
    // outlive the table.
    const case_t cases[] = {
        {"listed, upper case folded", list.c_str(), "/opt/zvdemo/bin/demo", "0123456789abcdef0123456789abcdef"},
        {"path compared with letter case", list.c_str(), "/opt/zvdemo/share/demo.txt", ""},
        {"not listed", list.c_str(), "/opt/zvdemo/bin/other", ""},
        {"prefix of a listed path", list.c_str(), "/opt/zvdemo/bin/de", ""},
        {"path with a space", "00000000000000000000000000000000  opt/a b\n", "/opt/a b",
         "00000000000000000000000000000000"},
        {"one space only", "00000000000000000000000000000000 opt/a\n", "/opt/a", ""},
        {"not hex", "0000000000000000000000000000000g  opt/a\n", "/opt/a", ""},
        {"short line", "0000  opt/a\n", "/opt/a", ""},
        {"empty path", list.c_str(), "/", ""},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(dpkg::find_md5(c.text, c.path), c.digest) << c.what;
}

TEST(parse_diversions, groups_of_three_lines)
{
    const auto fixture_list = dpkg::parse_diversions(fixture("dpkg/diversions"));
    // This has to stop the test on a wrong size, because the elements are indexed right after it.
    ASSERT_EQ(fixture_list.size(), 2u);
    EXPECT_EQ(fixture_list[0].from, "/opt/zvdemo/bin/tool");
    EXPECT_EQ(fixture_list[0].to, "/opt/zvdemo/bin/tool.distrib");
    EXPECT_EQ(fixture_list[0].package, "zvdemo");
    EXPECT_EQ(fixture_list[1].package, ":");

    struct case_t {
        const char* what;
        const char* text;
        std::size_t count;
    };
    // A skipped group still uses up its three lines: in "a, /b, p, /c, /d, q" the first group is
    // dropped for its relative path and /c, /d, q is read as the next. Dropping only the bad line
    // would shift each later group. In the row with five lines, /c and /d lack a package and are
    // left out.
    const case_t cases[] = {
        {"empty", "", 0},
        {"incomplete last group", "/a\n/b\np\n/c\n/d\n", 1},
        {"relative path skipped, next group still read", "a\n/b\np\n/c\n/d\nq\n", 1},
        {"empty package", "/a\n/b\n\n", 0},
        {"crlf", "/a\r\n/b\r\np\r\n", 1},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(dpkg::parse_diversions(c.text).size(), c.count) << c.what;
}

TEST(parse_desktop_entry, keys_of_the_entry_group)
{
    struct case_t {
        const char* what;
        const char* text;
        bool ok;
        const char* program;
        const char* try_exec;
        const char* icon;
    };
    // An entry is accepted when it has an icon and a program from Exec or TryExec, which is why
    // TryExec alone passes and a missing icon does not. Only the program is kept from Exec: the
    // quotes and the arguments such as %F go, while a space inside quotes stays part of the path.
    const case_t cases[] = {
        {"plain", "[Desktop Entry]\nExec=/usr/bin/vim %F\nIcon=gvim\n", true, "/usr/bin/vim", "", "gvim"},
        {"quoted program with a space", "[Desktop Entry]\nExec=\"/opt/My App/run\" --x\nIcon=a\n", true,
         "/opt/My App/run", "", "a"},
        {"unterminated quote", "[Desktop Entry]\nExec=\"/opt/run\nIcon=a\n", false, "", "", ""},
        {"try exec alone", "[Desktop Entry]\nTryExec=vim\nIcon=gvim\n", true, "", "vim", "gvim"},
        {"localized icon ignored", "[Desktop Entry]\nExec=a\nIcon[de]=b\n", false, "", "", ""},
        {"other group ignored", "[Desktop Action new]\nExec=a\nIcon=b\n", false, "", "", ""},
        {"comments and spaces", "# c\n[Desktop Entry]\n Exec = a b \nIcon = c \n", true, "a", "", "c"},
        {"no icon", "[Desktop Entry]\nExec=a\n", false, "", "", ""},
    };
    for (const case_t& c : cases) {
        // A fresh entry for each row lets a key that the text leaves out be checked as empty, as
        // the program is in the TryExec row.
        dpkg::desktop_entry_t entry;
        ASSERT_EQ(dpkg::parse_desktop_entry(c.text, entry), c.ok) << c.what;
        if (!c.ok)
            continue;
        EXPECT_EQ(entry.exec_program, c.program) << c.what;
        EXPECT_EQ(entry.try_exec, c.try_exec) << c.what;
        EXPECT_EQ(entry.icon, c.icon) << c.what;
    }
}

TEST(is_png_16, header_sizes)
{
    // The refusals below would also hold for an empty string, so this check is the one that shows
    // the fixture was read.
    EXPECT_TRUE(dpkg::is_png_16(fixture("icons/zvdemo.png")));
    EXPECT_FALSE(dpkg::is_png_16(fixture("icons/zvlarge.png"))) << "32 by 32";
    const std::string png = fixture("icons/zvdemo.png");
    // A PNG has 8 signature bytes, 8 bytes of chunk length and type, then 4 of width and 4 of
    // height, 24 in all. With 23 the last byte of the height is missing, so the size must not be
    // read.
    EXPECT_FALSE(dpkg::is_png_16(png.substr(0, 23))) << "cut inside the header";
    // The text is longer than those 24 bytes, so it is refused for its signature and not for its
    // length.
    EXPECT_FALSE(dpkg::is_png_16("GIF89a................................")) << "not PNG";
    EXPECT_FALSE(dpkg::is_png_16(""));
}
