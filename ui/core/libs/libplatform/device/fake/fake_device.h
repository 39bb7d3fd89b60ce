#pragma once
// A device that answers what the test scripted and records every call.
#include <libcore/threads/mutex.h>
#include <libplatform/device/device.h>
#include <libplatform/device/registration.h>

#include <cstdint>
#include <deque>
#include <vector>

namespace zorvane::libplatform::device {

class fake_device_t : public device_t {
public:
    struct reply_t {
        bool ok = true;  // false: the request fails with errno `error`
        int error = 0;
        std::vector<std::uint8_t> bytes;  // cut to the caller's buffer size
    };
    struct request_t {
        std::uint32_t code = 0;
        std::uint32_t size = 0;
    };

    // Opens fail with this errno value while it is not 0.
    void set_open_error(int error);
    // Replies are answered in order; with none left a request returns 0 bytes.
    void push_reply(std::uint32_t code, reply_t reply);
    void push_bytes(std::uint32_t code, std::vector<std::uint8_t> bytes);

    std::vector<request_t> requests() const;
    int open_calls() const;
    int close_calls() const;
    // For each stopping() call, how many requests came before it.
    std::vector<std::size_t> stopping_calls() const;

    bool open(error_t& error) override;
    void close() override;
    bool is_open() const override;
    bool control(std::uint32_t code, std::uint8_t* out, std::uint32_t size, std::uint32_t& returned,
                 error_t& error) override;
    void stopping() override;

private:
    mutable libcore::threads::mutex_t lock_;
    bool open_ GUARDED_BY(lock_) = false;
    int open_error GUARDED_BY(lock_) = 0;
    int open_calls_ GUARDED_BY(lock_) = 0;
    int close_calls_ GUARDED_BY(lock_) = 0;
    std::deque<reply_t> flows_ GUARDED_BY(lock_);
    std::deque<reply_t> dns_ GUARDED_BY(lock_);
    std::vector<request_t> requests_ GUARDED_BY(lock_);
    std::vector<std::size_t> stopping_calls_ GUARDED_BY(lock_);
};

class fake_registration_t : public registration_t {
public:
    void set_start_error(int error);
    int start_calls() const;
    int stop_calls() const;
    bool active() const;

    bool start(error_t& error) override;
    void stop() override;

private:
    mutable libcore::threads::mutex_t lock_;
    int start_error GUARDED_BY(lock_) = 0;
    int start_calls_ GUARDED_BY(lock_) = 0;
    int stop_calls_ GUARDED_BY(lock_) = 0;
    bool active_ GUARDED_BY(lock_) = false;
};

}  // namespace zorvane::libplatform::device
