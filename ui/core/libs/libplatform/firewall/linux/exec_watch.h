#pragma once
// Sockets a process brought with it across an exec, for the verdicts that judge a
// connection by the processes holding its socket: a socket made (or connected) by one
// program and handed on to another through fork and exec is judged by both, so a
// blocked program cannot connect, hand its socket to a child running an allowed
// program, close its own copy before the verdict and take the socket back after it.
// The kernel's process events (fork, exec, exit) keep the record: at each exec the
// process's socket descriptors are read, and every one of them is named with the
// program the process ran before; a child inherits its parent's record at fork. Where
// the program before an exec is not known (events lost, a parent never seen), its
// sockets are named with an unknown program, which the verdict refuses.
#include <libplatform/error.h>
#include <libplatform/firewall/linux/owners.h>
#include <libplatform/os/fd.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zorvane::libplatform::firewall::lnx {

// Not thread-safe: the verdict thread owns it.
class exec_watch_t {
public:
    // Reads the processes that run now and subscribes to the process events (in the
    // initial network namespace, the only one the kernel sends them to). False with the
    // failed step when the events cannot be had.
    bool open(error_t& error);
    void close();
    int fd() const { return fd_.get(); }
    // Reads what the kernel queued; call when fd() is readable, and before a verdict.
    void on_events();

    // The programs the process `pid` ran before it ran its current one while it held
    // the socket `inode` (oldest first; an owner with no path and no file: not known).
    // Empty when the process made or got the socket under its current program.
    const std::vector<owner_t>* carried(std::uint64_t pid, std::uint64_t inode) const;

    // Reads that found the kernel's queue overrun (events lost, the processes read again).
    std::uint64_t overruns() const { return overruns_; }
    std::size_t processes() const { return procs_.size(); }

    static constexpr std::size_t max_processes = 1 << 17;

private:
    struct proc_t {
        owner_t exe;
        bool known = false;  // its program is known (seen since its fork, or at the start)
        std::unordered_map<std::uint64_t, std::vector<owner_t>> carried;
    };
    void on_fork(std::uint64_t parent, std::uint64_t child);
    void on_exec(std::uint64_t pid);
    // After lost events: the processes read again, those that ran another program
    // meanwhile (or appeared) recorded as after an exec.
    void rescan();
    static owner_t program_of(std::uint64_t pid);

    os::fd_t fd_;
    std::unique_ptr<char[]> buf_;
    std::unordered_map<std::uint64_t, proc_t> procs_;
    std::uint64_t overruns_ = 0;
};

}  // namespace zorvane::libplatform::firewall::lnx
