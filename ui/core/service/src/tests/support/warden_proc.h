#pragma once
// ZvWarden as a child process for tests and benchmarks: its output read line by line
// (an empty log.conf in its data folder sends every level to the screen), a fresh data
// folder, programs run quietly, and code run on a thread inside a network namespace.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::service::testing {

// In a child just forked: output and error to `out`, `env` ("NAME=value") added to the
// environment, then the program (argument vector, no shell); 127 when it cannot start.
[[noreturn]] inline void exec_child(int out, const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    ::dup2(out, 1);
    ::dup2(out, 2);
    for (const auto& e : env)
        ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// Starts a program with its output dropped and `env` added to its environment; its
// process id.
inline pid_t spawn_quiet(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    const pid_t pid = ::fork();
    if (pid == 0)
        exec_child(::open("/dev/null", O_WRONLY), args, env);
    return pid;
}

// Starts a program with its output and errors written to the file `log` (made anew).
inline pid_t spawn_logged(const std::vector<std::string>& args, const std::string& log,
                          const std::vector<std::string>& env = {})
{
    const pid_t pid = ::fork();
    if (pid == 0)
        exec_child(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), args, env);
    return pid;
}

// Runs a program with its output dropped; its exit code, -1 when it ended by a signal.
inline int run_quiet(const std::vector<std::string>& args)
{
    const pid_t pid = spawn_quiet(args);
    if (pid < 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `f` on a thread that has entered namespace `ns`; sockets made there stay in it.
template <typename F>
void in_namespace(const std::string& ns, F&& f)
{
    std::thread([&] {
        const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0)
            return;
        ::close(fd);
        f();
    }).join();
}

inline sockaddr_in address(const char* ip, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// The service's data folder under `root` ("<root>/var/lib/Zorvane/service/"), made with
// an empty log.conf; the type database `storage_db` is copied in when one is named.
inline std::string make_data_folder(const std::string& root, const std::string& storage_db = {})
{
    const std::string data = root + "/var/lib/Zorvane/service/";
    std::filesystem::create_directories(data);
    std::ofstream(data + "log.conf") << "";
    if (!storage_db.empty())
        std::filesystem::copy_file(storage_db, data + "storage.db");
    return data;
}

// The local listener's port the service has published in "<root>/var/lib/Zorvane/state";
// 0 while there is none.
inline unsigned published_local_port(const std::string& root)
{
    std::ifstream in(root + "/var/lib/Zorvane/state");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("LocalListeningPort=", 0) == 0)
            return static_cast<unsigned>(std::stoul(line.substr(19)));
    return 0;
}

// One ZvWarden process; its standard output and error are collected line by line.
// Killed at destruction if still running.
class warden_proc_t {
public:
    // `args` is the whole command line (a wrapper such as "ip netns exec" first);
    // `env` ("NAME=value") is added to this process's environment.
    warden_proc_t(const std::vector<std::string>& args, const std::vector<std::string>& env)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0)
            exec_child(fds[1], args, env);
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            return;
        }
        reader_ = std::thread([this, fd = fds[0]] { read_lines(fd); });
    }

    ~warden_proc_t()
    {
        if (pid_ > 0 && !exited) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable())
            reader_.join();
    }
    warden_proc_t(const warden_proc_t&) = delete;
    warden_proc_t& operator=(const warden_proc_t&) = delete;

    // Asks it to end, then kills it when it does not within a few seconds; its exit
    // code, -1 when it had to be killed or ended by a signal.
    int stop()
    {
        if (pid_ <= 0 || exited)
            return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        bool done = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!done && std::chrono::steady_clock::now() < end) {
            done = ::waitpid(pid_, &status, WNOHANG) == pid_;
            if (!done)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!done) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        exited = true;
        if (reader_.joinable())
            reader_.join();
        return done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The exit code; -1 when the process did not end in time or ended by a signal.
    int wait_exit(int seconds = 30)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited = true;
                if (reader_.joinable())
                    reader_.join();
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    void signal(int sig) { ::kill(pid_, sig); }
    pid_t pid() const { return pid_; }

    // True once a line holding `text` has been written. Real time, bounded: the line
    // comes from another process.
    bool wait_for(const std::string& text, int timeout_ms = 20'000)
    {
        std::unique_lock g(lock_);
        return changed_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] {
            return find(text) >= 0 || closed_;
        }) && find(text) >= 0;
    }

    int count(const std::string& text)
    {
        std::lock_guard g(lock_);
        int n = 0;
        for (const auto& l : lines_)
            n += l.find(text) != std::string::npos;
        return n;
    }

    // Index of the first line holding `text`, -1 when none.
    int index(const std::string& text)
    {
        std::lock_guard g(lock_);
        return find(text);
    }

    // Index of the first log line whose message is `text`, -1 when none.
    int log_index(const std::string& text)
    {
        std::lock_guard g(lock_);
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].ends_with("] " + text) || lines_[i].ends_with("]  " + text) ||
                lines_[i].ends_with("]   " + text))
                return static_cast<int>(i);
        return -1;
    }

    std::string output()
    {
        std::lock_guard g(lock_);
        std::string all;
        for (const auto& l : lines_)
            all += l + "\n";
        return all;
    }

private:
    int find(const std::string& text) const
    {
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].find(text) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }

    void read_lines(int fd)
    {
        char buf[4096];
        std::string partial;
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            std::lock_guard g(lock_);
            partial.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = partial.find('\n')) != std::string::npos) {
                lines_.push_back(partial.substr(0, nl));
                partial.erase(0, nl + 1);
            }
            changed_.notify_all();
        }
        ::close(fd);
        std::lock_guard g(lock_);
        if (!partial.empty())
            lines_.push_back(partial);
        closed_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    bool exited = false;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool closed_ = false;
};

}  // namespace zorvane::service::testing
