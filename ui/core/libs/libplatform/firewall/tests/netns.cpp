/*
 * Runs programs as child processes with their output captured, and builds two network namespaces
 * joined by a veth pair out of such runs of the ip tool. Everything goes through spawn, which can
 * move the child into a named namespace before the program starts. Entering a namespace directly
 * changes only the calling thread, so enter and leave must be called on the same thread.
 */
#include "netns.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace zorvane::libplatform::firewall::test {
namespace {

run_result_t spawn(const std::vector<std::string>& argv, const std::string& netns)
{
    run_result_t res;
    int out[2];
    // Both pipe ends close at the exec; the copies dup2 puts on 1 and 2 do not carry the flag, so
    // the program keeps those.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return res;
    // Nothing allocates after the fork: other threads may hold the allocator's lock.
    const std::string ns_path = netns.empty() ? std::string() : "/run/netns/" + netns;
    // These pointers borrow from argv, which must stay unchanged until the exec.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        // Done in the child, so the caller's own namespace stays as it is. Exit code 126 means the
        // namespace could not be entered, 127 that the program could not be run.
        if (!ns_path.empty()) {
            const int fd = ::open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0)
                ::_exit(126);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char buf[512];
    // Read to the end before waiting: a child that fills the pipe would block and never exit. The
    // end comes only once every write end is closed, this process's own included.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        res.output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    res.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return res;
}

std::string ip_tool()
{
    // execv does not search PATH, so full paths are tried.
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(p, X_OK) == 0)
            return p;
    return "ip";
}

}  // namespace

int run_program(const std::vector<std::string>& argv, std::string* output)
{
    run_result_t r = spawn(argv, {});
    if (output)
        *output = r.output;
    return r.exit_code;
}

netns_pair_t::netns_pair_t(const std::string& prefix, int subnet)
    : _a(prefix + "-a"), _b(prefix + "-b"), _subnet(subnet)
{
    const std::string ip = ip_tool();
    const std::string va = "zv" + std::to_string(subnet) + "a", vb = "zv" + std::to_string(subnet) + "b";
    const std::vector<std::vector<std::string>> steps = {
        {ip, "netns", "add", _a},
        {ip, "netns", "add", _b},
        {ip, "-n", _a, "link", "add", va, "type", "veth", "peer", "name", vb, "netns", _b},
        {ip, "-n", _a, "addr", "add", addr_a() + "/24", "dev", va},
        {ip, "-n", _b, "addr", "add", addr_b() + "/24", "dev", vb},
        {ip, "-n", _a, "link", "set", va, "up"},
        {ip, "-n", _b, "link", "set", vb, "up"},
        {ip, "-n", _a, "link", "set", "lo", "up"},
        {ip, "-n", _b, "link", "set", "lo", "up"},
    };
    for (const auto& s : steps) {
        std::string out;
        if (run_program(s, &out) != 0) {
            _error = s[1] + " " + s[2] + " " + s[3] + ": " + out;
            return;
        }
    }
    _ok = true;
}

netns_pair_t::~netns_pair_t()
{
    // A namespace lives on while a thread is inside it, even after its name is deleted.
    leave();
    const std::string ip = ip_tool();
    run_program({ip, "netns", "del", _a});
    run_program({ip, "netns", "del", _b});
}

std::string netns_pair_t::addr_a() const { return "10." + std::to_string(_subnet) + ".0.1"; }
std::string netns_pair_t::addr_b() const { return "10." + std::to_string(_subnet) + ".0.2"; }

bool netns_pair_t::enter(bool a)
{
    // Recorded on the first enter only, so going from a to b and then leaving still leads back to
    // the starting namespace.
    if (_home < 0)
        _home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd = ::open(("/run/netns/" + (a ? _a : _b)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool done = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return done;
}

void netns_pair_t::leave()
{
    if (_home < 0)
        return;
    ::setns(_home, CLONE_NEWNET);
    ::close(_home);
    _home = -1;
}

run_result_t netns_pair_t::run_in_a(const std::vector<std::string>& argv) { return spawn(argv, _a); }

}  // namespace zorvane::libplatform::firewall::test
