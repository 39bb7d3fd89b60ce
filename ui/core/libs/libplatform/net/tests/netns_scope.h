#pragma once
// A network namespace made for one test and removed after it, and a thread that
// runs work inside it. Only for tests run as root.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace zorvane::libplatform::net::testing {

class netns_scope_t {
public:
    explicit netns_scope_t(const std::string& prefix) : name_(prefix + std::to_string(::getpid()))
    {
        run("ip netns del " + name_ + " 2>/dev/null");
        ok_ = run("ip netns add " + name_);
    }
    ~netns_scope_t() { run("ip netns del " + name_ + " 2>/dev/null"); }
    netns_scope_t(const netns_scope_t&) = delete;
    netns_scope_t& operator=(const netns_scope_t&) = delete;

    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

    // One `ip` command inside the namespace ("link add d0 type dummy").
    bool ip(const std::string& args) const { return run("ip -n " + name_ + " " + args); }

    // Runs `work` on a thread that has entered the namespace; false when it could not enter.
    bool run_inside(const std::function<void()>& work) const
    {
        bool entered = false;
        std::thread t([&] {
            const int fd = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            entered = ::setns(fd, CLONE_NEWNET) == 0;
            ::close(fd);
            if (entered)
                work();
        });
        t.join();
        return entered;
    }

    static bool run(const std::string& command)
    {
        const int rc = std::system(command.c_str());
        return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
    }

private:
    std::string name_;
    bool ok_ = false;
};

}  // namespace zorvane::libplatform::net::testing
