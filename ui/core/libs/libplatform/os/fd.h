#pragma once
// One open descriptor and its owner: closed when the owner goes, moved, never copied.
#include <unistd.h>

#include <utility>

namespace zorvane::libplatform::os {

class fd_t {
public:
    fd_t() = default;
    explicit fd_t(int fd) : fd_(fd) {}
    ~fd_t() { reset(); }
    fd_t(fd_t&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    fd_t& operator=(fd_t&& o) noexcept
    {
        if (this != &o)
            reset(std::exchange(o.fd_, -1));
        return *this;
    }
    fd_t(const fd_t&) = delete;
    fd_t& operator=(const fd_t&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Closes the one held and takes `fd`.
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

}  // namespace zorvane::libplatform::os
