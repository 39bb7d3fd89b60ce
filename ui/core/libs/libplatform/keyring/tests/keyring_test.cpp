// The Secret Service backend against a real GNOME Keyring on a private session bus:
// nothing is asked of a bus without a keyring, and a running one keeps, finds and
// forgets a server's password.
#include <libplatform/keyring/keyring.h>
#include <libplatform/testing/private_bus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvane::libplatform::keyring {
namespace {

constexpr const char* keyring_daemon = "/usr/bin/gnome-keyring-daemon";

class keyring_test : public testing::private_bus_test_t {
protected:
    void SetUp() override
    {
        private_bus_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1), 0);
        // The keyring's files and its control socket in the test's folder.
        std::filesystem::create_directories(dir_ + "/home");
        std::filesystem::create_directories(dir_ + "/run");
        std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
        setenv("HOME", (dir_ + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ + "/home/data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    }

    void TearDown() override
    {
        if (keyringd_ > 0) {
            kill(keyringd_, SIGTERM);
            waitpid(keyringd_, nullptr, 0);
        }
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        private_bus_test_t::TearDown();
    }

    // gnome-keyring-daemon with its secrets component, its login keyring unlocked.
    void start_keyring()
    {
        if (access(keyring_daemon, X_OK) != 0)
            GTEST_SKIP() << "no " << keyring_daemon << " (Debian's gnome-keyring) to run a Secret Service";
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        keyringd_ = fork();
        ASSERT_GE(keyringd_, 0);
        if (keyringd_ == 0) {
            dup2(in[0], 0);
            close(in[1]);
            const char* argv[] = {"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock", nullptr};
            execv(keyring_daemon, const_cast<char* const*>(argv));
            _exit(127);
        }
        close(in[0]);
        ASSERT_EQ(write(in[1], "unlock-me", 9), 9);
        close(in[1]);
    }

    pid_t keyringd_ = -1;
};

TEST_F(keyring_test, a_bus_without_a_keyring_is_asked_nothing_and_a_running_one_keeps_the_password)
{
    auto k = make_keyring();
    EXPECT_FALSE(k->store("192.0.2.10", 7007, "right horse"));
    EXPECT_FALSE(k->lookup("192.0.2.10", 7007).has_value());
    EXPECT_FALSE(k->remove("192.0.2.10", 7007));

    start_keyring();
    if (IsSkipped())
        return;
    // Ready once it owns its name and has made the login keyring.
    bool stored = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         !stored && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        stored = k->store("192.0.2.10", 7007, "right horse");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(k->store("192.0.2.10", 7100, "other horse"));
    EXPECT_EQ(std::optional<std::string>("right horse"), k->lookup("192.0.2.10", 7007));
    EXPECT_EQ(std::optional<std::string>("other horse"), k->lookup("192.0.2.10", 7100));
    EXPECT_FALSE(k->lookup("192.0.2.11", 7007).has_value());
    // Stored again: replaced, not doubled.
    EXPECT_TRUE(k->store("192.0.2.10", 7007, "new horse"));
    EXPECT_EQ(std::optional<std::string>("new horse"), k->lookup("192.0.2.10", 7007));
    EXPECT_TRUE(k->remove("192.0.2.10", 7007));
    EXPECT_FALSE(k->lookup("192.0.2.10", 7007).has_value());
    EXPECT_EQ(std::optional<std::string>("other horse"), k->lookup("192.0.2.10", 7100));
}

}  // namespace
}  // namespace zorvane::libplatform::keyring
