#pragma once
// Processes and the sockets they hold, read from /proc: the socket inodes behind a
// process's descriptors, the process that holds an inode, its executable.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvane::libplatform::os {

// A symbolic link's target; empty when it cannot be read.
std::string read_link(const std::string& path);
// The executable of a process; empty when unknown.
std::string read_exe(std::uint64_t pid, const std::string& proc_root = "/proc");
// The inode of a descriptor link "socket:[N]"; 0 for anything else.
std::uint64_t socket_inode_of(std::string_view link);

// Every process id under `proc_root`, in the order the folder lists them.
std::vector<std::uint64_t> list_pids(const std::string& proc_root = "/proc");

// Hands each socket inode the process holds, with its descriptor, to `on_inode` until
// it returns false. False, with errno set, when the descriptor folder cannot be read.
bool for_each_socket(std::uint64_t pid, const std::function<bool(std::uint64_t inode, int fd)>& on_inode,
                     const std::string& proc_root = "/proc");
// True when the process holds the socket.
bool holds_socket(std::uint64_t pid, std::uint64_t inode, const std::string& proc_root = "/proc");

// The processes holding the wanted inodes (inode to pid; 0 is never looked for). Reads
// every process until all are found.
std::unordered_map<std::uint64_t, std::uint64_t> processes_of(const std::vector<std::uint64_t>& inodes,
                                                              const std::string& proc_root = "/proc");

}  // namespace zorvane::libplatform::os
