/*
 * Keeps the inotify descriptor and the watch number behind folder_watch_t; both are -1 before the
 * first start and after a stop, which the destructor also runs.
 */
#pragma once
#include <libplatform/watch/watch.h>

namespace zorvane::libplatform::watch {

class inotify_watch_t : public folder_watch_t {
public:
    ~inotify_watch_t() override;
    bool start(const std::string& folder, error_t& error) override;
    bool read_changes(std::vector<change_t>& out, error_t& error) override;
    bool watching() const override { return fd_ >= 0 && wd >= 0; }

private:
    void stop();
    int fd_ = -1;
    int wd = -1;
};

}  // namespace zorvane::libplatform::watch
