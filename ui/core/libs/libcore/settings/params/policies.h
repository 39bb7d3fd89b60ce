#pragma once
// What `validate` does with a parameter's value.
#include <cstdint>

namespace zorvane::libcore::settings::params::policies {

template <typename T>
struct no_policy_t {
    virtual ~no_policy_t() = default;
    bool validate(T& /*value*/, const T& /*def*/) const { return true; }
};

// Paths are taken as they are.
template <typename T>
struct path_policy_t {
    virtual ~path_policy_t() = default;
    bool validate(T& /*value*/, const T& /*def*/) const { return true; }
};

// A port of zero is no port: it falls back to the default.
template <typename T>
struct port_policy_t {
    virtual ~port_policy_t() = default;
    bool validate(T& value, const T& def) const
    {
        if (value != 0)
            return true;
        value = def;
        return false;
    }
};

}  // namespace zorvane::libcore::settings::params::policies
