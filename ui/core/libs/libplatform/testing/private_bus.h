/*
 * Starts a throwaway dbus-daemon before a test and ends it afterwards. SetUp makes a temporary
 * folder, writes the bus configuration there, forks the daemon and waits on a pipe for the address
 * it prints. That address goes into the environment last, so a test must connect after SetUp has
 * run. TearDown undoes whichever of these steps were reached.
 */
#pragma once
// A private D-Bus daemon for tests: started per test in a temporary folder and named as
// the system bus (DBUS_SYSTEM_BUS_ADDRESS), so stand-ins for systemd or logind can own
// their well-known names without touching the machine's bus.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zorvane::libplatform::testing {

class private_bus_test_t : public ::testing::Test {
protected:
    static constexpr const char* daemon_path = "/usr/bin/dbus-daemon";

    void SetUp() override
    {
        // gtest calls TearDown after a skip too; daemon_ at -1 and an empty dir_ then leave it no
        // process or folder to clean up.
        if (access(daemon_path, X_OK) != 0)
            GTEST_SKIP() << "no " << daemon_path << " on this system to run a private bus";
        std::string tmpl = (std::filesystem::temp_directory_path() / "zv_bus_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        const std::string config = dir_ + "/bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << dir_
                              << "/socket</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const std::string config_arg = "--config-file=" + config;
        const std::string print_arg = "--print-address=" + std::to_string(fds[1]);
        daemon_ = fork();
        ASSERT_GE(daemon_, 0);
        if (daemon_ == 0) {
            close(fds[0]);
            // --nofork keeps the daemon under the forked pid, which TearDown signals and reaps.
            // The pipe's write end stays open across execv, so with fds[1] at 6 the daemon prints
            // to descriptor 6.
            const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", print_arg.c_str(), nullptr};
            execv(daemon_path, const_cast<char* const*>(argv));
            _exit(127);
        }
        // With this copy open, the read below would never see end of file if the daemon exited
        // without printing.
        close(fds[1]);
        std::string line;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        close(fds[0]);
        ASSERT_FALSE(line.empty()) << "the bus daemon gave no address";
        address_ = line;
        ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1), 0);
    }

    void TearDown() override
    {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    pid_t daemon_ = -1;
    std::string dir_;
    std::string address_;
};

}  // namespace zorvane::libplatform::testing
