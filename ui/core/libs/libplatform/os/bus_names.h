#pragma once
// Names on a D-Bus connection (sd-bus): whether a name has an owner now. Header only:
// the facilities that talk to the bus link libsystemd themselves.
#include <systemd/sd-bus.h>

namespace zorvane::libplatform::os {

// Asked before any call, so that the bus never starts a service that is installed but
// not running just because we looked.
inline bool bus_has_owner(sd_bus* bus, const char* name)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "NameHasOwner", &error, &reply, "s", name);
    if (r >= 0 && sd_bus_message_read(reply, "b", &owned) < 0)
        owned = 0;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r >= 0 && owned != 0;
}

}  // namespace zorvane::libplatform::os
