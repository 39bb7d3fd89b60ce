/*
 * Keeps owners and icons in maps that a test fills and answers lookups from them, with one mutex
 * around the maps and the log of asked paths. A lookup that finds nothing returns false and leaves
 * its output argument untouched.
 */
#include <libplatform/package/fake/fake_package_db.h>

namespace zorvane::libplatform::package {

void fake_package_db_t::set_owner(const std::string& path, const owner_t& owner)
{
    libcore::threads::lock_guard_t lock(mutex_);
    owners_[path] = owner;
}

void fake_package_db_t::set_icon(const std::string& path, const std::string& png)
{
    libcore::threads::lock_guard_t lock(mutex_);
    icons_[path] = png;
}

void fake_package_db_t::clear()
{
    // The query log stays, so paths asked about before the clear are still reported.
    libcore::threads::lock_guard_t lock(mutex_);
    owners_.clear();
    icons_.clear();
}

bool fake_package_db_t::find_owner(const std::string& path, owner_t& out)
{
    libcore::threads::lock_guard_t lock(mutex_);
    // Logged before the search, so misses count too.
    queries_.push_back(path);
    const auto it = owners_.find(path);
    if (it == owners_.end())
        return false;
    out = it->second;
    return true;
}

bool fake_package_db_t::find_icon(const std::string& path, std::string& png)
{
    libcore::threads::lock_guard_t lock(mutex_);
    queries_.push_back(path);
    const auto it = icons_.find(path);
    if (it == icons_.end())
        return false;
    png = it->second;
    return true;
}

std::vector<std::string> fake_package_db_t::queries() const
{
    libcore::threads::lock_guard_t lock(mutex_);
    return queries_;
}

}  // namespace zorvane::libplatform::package
