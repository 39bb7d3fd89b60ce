#pragma once
// Two network namespaces joined by a veth pair, made and removed by the test, and
// helpers to run code inside them. Nothing here touches the machine's own network.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace zorvane::libio::testing {

// Runs a program with an argument vector (no shell); true when it exits with 0.
inline bool run(const std::vector<std::string>& argv)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool have_program(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
    dirs += ":/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

inline bool enter_netns(const std::string& name)
{
    const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

inline bool write_sysctl(const std::string& path, const std::string& value)
{
    std::ofstream f(path);
    f << value;
    f.flush();
    return static_cast<bool>(f);
}

// Namespaces "<tag>a" (the host under test, 10.200.0.1) and "<tag>b" (its peer, 10.200.0.2).
class netns_pair_t {
public:
    explicit netns_pair_t(std::string tag) : a(tag + "a"), b(tag + "b"), _veth(tag.substr(0, 12) + "v") {}
    ~netns_pair_t() { remove(); }

    bool create()
    {
        remove();
        _made = true;
        return run({"ip", "netns", "add", a}) && run({"ip", "netns", "add", b}) &&
               run({"ip", "-n", a, "link", "add", _veth + "a", "type", "veth", "peer", "name", _veth + "b", "netns", b}) &&
               run({"ip", "-n", a, "addr", "add", "10.200.0.1/24", "dev", _veth + "a"}) &&
               run({"ip", "-n", b, "addr", "add", "10.200.0.2/24", "dev", _veth + "b"}) &&
               run({"ip", "-n", a, "link", "set", _veth + "a", "up"}) &&
               run({"ip", "-n", b, "link", "set", _veth + "b", "up"}) &&
               run({"ip", "-n", a, "link", "set", "lo", "up"}) && run({"ip", "-n", b, "link", "set", "lo", "up"});
    }

    void remove()
    {
        if (!_made)
            return;
        run({"ip", "netns", "del", a});
        run({"ip", "netns", "del", b});
        _made = false;
    }

    const std::string a, b;
    std::string veth_a() const { return _veth + "a"; }

private:
    std::string _veth;
    bool _made = false;
};

// Moves the calling thread into a namespace and back.
class in_netns_t {
public:
    explicit in_netns_t(const std::string& name)
    {
        _home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ok = _home >= 0 && enter_netns(name);
    }
    ~in_netns_t()
    {
        if (_home >= 0) {
            ::setns(_home, CLONE_NEWNET);
            ::close(_home);
        }
    }
    bool ok = false;

private:
    int _home = -1;
};

// A child process in a namespace running `body`; `body` signals readiness by
// calling the function it is given. Killed at destruction if still running.
class peer_t {
public:
    peer_t(const std::string& netns, const std::function<void(const std::function<void()>&)>& body)
    {
        int p[2];
        if (::pipe(p) != 0)
            return;
        _pid = ::fork();
        if (_pid == 0) {
            ::close(p[0]);
            if (!enter_netns(netns))
                ::_exit(2);
            const int w = p[1];
            body([w] {
                char c = 1;
                (void)!::write(w, &c, 1);
                ::close(w);
            });
            ::_exit(0);
        }
        ::close(p[1]);
        char c = 0;
        ready = ::read(p[0], &c, 1) == 1;
        ::close(p[0]);
    }
    ~peer_t()
    {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
    }
    // Waits for the peer to end by itself; true when it exited with 0.
    bool join()
    {
        int status = 0;
        if (_pid <= 0 || ::waitpid(_pid, &status, 0) != _pid)
            return false;
        _pid = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    bool ready = false;

private:
    pid_t _pid = -1;
};

}  // namespace zorvane::libio::testing
