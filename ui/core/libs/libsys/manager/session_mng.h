#pragma once
#include <libplatform/device/registration.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace zorvane::libsys::manager {

// The process-wide holder of the device's system set-up.
class session_mng_t {
public:
    static session_mng_t& instance();
    virtual ~session_mng_t() = default;

    // True when the set-up is in place afterwards.
    bool open(std::uint32_t& error);
    // 0 after removing the set-up, -1 when none was in place.
    int close();
    bool is_open() const { return open_; }

    // Another set-up in place of the Linux one (tests, tools); only while closed.
    void use_registration(std::unique_ptr<libplatform::device::registration_t> registration);

private:
    session_mng_t() = default;

    std::unique_ptr<libplatform::device::registration_t> registration_;
    bool open_ = false;
};

}  // namespace zorvane::libsys::manager
