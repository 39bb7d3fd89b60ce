#pragma once
// The concrete typed parameter: a key, the member it fills and its default.
#include <libcore/settings/param.h>
#include <libcore/settings/params/adapters.h>
#include <libcore/settings/params/policies.h>

namespace zorvane::libcore::settings {

template <typename T, typename policy = params::policies::no_policy_t<T>,
          typename adapter = params::adapters::default_adapter_t<T>>
class param_value_t : public param_t {
public:
    using value_type = T;

    // `target` is not owned: the configuration object outlives its parameter list.
    param_value_t(std::string name_, T* target_, T default_value_)
        : param_t(std::move(name_)), target(target_), default_value(std::move(default_value_))
    {}

    bool validate() override { return policy().validate(*target, default_value); }
    void load(storage_t& storage) override { *target = adapter().get(storage, name, default_value); }
    void save(storage_t& storage) override { adapter().put(storage, name, *target); }

    T* target;
    T default_value;
};

}  // namespace zorvane::libcore::settings
