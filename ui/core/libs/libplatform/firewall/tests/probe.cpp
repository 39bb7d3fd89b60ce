// Test helper: one connection attempt, so that the firewall sees a program by its path.
//   probe tcp <ipv4> <port> <timeout ms>   exit 0 when connected, 1 otherwise
//   probe udp <ipv4> <port> <timeout ms>   sends one datagram; exit 0 when an answer came
//   probe listen <ipv4> <port> <timeout ms> accepts one TCP connection; exit 0 when one came
//   ... then <program> <args...>     after a tcp or udp attempt, the process runs <program>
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

}  // namespace

int main(int argc, char** argv)
{
    // The same process goes on as another program: its exec must be seen.
    if (argc > 6 && std::strcmp(argv[5], "then") == 0) {
        attempt(5, argv);
        ::execv(argv[6], argv + 6);
        return 3;
    }
    return attempt(argc, argv);
}
