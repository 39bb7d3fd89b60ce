#pragma once
// Two network namespaces joined by a veth pair, made and removed by the test, programs
// run without a shell, code run inside a namespace, and a TCP/UDP echo peer. Addresses
// exist only inside the namespaces; nothing here touches the machine's own network.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::libplatform::testing {

struct run_result_t {
    int exit_code = -1;
    std::string output;
};

// Runs a program (argument vector, no shell, looked up in PATH when it has no '/'),
// inside network namespace `netns` when one is named; its exit code, and its output
// when `output` is given (otherwise the output goes to /dev/null).
inline int run_program(const std::vector<std::string>& argv, std::string* output = nullptr,
                       const std::string& netns = {})
{
    int out[2] = {-1, -1};
    if (output && ::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    // Nothing allocates after the fork: other threads may hold the allocator's lock.
    const std::string ns_path = netns.empty() ? std::string() : "/run/netns/" + netns;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        if (output) {
            ::close(out[0]);
            ::close(out[1]);
        }
        return -1;
    }
    if (pid == 0) {
        const int to = output ? out[1] : ::open("/dev/null", O_WRONLY);
        if (to >= 0) {
            ::dup2(to, 1);
            ::dup2(to, 2);
        }
        if (!ns_path.empty()) {
            const int fd = ::open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0)
                ::_exit(126);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (output) {
        ::close(out[1]);
        output->clear();
        char buf[512];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
            output->append(buf, static_cast<std::size_t>(n));
        ::close(out[0]);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when the program exits with 0; its output is dropped.
inline bool run(const std::vector<std::string>& argv) { return run_program(argv) == 0; }

// True when `name` is an executable in PATH or in the sbin folders; a name holding
// '/' is checked as the path it is.
inline bool have_program(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0;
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

// The ip program by its full path, so that a PATH without the sbin folders still finds it.
inline std::string ip_tool()
{
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(p, X_OK) == 0)
            return p;
    return "ip";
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

// Namespaces "<ns_prefix><pid>a" (10.<subnet>.0.1) and "<ns_prefix><pid>b" (10.<subnet>.0.2),
// joined by veth "<veth_prefix>a" / "<veth_prefix>b". Removed at destruction. The pid keeps
// two test runs on one machine (two build trees) out of each other's namespaces.
class netns_pair_t {
public:
    netns_pair_t(const std::string& ns_prefix, std::string veth_prefix, int subnet)
        : a(ns_prefix + std::to_string(::getpid()) + "a"), b(ns_prefix + std::to_string(::getpid()) + "b"),
          veth_(std::move(veth_prefix)), subnet_(subnet)
    {}
    // Namespaces "<tag><pid>a" and "<tag><pid>b" on 10.200.0.0/24.
    explicit netns_pair_t(const std::string& tag) : netns_pair_t(tag, tag.substr(0, 12) + "v", 200) {}
    ~netns_pair_t()
    {
        leave();
        remove();
    }
    netns_pair_t(const netns_pair_t&) = delete;
    netns_pair_t& operator=(const netns_pair_t&) = delete;

    // Makes both namespaces and the link; error() names the step that failed.
    bool create()
    {
        remove();
        made_ = true;
        const std::string ip = ip_tool();
        const std::vector<std::vector<std::string>> steps = {
            {ip, "netns", "add", a},
            {ip, "netns", "add", b},
            {ip, "-n", a, "link", "add", veth_a(), "type", "veth", "peer", "name", veth_b(), "netns", b},
            {ip, "-n", a, "addr", "add", addr_a() + "/24", "dev", veth_a()},
            {ip, "-n", b, "addr", "add", addr_b() + "/24", "dev", veth_b()},
            {ip, "-n", a, "link", "set", veth_a(), "up"},
            {ip, "-n", b, "link", "set", veth_b(), "up"},
            {ip, "-n", a, "link", "set", "lo", "up"},
            {ip, "-n", b, "link", "set", "lo", "up"},
        };
        for (const auto& s : steps) {
            std::string out;
            if (run_program(s, &out) != 0) {
                error_ = s[1] + " " + s[2] + " " + s[3] + ": " + out;
                ok_ = false;
                return false;
            }
        }
        ok_ = true;
        return true;
    }

    void remove()
    {
        if (!made_)
            return;
        const std::string ip = ip_tool();
        run_program({ip, "netns", "del", a});
        run_program({ip, "netns", "del", b});
        made_ = false;
        ok_ = false;
    }

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    const std::string a, b;
    std::string veth_a() const { return veth_ + "a"; }
    std::string veth_b() const { return veth_ + "b"; }
    std::string addr_a() const { return "10." + std::to_string(subnet_) + ".0.1"; }
    std::string addr_b() const { return "10." + std::to_string(subnet_) + ".0.2"; }

    // Moves the calling thread into namespace a or b; back with leave().
    bool enter(bool into_a)
    {
        if (home_ < 0)
            home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        return enter_netns(into_a ? a : b);
    }
    void leave()
    {
        if (home_ < 0)
            return;
        ::setns(home_, CLONE_NEWNET);
        ::close(home_);
        home_ = -1;
    }

    // Runs `argv` inside namespace a and waits for it.
    run_result_t run_in_a(const std::vector<std::string>& argv)
    {
        run_result_t r;
        r.exit_code = run_program(argv, &r.output, a);
        return r;
    }

private:
    std::string veth_;
    int subnet_;
    bool made_ = false;
    bool ok_ = false;
    std::string error_;
    int home_ = -1;
};

// Moves the calling thread into a namespace and back.
class in_netns_t {
public:
    explicit in_netns_t(const std::string& name)
    {
        home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ok = home_ >= 0 && enter_netns(name);
    }
    ~in_netns_t()
    {
        if (home_ >= 0) {
            ::setns(home_, CLONE_NEWNET);
            ::close(home_);
        }
    }
    in_netns_t(const in_netns_t&) = delete;
    in_netns_t& operator=(const in_netns_t&) = delete;
    bool ok = false;

private:
    int home_ = -1;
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
        pid_ = ::fork();
        if (pid_ == 0) {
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
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    peer_t(const peer_t&) = delete;
    peer_t& operator=(const peer_t&) = delete;
    // Waits for the peer to end by itself; true when it exited with 0.
    bool join()
    {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_)
            return false;
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    bool ready = false;

private:
    pid_t pid_ = -1;
};

// Accepts TCP connections and answers every UDP datagram, on sockets made in the
// namespace of the thread that calls open().
class echo_peer_t {
public:
    echo_peer_t() = default;
    echo_peer_t(const echo_peer_t&) = delete;
    echo_peer_t& operator=(const echo_peer_t&) = delete;

    bool open(const std::string& addr, int tcp_port, int udp_port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
        tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        _udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        a.sin_port = htons(static_cast<std::uint16_t>(tcp_port));
        if (::bind(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(tcp_, 64) != 0)
            return false;
        a.sin_port = htons(static_cast<std::uint16_t>(udp_port));
        if (::bind(_udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return false;
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~echo_peer_t()
    {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
            thread_.join();
        }
        for (int fd : {tcp_, _udp, wake_})
            if (fd >= 0)
                ::close(fd);
    }

private:
    void serve()
    {
        pollfd fds[3] = {{tcp_, POLLIN, 0}, {_udp, POLLIN, 0}, {wake_, POLLIN, 0}};
        while (::poll(fds, 3, -1) >= 0 && !fds[2].revents) {
            if (fds[0].revents) {
                const int c = ::accept(tcp_, nullptr, nullptr);
                if (c >= 0)
                    ::close(c);
            }
            if (fds[1].revents) {
                char buf[64];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = ::recvfrom(_udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n > 0)
                    ::sendto(_udp, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        }
    }

    int tcp_ = -1, _udp = -1, wake_ = -1;
    std::thread thread_;
};

}  // namespace zorvane::libplatform::testing
