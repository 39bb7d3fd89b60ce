// Test helper: one connection attempt, so that the firewall sees a program by its path.
//   probe tcp <ipv4> <port> <timeout ms>   exit 0 when connected, 1 otherwise
//   probe udp <ipv4> <port> <timeout ms>   sends one datagram; exit 0 when an answer came
//   probe listen <ipv4> <port> <timeout ms> accepts one TCP connection; exit 0 when one came
//   ... then <program> <args...>     after a tcp or udp attempt, the process runs <program>
//   probe fork tcp|udp <ipv4> <port> <timeout ms> <program> <args...>
//                                     makes the socket, forks; the parent runs <program>
//                                     holding it, the child connects once the parent
//                                     has, and prints "child 0" when connected (TCP)
//                                     or answered (UDP), else "child 1"
//   probe serve <ipv4> <port> then <program> <args...>
//                                     listens on TCP, keeps the socket as descriptor 3
//                                     and runs <program> holding it
//   probe accept <timeout ms>         accepts one TCP connection on descriptor 3; exit 0
//                                     when one came
//   probe recv <ipv4> <port> <timeout ms>
//                                     binds a UDP socket; exit 0 when a datagram came
//   probe hold <ms>                   does nothing for that long (a program to exec into)
//   probe flood <ipv4> <port> <count> sends one datagram from each of <count> new sockets
//   probe ping <ipv4> <timeout ms>    one echo request from a ping socket; exit 0 when
//                                     answered, 4 when the socket was refused
//   probe send udp|udplite <ipv4> <port> [<linger ms>]
//                                     sends its own file name and exits at once (or after
//                                     <linger ms>); exit 4 when the socket was refused
//   probe handoff tcp|udp <ipv4> <port> <timeout ms> <program> <args...>
//                                     makes the socket, forks a child that runs
//                                     <program> holding it, sends a datagram from each
//                                     of 50 new sockets (port 9), connects (TCP) or sends
//                                     (UDP), closes its own copy at once and takes the
//                                     child's back (pidfd_getfd): prints "back 0" when
//                                     connected or answered, else "back 1"
//   probe stay <ipv4> <tcp port> <udp port> <rounds>
//                                     a TCP connection, a connected and an unconnected
//                                     UDP socket, each answered once: prints "ready";
//                                     then, after a line on its input, <rounds> rounds
//                                     of one message on each: "round N tcp=R cudp=R
//                                     udp=R", R ok (answered), no (not in time),
//                                     closed or e<errno>
//   probe later <ipv4> <tcp port> <udp port> <timeout ms>
//                                     starts a TCP connection, sends on a connected and
//                                     an unconnected UDP socket, prints "sent"; after a
//                                     line on its input, the same sockets again, once
//                                     each: "tcp=R cudp=R udp=R"
//   probe mark <mark> <ipv4> <port> <count> [flip]
//                                     <count> datagrams from one connected UDP socket
//                                     with SO_MARK <mark> (flip: the mark set before
//                                     every even one and cleared before every odd one);
//                                     exit 4 when the mark cannot be set
// Prints "port <local port>" once the socket has one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void print_port(int fd)
{
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
        std::printf("port %u\n", ntohs(local.sin_port));
    std::fflush(stdout);
}

int attempt(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[3])));
    if (::inet_pton(AF_INET, argv[2], &to.sin_addr) != 1)
        return 2;
    if (std::strcmp(argv[1], "tcp") == 0) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
            return print_port(fd), 0;
        if (errno != EINPROGRESS)
            return 1;
        print_port(fd);
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, std::atoi(argv[4])) != 1)
            return 1;
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        return err == 0 ? 0 : 1;
    }
    if (std::strcmp(argv[1], "listen") == 0) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 || ::listen(fd, 4) != 0)
            return 1;
        print_port(fd);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, std::atoi(argv[4])) != 1)
            return 1;
        return ::accept(fd, nullptr, nullptr) >= 0 ? 0 : 1;
    }
    if (std::strcmp(argv[1], "udp") == 0) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Connected, so the socket keeps its peer for the owner look-up.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            return 1;
        print_port(fd);
        if (::send(fd, "ping", 4, 0) != 4)
            return 1;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, std::atoi(argv[4])) != 1)
            return 1;
        char buf[16];
        return ::recv(fd, buf, sizeof buf, 0) > 0 ? 0 : 1;
    }
    return 2;
}

bool aim(const char* ip, const char* port, sockaddr_in& to)
{
    to = sockaddr_in{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port)));
    return ::inet_pton(AF_INET, ip, &to.sin_addr) == 1;
}

// The socket is made by this program; the parent holds it on into another program
// while the child, still this one, uses it.
int fork_attempt(int argc, char** argv)
{
    if (argc < 7)
        return 2;
    sockaddr_in to{};
    if (!aim(argv[3], argv[4], to))
        return 2;
    const bool tcp = std::strcmp(argv[2], "tcp") == 0;
    const int fd = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return 1;
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return 1;
    if (child > 0) {
        ::execv(argv[6], argv + 6);
        return 3;
    }
    // Until the parent runs the other program (bounded).
    const std::string parent_exe = "/proc/" + std::to_string(parent) + "/exe";
    for (int i = 0; i < 2000; ++i) {
        char now[4096] = {};
        if (::readlink(parent_exe.c_str(), now, sizeof now - 1) > 0 && std::strcmp(now, self) != 0)
            break;
        ::usleep(1000);
    }
    const int wait_ms = std::atoi(argv[5]);
    int rc = 1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS) {
        if (tcp) {
            pollfd p{fd, POLLOUT, 0};
            int err = 1;
            socklen_t len = sizeof err;
            if (::poll(&p, 1, wait_ms) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                rc = 0;
        } else if (::send(fd, "ping", 4, 0) == 4) {
            pollfd p{fd, POLLIN, 0};
            char buf[16];
            if (::poll(&p, 1, wait_ms) == 1 && ::recv(fd, buf, sizeof buf, 0) > 0)
                rc = 0;
        }
    }
    std::printf("child %d\n", rc);
    std::fflush(stdout);
    return rc;
}

// One message on `fd` (to `to` when given) and its answer within `wait_ms`.
std::string exchange(int fd, const sockaddr_in* to, int wait_ms)
{
    const ssize_t sent = to ? ::sendto(fd, "ping", 4, 0, reinterpret_cast<const sockaddr*>(to), sizeof *to)
                            : ::send(fd, "ping", 4, MSG_NOSIGNAL);
    if (sent != 4)
        return "e" + std::to_string(errno);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) != 1)
        return "no";
    char buf[64];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0)
        return "ok";
    return n == 0 ? "closed" : "e" + std::to_string(errno);
}

bool wait_line()
{
    char line[64];
    return std::fgets(line, sizeof line, stdin) != nullptr;
}

// A TCP connection under way (non-blocking), or -1.
int start_tcp(const sockaddr_in& to)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string connected(int fd, int wait_ms)
{
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, wait_ms) != 1)
        return "no";
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    return err == 0 ? "ok" : "e" + std::to_string(err);
}

struct three_t {
    int tcp = -1, cudp = -1, udp = -1;
    sockaddr_in to_tcp{}, to_udp{};
};

bool open_three(char** argv, three_t& t)
{
    if (!aim(argv[2], argv[3], t.to_tcp) || !aim(argv[2], argv[4], t.to_udp))
        return false;
    t.tcp = start_tcp(t.to_tcp);
    t.cudp = ::socket(AF_INET, SOCK_DGRAM, 0);
    t.udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    return t.tcp >= 0 && t.cudp >= 0 && t.udp >= 0 &&
           ::connect(t.cudp, reinterpret_cast<sockaddr*>(&t.to_udp), sizeof t.to_udp) == 0;
}

int stay(int argc, char** argv)
{
    three_t t;
    if (argc != 6 || !open_three(argv, t))
        return 2;
    std::string tcp = connected(t.tcp, 5000), cudp, udp;
    for (int i = 0; i < 25 && (cudp != "ok" || udp != "ok"); ++i) {
        if (cudp != "ok")
            cudp = exchange(t.cudp, nullptr, 200);
        if (udp != "ok")
            udp = exchange(t.udp, &t.to_udp, 200);
    }
    if (tcp == "ok")
        tcp = exchange(t.tcp, nullptr, 2000);
    if (tcp != "ok" || cudp != "ok" || udp != "ok") {
        std::printf("not ready tcp=%s cudp=%s udp=%s\n", tcp.c_str(), cudp.c_str(), udp.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (!wait_line())
        return 1;
    for (int round = 1; round <= std::atoi(argv[5]); ++round) {
        tcp = exchange(t.tcp, nullptr, 300);
        cudp = exchange(t.cudp, nullptr, 300);
        udp = exchange(t.udp, &t.to_udp, 300);
        std::printf("round %d tcp=%s cudp=%s udp=%s\n", round, tcp.c_str(), cudp.c_str(), udp.c_str());
        std::fflush(stdout);
    }
    return 0;
}

int later(int argc, char** argv)
{
    three_t t;
    if (argc != 6 || !open_three(argv, t))
        return 2;
    exchange(t.cudp, nullptr, 0);
    exchange(t.udp, &t.to_udp, 0);
    std::printf("sent\n");
    std::fflush(stdout);
    if (!wait_line())
        return 1;
    const int wait_ms = std::atoi(argv[5]);
    const std::string tcp = connected(t.tcp, wait_ms);
    const std::string cudp = exchange(t.cudp, nullptr, wait_ms);
    const std::string udp = exchange(t.udp, &t.to_udp, wait_ms);
    std::printf("tcp=%s cudp=%s udp=%s\n", tcp.c_str(), cudp.c_str(), udp.c_str());
    return 0;
}

int marked(int argc, char** argv)
{
    sockaddr_in to{};
    if ((argc != 6 && argc != 7) || !aim(argv[3], argv[4], to))
        return 2;
    const auto mark = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0));
    const bool flip = argc == 7 && std::strcmp(argv[6], "flip") == 0;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0)
        return std::printf("mark refused\n"), 4;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return 1;
    int sent = 0;
    for (int i = 0; i < std::atoi(argv[5]); ++i) {
        if (flip) {
            const std::uint32_t now = i % 2 ? 0 : mark;
            if (::setsockopt(fd, SOL_SOCKET, SO_MARK, &now, sizeof now) != 0)
                return 4;
        }
        sent += ::send(fd, "m", 1, 0) == 1;
        ::usleep(20'000);
    }
    std::printf("sent %d\n", sent);
    return 0;
}

// The socket goes out through an allowed program's hands: the verdict, looking for
// its holders, finds the child only.
int handoff(int argc, char** argv)
{
    if (argc < 7)
        return 2;
    sockaddr_in to{};
    if (!aim(argv[3], argv[4], to))
        return 2;
    const bool tcp = std::strcmp(argv[2], "tcp") == 0;
    const int fd = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return 1;
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    const pid_t child = ::fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        ::execv(argv[6], argv + 6);
        ::_exit(3);
    }
    // Until the child runs the other program (bounded).
    const std::string child_exe = "/proc/" + std::to_string(child) + "/exe";
    for (int i = 0; i < 2000; ++i) {
        char now[4096] = {};
        if (::readlink(child_exe.c_str(), now, sizeof now - 1) > 0 && std::strcmp(now, self) != 0)
            break;
        ::usleep(1000);
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (pidfd < 0)
        return 1;
    // New connections ahead in the verdicts' queue, each socket kept open so that its
    // holders are looked for: the verdict on this one comes long after its own copy is
    // closed.
    sockaddr_in nowhere = to;
    nowhere.sin_port = htons(9);
    for (int i = 0; i < 50; ++i) {
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ::sendto(s, "f", 1, 0, reinterpret_cast<sockaddr*>(&nowhere), sizeof nowhere);
    }
    // Refused at once (the firewall's own error) is refused all the same.
    const bool started = (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS) &&
                         (tcp || ::send(fd, "ping", 4, 0) == 4);
    ::close(fd);
    const int wait_ms = std::atoi(argv[5]);
    int back = -1;
    for (int i = 0; i < 100 && back < 0 && started; ++i) {
        back = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
        if (back < 0)
            ::usleep(1000);
    }
    int rc = 1;
    if (back >= 0) {
        pollfd p{back, static_cast<short>(tcp ? POLLOUT : POLLIN), 0};
        int err = 1;
        socklen_t len = sizeof err;
        char buf[16];
        if (::poll(&p, 1, wait_ms) == 1)
            rc = tcp ? (::getsockopt(back, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 0 : 1)
                     : (::recv(back, buf, sizeof buf, 0) > 0 ? 0 : 1);
    }
    std::printf("back %d\n", rc);
    std::fflush(stdout);
    return rc;
}

int flood(int argc, char** argv)
{
    sockaddr_in to{};
    if (argc != 5 || !aim(argv[2], argv[3], to))
        return 2;
    const int count = std::atoi(argv[4]);
    int sent = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return 1;
        if (::sendto(fd, "f", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1)
            ++sent;
        ::close(fd);
    }
    std::printf("sent %d\n", sent);
    return 0;
}

int ping(int argc, char** argv)
{
    sockaddr_in to{};
    if (argc != 4 || !aim(argv[2], "0", to))
        return 2;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    if (fd < 0)
        return std::printf("socket refused\n"), 4;
    const unsigned char echo[8] = {8, 0, 0, 0, 0, 0, 0, 1};  // the kernel sets the identifier
    if (::sendto(fd, echo, sizeof echo, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != sizeof echo)
        return 1;
    pollfd p{fd, POLLIN, 0};
    unsigned char reply[64];
    return ::poll(&p, 1, std::atoi(argv[3])) == 1 && ::recv(fd, reply, sizeof reply, 0) > 0 ? 0 : 1;
}

int send_once(int argc, char** argv)
{
    sockaddr_in to{};
    if ((argc != 5 && argc != 6) || !aim(argv[3], argv[4], to))
        return 2;
    const int protocol = std::strcmp(argv[2], "udplite") == 0 ? IPPROTO_UDPLITE : IPPROTO_UDP;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, protocol);
    if (fd < 0)
        return std::printf("socket refused\n"), 4;
    const char* name = std::strrchr(argv[0], '/');
    name = name ? name + 1 : argv[0];
    const auto n = static_cast<ssize_t>(std::strlen(name));
    const bool sent =
        ::sendto(fd, name, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == n;
    if (argc == 6)
        ::usleep(static_cast<useconds_t>(std::atoi(argv[5])) * 1000);
    return sent ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "ping") == 0)
        return ping(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "send") == 0)
        return send_once(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "fork") == 0)
        return fork_attempt(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
        ::usleep(static_cast<useconds_t>(std::atoi(argv[2])) * 1000);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "handoff") == 0)
        return handoff(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "stay") == 0)
        return stay(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "later") == 0)
        return later(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "mark") == 0)
        return marked(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "flood") == 0)
        return flood(argc, argv);
    if (argc > 5 && std::strcmp(argv[1], "serve") == 0 && std::strcmp(argv[4], "then") == 0) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[3])));
        if (::inet_pton(AF_INET, argv[2], &at.sin_addr) != 1)
            return 2;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0 || ::dup2(fd, 3) != 3)
            return 1;
        ::execv(argv[5], argv + 5);
        return 3;
    }
    if (argc == 5 && std::strcmp(argv[1], "recv") == 0) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[3])));
        if (::inet_pton(AF_INET, argv[2], &at.sin_addr) != 1)
            return 2;
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
            return 1;
        pollfd p{fd, POLLIN, 0};
        char b[64];
        return ::poll(&p, 1, std::atoi(argv[4])) == 1 && ::recv(fd, b, sizeof b, 0) >= 0 ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "accept") == 0) {
        pollfd p{3, POLLIN, 0};
        if (::poll(&p, 1, std::atoi(argv[2])) != 1)
            return 1;
        return ::accept(3, nullptr, nullptr) >= 0 ? 0 : 1;
    }
    // The same process goes on as another program: its exec must be seen.
    if (argc > 6 && std::strcmp(argv[5], "then") == 0) {
        attempt(5, argv);
        ::execv(argv[6], argv + 6);
        return 3;
    }
    return attempt(argc, argv);
}
