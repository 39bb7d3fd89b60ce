/*
 * Keeps values in nested maps and a log of write attempts under one mutex, while the result last
 * given to fail_with decides whether set_value also stores the value.
 */
#include <libplatform/state/fake/fake_state.h>

namespace zorvane::libplatform::state {

result_e fake_state_t::set_value(const std::string& section, const std::string& name, std::uint32_t value)
{
    libcore::threads::lock_guard_t lk(mutex_);
    // Logged before the result is checked, so a failed attempt still shows in writes() while the
    // old value stays readable.
    writes_.push_back({section, name, value});
    if (result_ == result_e::ok_k)
        values_[section][name] = value;
    return result_;
}

bool fake_state_t::get_value(const std::string& section, const std::string& name, std::uint32_t& value)
{
    libcore::threads::lock_guard_t lk(mutex_);
    const auto s = values_.find(section);
    if (s == values_.end())
        return false;
    const auto v = s->second.find(name);
    if (v == s->second.end())
        return false;
    value = v->second;
    return true;
}

void fake_state_t::fail_with(result_e result)
{
    libcore::threads::lock_guard_t lk(mutex_);
    result_ = result;
}

std::vector<fake_state_t::write_t> fake_state_t::writes() const
{
    libcore::threads::lock_guard_t lk(mutex_);
    return writes_;
}

}  // namespace zorvane::libplatform::state
