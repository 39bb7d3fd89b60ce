#pragma once
// Scriptable package database for tests: owners and icons are set per path; every
// question is recorded.
#include <libcore/threads/mutex.h>
#include <libplatform/package/package.h>

#include <map>
#include <string>
#include <vector>

namespace zorvane::libplatform::package {

class fake_package_db_t : public package_db_t {
public:
    void set_owner(const std::string& path, const owner_t& owner);
    void set_icon(const std::string& path, const std::string& png);
    void clear();

    bool find_owner(const std::string& path, owner_t& out) override;
    bool find_icon(const std::string& path, std::string& png) override;

    // Paths asked about, in order, by either question.
    std::vector<std::string> queries() const;

private:
    mutable libcore::threads::mutex_t mutex_;
    std::map<std::string, owner_t> owners_ GUARDED_BY(mutex_);
    std::map<std::string, std::string> icons_ GUARDED_BY(mutex_);
    std::vector<std::string> queries_ GUARDED_BY(mutex_);
};

}  // namespace zorvane::libplatform::package
