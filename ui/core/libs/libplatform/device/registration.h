#pragma once
// What the callout device needs set up in the system before it sees traffic, and
// removes again: on Linux, conntrack accounting and the project's own nftables table
// (conntrack tracks a namespace only once a rule needs it).
#include <libplatform/device/device.h>

#include <cstdint>
#include <memory>

namespace zorvane::libplatform::device {

class registration_t {
public:
    virtual ~registration_t() = default;
    // Cleans what a crashed run left, then sets everything up. False with the errno in
    // `error` when it could not; nothing stays set up then.
    virtual bool start(error_t& error) = 0;
    // Removes what start set up and restores the settings it changed.
    virtual void stop() = 0;
};

std::unique_ptr<registration_t> make_linux_registration(const linux_options_t& options = {});

}  // namespace zorvane::libplatform::device
