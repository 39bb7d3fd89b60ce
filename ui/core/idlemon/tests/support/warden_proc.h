#pragma once
// ZvWarden as a child process, its log read from its output: an empty log.conf
// sends every level to the screen.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zorvane::idlemon::testing {

class warden_proc_t {
public:
    // `args` is the whole command line (a wrapper such as "ip netns exec" first);
    // `env` is added to this process's environment.
    warden_proc_t(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            for (const auto& [name, value] : env)
                ::setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv;
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            return;
        }
        reader_ = std::thread([this, fd = fds[0]] { read_lines(fd); });
    }

    ~warden_proc_t() { stop(); }
    warden_proc_t(const warden_proc_t&) = delete;
    warden_proc_t& operator=(const warden_proc_t&) = delete;

    // Asks it to end, then kills it when it does not within a few seconds; its exit
    // code, -1 when it had to be killed or ended by a signal.
    int stop()
    {
        if (pid_ <= 0)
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
        pid_ = -1;
        if (reader_.joinable())
            reader_.join();
        return done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Real time, bounded: the line comes from another process.
    bool wait_for(const std::string& text, int timeout_ms)
    {
        std::unique_lock g(lock_);
        return changed_.wait_for(g, std::chrono::milliseconds(timeout_ms),
                                 [&] { return count_locked(text) > 0 || closed_; }) &&
               count_locked(text) > 0;
    }

    int count(const std::string& text)
    {
        std::lock_guard g(lock_);
        return count_locked(text);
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
    int count_locked(const std::string& text) const
    {
        int n = 0;
        for (const auto& l : lines_)
            n += l.find(text) != std::string::npos;
        return n;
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
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool closed_ = false;
};

}  // namespace zorvane::idlemon::testing
