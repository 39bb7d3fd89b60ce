/*
 * Checks the folder functions against a changed environment and real files in temporary folders.
 * Environment variables belong to the whole process, so a value left behind would change the
 * results of later tests; env_guard_t therefore puts back what it replaced when its test ends. The
 * expected paths are written out by hand or taken from std::filesystem.
 */
#include <libplatform/folders/folders.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace f = zorvane::libplatform::folders;

namespace {

// Sets a variable, or unsets it when v is null, for the length of a scope. had tells an unset
// variable from one set to an empty string, so each is restored as it was. The old value is copied
// because the pointer from getenv() may not survive setenv().
struct env_guard_t {
    std::string name;
    std::string old;
    bool had;
    env_guard_t(const char* n, const char* v) : name(n)
    {
        const char* o = std::getenv(n);
        had = o != nullptr;
        if (had)
            old = o;
        if (v)
            setenv(n, v, 1);
        else
            unsetenv(n);
    }
    ~env_guard_t()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

}  // namespace

TEST(folders, root_prefixes_owned_folders_only)
{
    env_guard_t root("ZORVANE_ROOT", "/tmp/zvroot/");
    env_guard_t xdg("XDG_CONFIG_HOME", "/home/u/.cfg");
    env_guard_t tmp("TMPDIR", "/var/tmp/");
    EXPECT_EQ(f::folder_path(1), "/tmp/zvroot/var/lib");
    // The absolute path is appended to the root as it stands: "/tmp/zvroot/" loses its slash and
    // "/home/u/.cfg" follows.
    EXPECT_EQ(f::folder_path(0), "/tmp/zvroot/home/u/.cfg");
    EXPECT_EQ(f::folder_path(2), "/var/tmp");
}

TEST(folders, defaults_without_environment)
{
    env_guard_t root("ZORVANE_ROOT", nullptr);
    env_guard_t xdg("XDG_CONFIG_HOME", nullptr);
    env_guard_t home("HOME", "/home/someone");
    env_guard_t tmp("TMPDIR", nullptr);
    EXPECT_EQ(f::folder_path(1), "/var/lib");
    EXPECT_EQ(f::folder_path(0), "/home/someone/.config");
    EXPECT_EQ(f::folder_path(2), "/tmp");
    EXPECT_EQ(f::folder_path(3), "");
    EXPECT_EQ(f::folder_path(100), "");
}

TEST(folders, executable_dir_is_this_test)
{
    std::string exe = f::executable_path();
    ASSERT_FALSE(exe.empty());
    EXPECT_NE(exe.find("libplatform_folders_test"), std::string::npos);
    EXPECT_EQ(f::executable_dir() + "/libplatform_folders_test", exe);
}

TEST(folders, well_known_folders_with_or_without_slash)
{
    EXPECT_EQ(f::get_folder_path(3, true), "");
    EXPECT_EQ(f::get_folder_path(100, false), "");

    // mkdtemp() writes the final name over the six X characters, so tmpl itself becomes the path
    // of the new folder.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zv_folders_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The destructor removes the folder even when a later ASSERT leaves the test early.
    const struct dir_t {
        std::string p;
        const std::string& path() const { return p; }
        ~dir_t() { std::filesystem::remove_all(p); }
    } dir{tmpl};
    const char* old_tmp = std::getenv("TMPDIR");
    const std::string saved = old_tmp ? old_tmp : "";
    ::setenv("TMPDIR", (dir.path() + "/").c_str(), 1);
    EXPECT_EQ(f::get_folder_path(2, true), dir.path() + "/");
    EXPECT_EQ(f::get_folder_path(2, false), dir.path());
    ::setenv("ZORVANE_ROOT", dir.path().c_str(), 1);
    EXPECT_EQ(f::get_folder_path(1, true), dir.path() + "/var/lib/");
    ::unsetenv("ZORVANE_ROOT");
    if (old_tmp)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");

    const std::string module = f::get_module_dir(true);
    ASSERT_FALSE(module.empty());
    EXPECT_EQ(module.back(), '/');
    EXPECT_EQ(module, std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/");
    EXPECT_EQ(f::get_module_dir(false) + "/", module);
}

TEST(folders, executable_files_are_regular_files_with_a_run_bit)
{
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "zv_exec_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path dir(tmpl);
    const auto file = [&](const char* name, fs::perms mode) {
        const fs::path p = dir / name;
        std::FILE* out = std::fopen(p.c_str(), "w");
        std::fputs("#!/bin/sh\n", out);
        std::fclose(out);
        // The mode is set after writing, so the umask applied when the file was created has no say
        // in the run bit.
        fs::permissions(p, mode);
        return p;
    };
    const fs::path runnable = file("runnable", fs::perms::owner_all);
    file("plain", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(dir / "folder");
    fs::create_symlink(runnable, dir / "link");
    fs::create_symlink(dir / "gone", dir / "dangling");

    const struct {
        const char* name;
        bool executable;
    } cases[] = {
        {"runnable", true}, {"link", true},      {"plain", false},
        {"folder", false},  {"dangling", false}, {"missing", false},
    };
    // A link counts through its target, so "link" passes and "dangling" fails. "folder" fails
    // although folders usually carry the same permission bit, because only regular files count.
    for (const auto& c : cases)
        EXPECT_EQ(f::is_executable_file((dir / c.name).string()), c.executable) << c.name;
    EXPECT_FALSE(f::is_executable_file(""));
    fs::remove_all(dir);
}
