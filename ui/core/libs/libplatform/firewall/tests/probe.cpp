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
// Prints "port <local port>" once the socket has one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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
    const bool sent = ::sendto(fd, name, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == n;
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
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0 ||
            ::dup2(fd, 3) != 3)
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
