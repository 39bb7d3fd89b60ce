#pragma once
// One named configuration parameter. The name may contain '.' to address a section.
#include <string>

namespace zorvane::libcore::settings {

class storage_t;

class param_t {
public:
    explicit param_t(std::string name_) : name(std::move(name_)) {}
    virtual ~param_t() = default;

    // Applies the parameter's policy to the value in its target.
    virtual bool validate() = 0;
    virtual void load(storage_t& storage) = 0;
    virtual void save(storage_t& storage) = 0;

    std::string name;
};

}  // namespace zorvane::libcore::settings
