// Desktop entries in real folders: which entry names which program, what is passed over
// (no Exec, a broken file, a shell line, a missing program, a launcher, a user's entry
// for a file that user does not own), thousands of entries, and reading again on change.
#include <libplatform/desktop/desktop.h>
#include <libplatform/desktop/linux/entry_parse.h>

#include <libcore/time/clock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace dk = zorvane::libplatform::desktop;
namespace le = zorvane::libplatform::desktop::linux_entries;

namespace {

// Gives each test a folder tree of its own with two application folders and a place for programs,
// removed afterwards, so the entries of the machine running the test play no part.
class Tree : public ::testing::Test {
protected:
    fs::path top;
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/zv-desktop-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        top = tmpl;
        fs::create_directories(top / "share/applications");
        fs::create_directories(top / "local/applications");
        fs::create_directories(top / "bin");
    }
    void TearDown() override { fs::remove_all(top); }

    // Makes a file that the index accepts as a program: regular and with execute bits, which is
    // what locate checks. It is never run, so its content does not matter.
    std::string program(const std::string& rel)
    {
        const fs::path p = top / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/true\n";
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        return p.string();
    }
    static void write(const fs::path& p, const std::string& text)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // Writes to share/applications unless told otherwise, the later of the two folders in dirs(),
    // so an entry put in local/applications can hide it.
    void entry(const std::string& file, const std::string& body, const char* dir = "share/applications")
    {
        write(top / dir / file, body);
    }
    // The order matters, as the earlier folder wins for equal file names. passwd_file stays empty,
    // so no user's folder is looked at unless a test sets it.
    dk::entry_dirs_t dirs() const
    {
        dk::entry_dirs_t d;
        d.system_dirs = {(top / "local/applications").string(), (top / "share/applications").string()};
        return d;
    }
    // Folds the two results into one string, so that a failed expectation prints either the wrong
    // name or "(none)".
    static std::string name_of(dk::desktop_names_t& names, const std::string& path)
    {
        std::string n;
        return names.find_name(path, n) ? n : std::string("(none)");
    }
};

// Feeds text straight to parse_entry, so the programs named need not exist and no folder is
// touched. Each refused case breaks one rule, named in its first column.
TEST(DesktopEntryParse, WhatAnEntryRuns)
{
    struct {
        const char* what;
        std::string text;
        bool ok;
        const char* name;
        const char* program;
    } cases[] = {
        {"plain", "[Desktop Entry]\nType=Application\nName=Firefox ESR\nExec=/usr/lib/firefox-esr/firefox-esr %u\n",
         true, "Firefox ESR", "/usr/lib/firefox-esr/firefox-esr"},
        {"bare program, options", "[Desktop Entry]\nName=LibreOffice Writer\nExec=libreoffice --writer %U\n", true,
         "LibreOffice Writer", "libreoffice"},
        {"quoted path with spaces", "[Desktop Entry]\nName=My Tool\nExec=\"/opt/my tools/tool\" %f\n", true, "My Tool",
         "/opt/my tools/tool"},
        // The string escape comes first: an unquoted space then parts the words.
        {"escaped space, unquoted", "[Desktop Entry]\nName=Esc\nExec=/opt/a\\sb/tool\n", false, "", ""},
        {"escaped space, quoted", "[Desktop Entry]\nName=Esc\nExec=\"/opt/a\\sb/tool\"\n", true, "Esc",
         "/opt/a b/tool"},
        {"env settings first", "[Desktop Entry]\nName=Env App\nExec=env GDK_BACKEND=x11 /usr/bin/app %U\n", true,
         "Env App", "/usr/bin/app"},
        {"localised names left", "[Desktop Entry]\nName[de]=Rechner\nName=Calculator\nExec=calc\n", true, "Calculator",
         "calc"},
        {"no Exec", "[Desktop Entry]\nName=Nothing\n", false, "", ""},
        {"no Name", "[Desktop Entry]\nExec=/usr/bin/x\n", false, "", ""},
        {"no group", "Name=Loose\nExec=/usr/bin/x\n", false, "", ""},
        {"another group only", "[Desktop Action new]\nName=New\nExec=/usr/bin/x\n", false, "", ""},
        {"hidden", "[Desktop Entry]\nName=Gone\nExec=/usr/bin/x\nHidden=true\n", false, "", ""},
        {"kept out of the menus", "[Desktop Entry]\nName=Python (v3.11)\nExec=/usr/bin/python3.11\nNoDisplay=true\n",
         false, "", ""},
        {"a terminal program", "[Desktop Entry]\nName=Vim\nExec=vim %F\nTerminal=true\n", true, "Vim", "vim"},
        {"a link entry", "[Desktop Entry]\nType=Link\nName=Site\nExec=/usr/bin/x\n", false, "", ""},
        {"shell line", "[Desktop Entry]\nName=Shell\nExec=sh -c \"cd /tmp && ./run\"\n", false, "", ""},
        {"bash by path", "[Desktop Entry]\nName=Shell\nExec=/bin/bash -c x\n", false, "", ""},
        {"interpreter with a script", "[Desktop Entry]\nName=Script\nExec=python3 /usr/share/s/s.py\n", false, "", ""},
        {"launcher", "[Desktop Entry]\nName=Flat\nExec=/usr/bin/flatpak run org.example.App\n", false, "", ""},
        {"unbalanced quote", "[Desktop Entry]\nName=Bad\nExec=\"/usr/bin/x\n", false, "", ""},
        {"name not UTF-8", "[Desktop Entry]\nName=Bad\xff\xfe\nExec=/usr/bin/x\n", false, "", ""},
        {"name with a control character", "[Desktop Entry]\nName=Bad\\nName\nExec=/usr/bin/x\n", false, "", ""},
        {"binary garbage",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         false, "", ""},
        {"name far too long", "[Desktop Entry]\nName=" + std::string(500, 'a') + "\nExec=/usr/bin/x\n", false, "", ""},
        {"the action's Exec not taken",
         "[Desktop Entry]\nName=Main\nExec=/usr/bin/main\n[Desktop Action x]\nExec=/usr/bin/other\n", true, "Main",
         "/usr/bin/main"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        le::parsed_entry_t e;
        ASSERT_EQ(le::parse_entry(k.text, e), k.ok);
        // Name and program are compared only for accepted entries; a refusal promises nothing
        // about them.
        if (k.ok) {
            EXPECT_EQ(e.name, k.name);
            EXPECT_EQ(e.program, k.program);
        }
    }
}

TEST_F(Tree, EachProgramByItsEntryElseNone)
{
    const std::string demo = program("bin/zvdemo");
    const std::string spaced = program("opt/my tools/zv tool");
    // A lone E9 byte is not valid UTF-8. Only the Name must be valid text; a path is matched byte
    // for byte, so this program is still found.
    const std::string odd = program(std::string("opt/caf\xe9/zvodd"));  // not UTF-8
    const std::string launcher = program("bin/zvlaunch");
    const std::string plain = program("bin/zvplain");
    entry("zvdemo.desktop", "[Desktop Entry]\nType=Application\nName=Zv Demo\nExec=" + demo + " %U\n");
    entry("spaced.desktop", "[Desktop Entry]\nName=Spaced Tool\nExec=\"" + spaced + "\" %f\n");
    entry("odd.desktop", "[Desktop Entry]\nName=Odd Place\nExec=" + odd + "\n");
    // Both entries are sound by themselves. Together they give one file two different names, and
    // the index then gives none.
    entry("a.desktop", "[Desktop Entry]\nName=Launches A\nExec=" + launcher + " --a\n");
    entry("b.desktop", "[Desktop Entry]\nName=Launches B\nExec=" + launcher + " --b\n");
    entry("noexec.desktop", "[Desktop Entry]\nName=Zv Plain\n");
    // Parses well but is dropped when its program cannot be located.
    entry("missing.desktop", "[Desktop Entry]\nName=Missing\nExec=" + (top / "bin/nothing").string() + "\n");
    // This entry and notes.txt below both mention the plain program, one through a shell line and
    // one under the wrong file ending. If either were accepted, the plain program would get a name
    // instead of "(none)".
    entry("shell.desktop", "[Desktop Entry]\nName=Shell Plain\nExec=sh -c '" + plain + "'\n");
    // The length is passed because the text begins with zero bytes, at which a plain C string
    // would end.
    entry("broken.desktop", std::string("\0\0\xff[Desktop", 10));
    entry("notes.txt", "[Desktop Entry]\nName=Not an entry\nExec=" + plain + "\n");
    // The same id in an earlier folder hides the later one.
    entry("zvdemo.desktop", "[Desktop Entry]\nName=Zv Demo (local)\nExec=" + demo + "\n", "local/applications");

    // Nothing is read yet; the first question builds the index, so all entries have to be in place
    // before it.
    auto names = dk::make_desktop_names(dirs());
    EXPECT_EQ(name_of(*names, demo), "Zv Demo (local)");
    EXPECT_EQ(name_of(*names, spaced), "Spaced Tool");
    EXPECT_EQ(name_of(*names, odd), "Odd Place");
    EXPECT_EQ(name_of(*names, launcher), "(none)") << "two names for one program: a launcher";
    EXPECT_EQ(name_of(*names, plain), "(none)");
    EXPECT_EQ(name_of(*names, (top / "bin/nothing").string()), "(none)");
    EXPECT_EQ(name_of(*names, ""), "(none)");
    // Through a link to the file: the same program.
    fs::create_symlink(demo, top / "bin/demo-link");
    // The link is newer than the index and lies in a folder the index does not watch. It is found
    // all the same, because find_name resolves the path asked about before it looks it up.
    EXPECT_EQ(name_of(*names, (top / "bin/demo-link").string()), "Zv Demo (local)");
}

TEST_F(Tree, ThousandsOfEntriesAreReadOnceAndAgainOnChange)
{
    // The index takes its time from the libcore clock, so the test decides when the folders may be
    // looked at again. It stands still between the steps.
    zorvane::libcore::clock::manual_clock_t clock;
    const std::string target = program("bin/zvmany");
    // Each of these entries is read and parsed and then dropped, as its program does not exist.
    // This makes the first reading costly without adding names to the index.
    for (int i = 0; i < 3000; ++i)
        entry("other" + std::to_string(i) + ".desktop", "[Desktop Entry]\nName=Other " + std::to_string(i) +
                                                            "\nExec=" + (top / "bin/absent").string() +
                                                            std::to_string(i) + " %U\n");
    entry("many.desktop", "[Desktop Entry]\nName=Many\nExec=" + target + "\n");
    auto names = dk::make_desktop_names(dirs());
    EXPECT_EQ(name_of(*names, target), "Many");
    // Once read, a question is a look-up: a thousand take far less than one reading.
    const auto t0 = std::chrono::steady_clock::now();
    // The manual clock is not stepped here, so none of these questions looks at the folders, let
    // alone reads them again. The time is taken from the real clock, with a wide limit so that a
    // slow machine does not fail the test.
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(name_of(*names, target), "Many");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));

    // A new entry (written aside and renamed in, as packages do) shows once the folders
    // are looked at again.
    const std::string later = program("bin/zvlater");
    // The leading dot and the ending .tmp both keep the unfinished file from counting as an entry.
    // The rename then makes it appear whole, and it changes the folder's time.
    write(top / "share/applications/.later.tmp", "[Desktop Entry]\nName=Later\nExec=" + later + "\n");
    fs::rename(top / "share/applications/.later.tmp", top / "share/applications/later.desktop");
    // The folder's time as a later second has it (file clocks tick coarser than this test).
    const fs::path folder = top / "share/applications";
    // Pushes the folder's time on by a whole second, so its stamp differs from the first reading's
    // even if both fell in the same tick of the file system's clock.
    fs::last_write_time(folder, fs::last_write_time(folder) + std::chrono::seconds(1));
    // Exactly the time after which the index may look again, and the limit itself counts. With
    // less, the old index would still answer and the new entry would not show.
    clock.step(2000);
    EXPECT_EQ(name_of(*names, later), "Later");
    fs::remove(top / "share/applications/many.desktop");
    // Two seconds this time, so the result differs from the stamp kept after the first push. The
    // rebuild starts from an empty index, which is how a removed entry loses its name.
    fs::last_write_time(folder, fs::last_write_time(folder) + std::chrono::seconds(2));
    clock.step(2000);
    EXPECT_EQ(name_of(*names, target), "(none)");
}

TEST_F(Tree, AUsersEntryNamesOnlyThatUsersOwnPrograms)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to another user";
    const std::string mine = program("home/ada/bin/adatool");
    const std::string system = program("bin/systool");
    // Only this program changes hands; the one in bin stays root's. Both lie in folders the test
    // made, so ownership alone sets them apart.
    ASSERT_EQ(::chown(mine.c_str(), 4242, 4242), 0);
    const fs::path apps = top / "home/ada/.local/share/applications";
    write(apps / "ada.desktop", "[Desktop Entry]\nName=Ada's Tool\nExec=" + mine + "\n");
    write(apps / "spoof.desktop", "[Desktop Entry]\nName=Totally Safe\nExec=" + system + "\n");
    // Both entries belong to uid 4242, so both pass the check on the entry file. The second must
    // therefore fail on its program, which that user does not own.
    for (const char* f : {"ada.desktop", "spoof.desktop"})
        ASSERT_EQ(::chown((apps / f).c_str(), 4242, 4242), 0);
    // Another user's entry for ada's program is not ada's word.
    const fs::path bob = top / "home/bob/.local/share/applications";
    // The entry is sound in its own folder: uid 4343 owns it. What rules it out is that the
    // program belongs to uid 4242.
    write(bob / "b.desktop", "[Desktop Entry]\nName=Bob Says\nExec=" + mine + "\n");
    ASSERT_EQ(::chown((bob / "b.desktop").c_str(), 4343, 4343), 0);
    // A link in ada's folder is not read.
    write(top / "elsewhere.desktop", "[Desktop Entry]\nName=Linked\nExec=" + mine + "\n");
    // The link would lead to an entry with yet another name for the same program. If it were
    // followed, the two names would clash and the program would have none.
    fs::create_symlink(top / "elsewhere.desktop", apps / "linked.desktop");
    // Apart from the two users, the lines test what list_folders skips: root is below uid 1000,
    // "broken line" has fewer than seven fields, and 65534 is past the highest uid taken.
    write(top / "passwd", "root:x:0:0:root:/root:/bin/bash\nada:x:4242:4242::" + (top / "home/ada").string() +
                              ":/bin/sh\nbob:x:4343:4343::" + (top / "home/bob").string() +
                              ":/bin/sh\nbroken line\nnobody:x:65534:65534::/nonexistent:/bin/false\n");
    auto d = dirs();
    d.passwd_file = (top / "passwd").string();
    auto names = dk::make_desktop_names(d);
    // Getting this name back also shows that neither the other user's entry nor the linked one was
    // counted, as either would have made the program ambiguous.
    EXPECT_EQ(name_of(*names, mine), "Ada's Tool");
    EXPECT_EQ(name_of(*names, system), "(none)");
}

TEST(DesktopDirs, FromTheEnvironment)
{
    const char* saved = std::getenv("XDG_DATA_DIRS");
    // Copied now, because setenv may replace the storage that getenv's pointer refers to. Later
    // `saved` is only compared with null and not read through.
    const std::string keep = saved ? saved : "";
    // Covers three cases at once: a plain absolute folder, a relative one that is dropped, and one
    // whose final slash must not be doubled.
    setenv("XDG_DATA_DIRS", "/opt/a/share:relative:/usr/share/", 1);
    EXPECT_EQ(dk::system_entry_dirs().system_dirs,
              (std::vector<std::string>{"/opt/a/share/applications", "/usr/share/applications"}));
    // With the variable gone the default list applies, in its own order, with /usr/local/share
    // ahead of /usr/share.
    unsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(dk::system_entry_dirs().system_dirs,
              (std::vector<std::string>{"/usr/local/share/applications", "/usr/share/applications"}));
    EXPECT_EQ(dk::system_entry_dirs().passwd_file, "/etc/passwd");
    // Puts the variable back for tests that run later in the same process. If it was not set at
    // the start, the unsetenv above has already restored that.
    if (saved)
        setenv("XDG_DATA_DIRS", keep.c_str(), 1);
}

}  // namespace
