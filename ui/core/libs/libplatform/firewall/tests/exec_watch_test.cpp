// The record of sockets carried across an exec, from real processes: a child that runs
// another program holding this process's socket has it named with this program; a
// socket it never held, and every socket once it has ended, with none.
#include <libplatform/firewall/linux/exec_watch.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace zorvane::libplatform::firewall;
using namespace zorvane::libplatform::firewall::lnx;

std::uint64_t inode_of(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Asks `watch` until `done` holds; real time, bounded: the events come from the kernel
// as another process runs.
template <typename F>
bool until(exec_watch_t& watch, F&& done)
{
    for (int i = 0; i < 400; ++i) {
        watch.on_events();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(exec_watch_test, a_socket_carried_across_an_exec_is_named_with_the_program_before)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "process events need root";
    exec_watch_t watch;
    zorvane::libplatform::error_t error;
    if (!watch.open(error))
        GTEST_SKIP() << "no process events here: " << error.text();
    const int carried = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(carried, 0);
    const std::string probe = ZV_FIREWALL_PROBE;
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(probe.c_str(), probe.c_str(), "hold", "5000", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    const int later = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const file_id_t self = file_id_of("/proc/self/exe");
    ASSERT_TRUE(until(watch, [&] { return watch.carried(child, inode_of(carried)) != nullptr; }))
        << "the child's exec was never recorded";
    const auto* before = watch.carried(child, inode_of(carried));
    ASSERT_EQ(before->size(), 1u);
    EXPECT_EQ(before->back().file, self) << "named with the program that held it before the exec";
    EXPECT_EQ(watch.carried(child, inode_of(later)), nullptr) << "a socket the child never held";
    EXPECT_EQ(watch.carried(::getpid(), inode_of(carried)), nullptr) << "made here, under this program";

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(until(watch, [&] { return watch.carried(child, inode_of(carried)) == nullptr; }))
        << "an ended process's record goes with it";
    ::close(carried);
    ::close(later);
}

}  // namespace
