/*
 * Creates accounts by running the system's account tools as child processes, one after the other,
 * then looks up the ids the system gave them. The constructor stops at the first step that fails,
 * with reason set, and raises available only at its very end. Users and the extra group are
 * recorded as they are made, and the destructor removes what was recorded, so a constructor that
 * stopped halfway is still followed by a clean-up.
 */
#pragma once
// Users made for one test with useradd and removed after it, so programs can be
// started as real, unprivileged users. `available` is false (with the reason) where
// this cannot be done: not root, or no useradd.
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::libplatform::logins::testing {

class test_users_t {
public:
    struct user_t {
        std::string name;
        std::uint32_t uid = 0;
        std::uint32_t gid = 0;
    };

    // Users named <prefix><pid><letter>; the first is also in an extra group.
    test_users_t(const std::string& prefix, int count)
    {
        if (geteuid() != 0) {
            reason = "needs root to add test users";
            return;
        }
        if (access(useradd, X_OK) != 0 || access(userdel, X_OK) != 0 || access(groupadd, X_OK) != 0) {
            reason = "no useradd/userdel/groupadd on this system";
            return;
        }
        // With prefix "zt", pid 4321 and count 2 this gives group zt4321g and users zt4321a and
        // zt4321b.
        const std::string base = prefix + std::to_string(getpid());
        extra_group = base + "g";
        if (!run({groupadd, extra_group})) {
            reason = "groupadd failed";
            // Emptied so the destructor does not try to delete a group that was not made.
            extra_group.clear();
            return;
        }
        if (const group* g = getgrnam(extra_group.c_str()))
            extra_gid = g->gr_gid;
        for (int i = 0; i < count; ++i) {
            const std::string name = base + char('a' + i);
            std::vector<std::string> args = {useradd, "-M", "-U", "-d", "/nonexistent", "-s", "/usr/sbin/nologin"};
            if (i == 0) {
                args.push_back("-G");
                args.push_back(extra_group);
            }
            args.push_back(name);
            if (!run(args)) {
                reason = "useradd failed for " + name;
                return;
            }
            const passwd* pw = getpwnam(name.c_str());
            if (!pw) {
                reason = "no passwd entry for " + name;
                return;
            }
            users.push_back({name, pw->pw_uid, pw->pw_gid});
        }
        available = true;
    }

    ~test_users_t()
    {
        for (const auto& u : users)
            run({userdel, u.name});
        if (!extra_group.empty())
            run({groupdel, extra_group});
    }

    // A copy would delete the same accounts a second time.
    test_users_t(const test_users_t&) = delete;
    test_users_t& operator=(const test_users_t&) = delete;

    bool available = false;
    std::string reason;
    std::vector<user_t> users;
    std::string extra_group;
    std::uint32_t extra_gid = 0;

private:
    static constexpr const char* useradd = "/usr/sbin/useradd";
    static constexpr const char* userdel = "/usr/sbin/userdel";
    static constexpr const char* groupadd = "/usr/sbin/groupadd";
    static constexpr const char* groupdel = "/usr/sbin/groupdel";

    static bool run(const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        // The strings are all in place before their pointers are taken, and they outlive the fork
        // and execv.
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            execv(argv[0], argv.data());
            // Reached only when execv fails; _exit skips the exit handlers and stream flushing
            // inherited from the test process.
            _exit(127);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

}  // namespace zorvane::libplatform::logins::testing
