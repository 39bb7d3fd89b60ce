// Groups: names refused before anything runs, a group that exists left alone, and a
// missing one made by the real groupadd inside a mount namespace of the test's own, over
// a copy of /etc (the machine's own groups are never touched).
#include <libplatform/groups/groups.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace gr = zorvane::libplatform::groups;

namespace {

std::string host_groups()
{
    std::stringstream s;
    s << std::ifstream("/etc/group").rdbuf();
    return s.str();
}

TEST(Groups, NamesGroupaddWouldRefuseAreRefusedFirst)
{
    for (const char* bad : {"", "-x", "1abc", "Zorvane", "a b", "a/b", "abcdefghijklmnopqrstuvwxyz0123456"}) {
        zorvane::libplatform::error_t e;
        EXPECT_EQ(gr::ensure_system_group(bad, e, "/nonexistent/groupadd"), gr::ensure_e::failed_k) << bad;
        EXPECT_EQ(e.what, "name") << bad;
    }
}

TEST(Groups, AnExistingGroupRunsNothing)
{
    zorvane::libplatform::error_t e;
    EXPECT_TRUE(gr::group_exists("root"));
    // The program would fail: it is not run.
    EXPECT_EQ(gr::ensure_system_group("root", e, "/nonexistent/groupadd"), gr::ensure_e::exists_k);
}

TEST(Groups, AFailingGroupaddIsAFailure)
{
    const std::string name = "zvnogroup" + std::to_string(::getpid() % 100000);
    ASSERT_FALSE(gr::group_exists(name));
    zorvane::libplatform::error_t e;
    EXPECT_EQ(gr::ensure_system_group(name, e, "/nonexistent/groupadd"), gr::ensure_e::failed_k);
    EXPECT_EQ(e.what, "groupadd");
    EXPECT_EQ(gr::ensure_system_group(name, e, "/bin/false"), gr::ensure_e::failed_k);
    EXPECT_EQ(e.what, "groupadd");
    EXPECT_EQ(e.code, 1);
    // A tool that says yes and makes nothing.
    EXPECT_EQ(gr::ensure_system_group(name, e, "/bin/true"), gr::ensure_e::failed_k);
    EXPECT_FALSE(gr::group_exists(name));
}

TEST(Groups, AMissingGroupIsMadeBySystemGroupadd)
{
    if (::geteuid() != 0 || !fs::exists("/usr/sbin/groupadd"))
        GTEST_SKIP() << "needs root and groupadd";
    const std::string before = host_groups();
    char tmpl[] = "/tmp/zv-groups-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string etc = std::string(tmpl) + "/etc";
    const std::string name = "zvgrp" + std::to_string(::getpid() % 100000);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Its own mount namespace: /etc is a copy that groupadd may change.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(10);
        std::error_code ec;
        fs::copy("/etc", etc, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (::mount(etc.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(11);
        zorvane::libplatform::error_t e;
        if (gr::group_exists(name))
            ::_exit(12);
        if (gr::ensure_system_group(name, e) != gr::ensure_e::created_k)
            ::_exit(20 + (e.code & 0x1f));
        if (!gr::group_exists(name))
            ::_exit(13);
        if (gr::ensure_system_group(name, e, "/nonexistent/groupadd") != gr::ensure_e::exists_k)
            ::_exit(14);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::remove_all(tmpl);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(host_groups(), before) << "the machine's groups are left as they were";
    EXPECT_FALSE(gr::group_exists(name));
}

}  // namespace
