#pragma once
// A private X server (Xvfb) for tests, on the first free display, and pointer
// motion through XTest: a user at work. Header-only; users link X11 and Xtst and
// include it after gtest (Xlib's macros break its templates).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zorvane::libplatform::testing {

inline constexpr const char* xvfb_path = "/usr/bin/Xvfb";

inline bool have_xvfb() { return ::access(xvfb_path, X_OK) == 0; }

class xvfb_t {
public:
    ~xvfb_t() { stop(); }

    // Empty display when the server did not come up. With open_access, clients of
    // other users may connect (access control off); `screen` is its size and depth.
    const std::string& start(bool open_access = false, const std::string& screen = "320x240x24")
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return display_;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd_arg = std::to_string(fds[1]);
            // -noreset: by default the server resets when its last client leaves and
            // drops a client that connects meanwhile, which then fails to open the display.
            std::vector<const char*> argv{"Xvfb", "-displayfd", fd_arg.c_str(), "-noreset"};
            if (open_access)
                argv.push_back("-ac");
            for (const char* a : {"-nolisten", "tcp", "-dpi", "96", "-screen", "0"})
                argv.push_back(a);
            argv.push_back(screen.c_str());
            argv.push_back(nullptr);
            ::execv(xvfb_path, const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The server writes its display number once it accepts connections.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (pid_ > 0 && ::poll(&p, 1, 10'000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number.push_back(c);
        }
        ::close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
        return display_;
    }

    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        display_.clear();
    }

    const std::string& display() const { return display_; }

    // Whether the server still takes a client.
    bool answers() const
    {
        Display* d = display_.empty() ? nullptr : XOpenDisplay(display_.c_str());
        if (d)
            XCloseDisplay(d);
        return d != nullptr;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Pointer motion every 50 ms on a display until stopped.
class pointer_motion_t {
public:
    ~pointer_motion_t() { stop(); }

    void start(const std::string& display)
    {
        stop();
        on_ = true;
        thread_ = std::thread([this, display] {
            Display* d = XOpenDisplay(display.c_str());
            if (!d)
                return;
            for (int i = 0; on_; ++i) {
                XTestFakeMotionEvent(d, 0, 10 + i % 100, 20 + i % 50, CurrentTime);
                XSync(d, False);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            XCloseDisplay(d);
        });
    }

    void stop()
    {
        on_ = false;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> on_{false};
    std::thread thread_;
};

}  // namespace zorvane::libplatform::testing
