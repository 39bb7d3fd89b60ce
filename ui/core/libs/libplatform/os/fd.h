#pragma once
// One open descriptor and its owner: closed when the owner goes, moved, never copied.
#include <unistd.h>

#include <utility>

namespace zorvane::libplatform::os {

class fd_t {
public:
    fd_t() = default;
    explicit fd_t(int fd) : _fd(fd) {}
    ~fd_t() { reset(); }
    fd_t(fd_t&& o) noexcept : _fd(std::exchange(o._fd, -1)) {}
    fd_t& operator=(fd_t&& o) noexcept
    {
        if (this != &o)
            reset(std::exchange(o._fd, -1));
        return *this;
    }
    fd_t(const fd_t&) = delete;
    fd_t& operator=(const fd_t&) = delete;

    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }
    explicit operator bool() const { return valid(); }
    // Closes the one held and takes `fd`.
    void reset(int fd = -1)
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = fd;
    }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(_fd, -1); }

private:
    int _fd = -1;
};

}  // namespace zorvane::libplatform::os
