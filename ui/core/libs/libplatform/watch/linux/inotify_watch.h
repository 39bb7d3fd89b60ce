#pragma once
#include <libplatform/watch/watch.h>

namespace zorvane::libplatform::watch {

class inotify_watch_t : public folder_watch_t {
public:
    ~inotify_watch_t() override;
    bool start(const std::string& folder, std::string& error) override;
    bool read_changes(std::vector<change_t>& out, std::string& error) override;
    bool watching() const override { return _fd >= 0 && _wd >= 0; }

private:
    void stop();
    int _fd = -1;
    int _wd = -1;
};

}  // namespace zorvane::libplatform::watch
