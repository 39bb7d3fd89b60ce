#pragma once
// Scriptable desktop names for tests: a name per path; every question is recorded.
#include <libcore/threads/mutex.h>
#include <libplatform/desktop/desktop.h>

#include <map>
#include <string>
#include <vector>

namespace zorvane::libplatform::desktop {

class fake_desktop_names_t : public desktop_names_t {
public:
    void set_name(const std::string& path, const std::string& name);
    bool find_name(const std::string& path, std::string& name) override;
    std::vector<std::string> queries() const;

private:
    mutable libcore::threads::mutex_t mutex_;
    std::map<std::string, std::string> names_ GUARDED_BY(mutex_);
    std::vector<std::string> queries_ GUARDED_BY(mutex_);
};

}  // namespace zorvane::libplatform::desktop
