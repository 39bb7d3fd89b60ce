#include <libplatform/folders/folders.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace f = zorvane::libplatform::folders;

namespace {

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
