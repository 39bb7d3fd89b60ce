/*
 * Answers from a table of paths matched exactly as given, with no links resolved, and records a
 * question before the look-up so that misses show too; one mutex guards both, and queries()
 * returns a copy.
 */
#include <libplatform/desktop/fake/fake_desktop_names.h>

namespace zorvane::libplatform::desktop {

void fake_desktop_names_t::set_name(const std::string& path, const std::string& name)
{
    libcore::threads::lock_guard_t lock(mutex_);
    names_[path] = name;
}

bool fake_desktop_names_t::find_name(const std::string& path, std::string& name)
{
    libcore::threads::lock_guard_t lock(mutex_);
    queries_.push_back(path);
    const auto it = names_.find(path);
    if (it == names_.end())
        return false;
    name = it->second;
    return true;
}

std::vector<std::string> fake_desktop_names_t::queries() const
{
    libcore::threads::lock_guard_t lock(mutex_);
    return queries_;
}

}  // namespace zorvane::libplatform::desktop
