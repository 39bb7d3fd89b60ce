#pragma once
// Processes and their executables, kept current from the kernel's process events
// (fork, exec, exit) so an owner is named even when its process has ended by the
// time its flow is pulled, and no /proc scan is made per connection. For the
// conntrack backend it also maps socket inodes to processes: a new inode is looked
// for in the latest owners, then in the processes started since the last /proc
// listing (newest first), then in those of the socket's user, each first at the
// descriptors sockets were found at lately; every folder read refreshes the map.
#include <libplatform/error.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorvane::libplatform::socket_owners::lnx {

class proc_cache_t {
public:
    proc_cache_t() = default;
    ~proc_cache_t();
    proc_cache_t(const proc_cache_t&) = delete;
    proc_cache_t& operator=(const proc_cache_t&) = delete;

    // Subscribes to process events (in the initial network namespace, the only one
    // the kernel sends them to) and reads the processes that run now. Without the
    // events the cache still answers from /proc; false only tells that.
    bool open(error_t& error);
    // The namespace file the events are subscribed in first; empty: the calling thread's.
    std::string events_netns;
    void close();
    // Reads the processes that run now, with no events subscribed.
    void scan();
    int fd() const { return fd_; }
    // Reads the queued process events; call when fd() is readable.
    void on_events();

    // The executable of a process; empty when unknown.
    std::string exe_of(std::uint64_t pid);
    // The executable a process ran when the kernel read its file's identity (`ino`,
    // `dev` as the kernel encodes it): the process's when it still runs that file, else
    // the name last seen for that file (a program that ended, or that ran another one
    // since); empty when the file was never seen. Without an identity (0), exe_of.
    std::string exe_at(std::uint64_t pid, std::uint64_t ino, std::uint32_t dev);
    // A process of the watched namespace ran a program: its file, and the name it was
    // started by (used when the process is gone before it is read).
    void on_exec(std::uint64_t pid, std::uint64_t ino, std::uint32_t dev, const std::string& started_as);
    // Files named so far by their identity.
    std::size_t files_known() const { return files_.size(); }
    // The process holding a socket inode of user `uid`; 0 when none does. Before any
    // fd folder is read (past the latest owners' last descriptors) `still_open` is
    // asked, and again before each wider step and every recheck_every folders' worth
    // of reads (a readlink is a fraction of one): a
    // socket that closed meanwhile is not looked for any further. A socket seen in a
    // folder read earlier and closed since is named with the process it was seen in.
    std::uint64_t pid_of_inode(std::uint64_t inode, std::uint32_t uid, const std::function<bool()>& still_open = {});
    // A socket whose holder is looked for; `pid` is the holder found, 0 when none is.
    struct lookup_t {
        std::uint64_t inode = 0;
        std::uint32_t uid = 0;
        std::uint64_t pid = 0;
    };
    // The holders of many sockets at once, each found as pid_of_inode finds one, but every
    // fd folder read serves all of them and /proc is listed once: sockets that wait
    // together cost one search. `still_open(i)` is asked for `wanted[i]` where
    // pid_of_inode asks its `still_open`.
    void find_owners(std::vector<lookup_t>& wanted, const std::function<bool(std::size_t)>& still_open = {});

    std::size_t size() const { return procs.size(); }
    // Process fd folders read so far.
    std::uint64_t folders_read() const { return folders_read_; }
    std::uint64_t lost_events() const { return lost_; }

    // Ended processes stay named for this long, and at most this many are kept.
    static constexpr std::uint64_t ended_keep_ms = 30'000;
    static constexpr std::size_t max_processes = 1 << 16;
    static constexpr std::size_t max_inodes = 1 << 18;
    static constexpr std::size_t max_files = 1 << 14;
    // Processes of the socket's user tried before any /proc listing.
    static constexpr std::size_t recent_first = 16;
    // The latest socket owners, tried before anything else.
    static constexpr std::size_t recent_owners = 4;
    // A flood of connections whose holders are not found at once must not turn into a
    // /proc scan each: /proc is listed at most this many times a second, and after the
    // listings at most this many whole process lists' worth of fd folders are read
    // (a readlink at a likely descriptor counted as a fraction of one).
    static constexpr int listings_per_s = 100;
    static constexpr int full_scans_per_s = 20;
    // Folders read between two questions whether the socket is still open.
    static constexpr std::size_t recheck_every = 8;
    // The descriptors sockets were found at lately, tried in each candidate (one
    // readlink) before any fd folder is read: programs of one kind open their
    // connection at the same number, mostly the first one free after the standard three.
    static constexpr std::size_t likely_fds_kept = 3;
    static constexpr int first_free_fd = 3;
    // A folder read costs about as much as this many readlinks.
    static constexpr std::uint64_t probes_a_folder = 4;

private:
    struct proc_t {
        std::string exe;
        // The identity of `exe` as the kernel encodes it; 0: not read.
        std::uint64_t ino = 0;
        std::uint32_t dev = 0;
        std::uint32_t uid = 0;
        std::uint64_t ended_ms = 0;                 // monotonic; 0 while it runs
        std::list<std::uint64_t>::iterator recent;  // place in recent_
    };

    // `exe` and `uid` are read from /proc when not given.
    proc_t& add(std::uint64_t pid, const std::string* exe, const std::uint32_t* uid = nullptr);
    void touch(std::uint64_t pid);
    void ended(std::uint64_t pid);
    void prune();
    // Reads a process's fd folder, remembering where each socket is; `on_socket` is
    // told of each.
    void scan_fds(std::uint64_t pid, const std::function<void(std::uint64_t inode, int fd)>& on_socket);
    // A process seen holding sockets: its program read now, the name its sockets get.
    void name_holder(std::uint64_t pid);
    // Whether descriptor `fd` of process `pid` is that socket now: one readlink.
    static bool holds_at(std::uint64_t pid, int fd, std::uint64_t inode);
    bool at_last_fd(std::uint64_t pid, std::uint64_t wanted);
    void scan_all();

    struct file_id_t {
        std::uint64_t ino = 0;
        std::uint32_t dev = 0;
        bool operator==(const file_id_t&) const = default;
    };
    struct file_id_hash_t {
        std::size_t operator()(const file_id_t& f) const
        {
            return std::hash<std::uint64_t>{}(f.ino ^ (std::uint64_t(f.dev) << 40));
        }
    };
    // Reads a running process's executable with its identity; false when it is gone.
    static bool read_identified(std::uint64_t pid, std::string& exe, file_id_t& id);
    void name_file(const file_id_t& id, const std::string& exe);

    int fd_ = -1;
    std::unique_ptr<char[]> events_buf_;
    // Every executable file seen, by its identity, with its name.
    std::unordered_map<file_id_t, std::string, file_id_hash_t> files_;
    std::unordered_map<std::uint64_t, proc_t> procs;
    std::list<std::uint64_t> recent_;  // most recently active first
    struct holder_t {
        std::uint64_t pid = 0;
        int fd = -1;
    };
    // Socket inode -> the process and descriptor it was last seen at. A hit is read
    // back before it is believed: a parent that handed the socket to a child and
    // closed it still runs.
    std::unordered_map<std::uint64_t, holder_t> inodes_;
    std::vector<std::uint64_t> owners_;  // latest socket owners, newest first
    // Per latest owner, the descriptor its last socket had: a program that closes one
    // connection and opens the next mostly gets the same number again.
    std::unordered_map<std::uint64_t, int> last_fd;
    std::uint64_t lost_ = 0;
    std::uint64_t folders_read_ = 0;
    std::uint64_t probes_ = 0;
    std::vector<int> likely_fds_{first_free_fd};  // newest first
    std::uint64_t scan_second = 0;
    int listings_this_second = 0;
    std::uint64_t wide_reads_this_second = 0;
    // The highest pid of the last listing: the kernel gives pids in turn, so those above
    // it are new, and new ones below it came after a wrap (newer still).
    std::uint64_t top_pid = 0;
};

std::string read_exe(std::uint64_t pid);

}  // namespace zorvane::libplatform::socket_owners::lnx
