#pragma once
// Base of every configuration class: plain members declared as parameters in add_params.
// The parameter machinery is declared only: the files that declare parameters include it.
namespace zorvane::libcore::settings {
class params_cont_t;
}

namespace zorvane::libcore::config {

class base_cfg_t {
public:
    virtual ~base_cfg_t() = default;
    // Declares one parameter per member, in the order they are read and written.
    virtual void add_params(settings::params_cont_t& /*params*/) {}
    // After the values were read: turn stored forms into working forms.
    virtual void on_load() {}
    // Before values are written: turn working forms into stored forms.
    virtual void on_save() {}
};

}  // namespace zorvane::libcore::config
