#pragma once
// Handler 2: alerts when the content of a watched name-resolution file changes (the
// hosts file on Linux). Changes come from a folder watch polled every 2 seconds and are
// confirmed by the file's MD5 digest; the digests survive restarts in the cache, and the
// files are hashed again at the first timer pass so a change made while the service was
// stopped is seen.
#include <main_mng/alerts_mng/handlers/base_handler.h>

#include <libcore/time/periodic.h>
#include <libplatform/watch/watch.h>

#include <mutex>

#include <memory>
#include <string>
#include <vector>

namespace zorvane::service::manager::alerts::handlers {

class file_modification_mntr_t : public base_handler_t {
public:
    static constexpr int id_k = kind_id<libpkt::alerts::file_modification_mntr_t>();
    static constexpr std::uint32_t importance_k = 5;

    class file_info_t {
    public:
        file_info_t(const std::string& folder, const std::string& name);
        virtual ~file_info_t() = default;
        std::string name;  // as configured
        std::string path;  // folder + name
        std::uint64_t key = 0;
        bytes_t digest;        // empty: not known (or the file is missing)
        bool removed = false;  // its digest was known, then the file went: its return alerts
    };

    class directory_info_t {
    public:
        virtual ~directory_info_t() = default;
        std::string path;  // with its trailing '/'
        std::unique_ptr<libplatform::watch::folder_watch_t> watch;
        std::vector<std::shared_ptr<file_info_t>> files;
        bool failing = false;  // the watch is down; logged once until it is back
    };

    // The service's: the hosts folder and names of the monitor settings, on inotify.
    explicit file_modification_mntr_t(std::shared_ptr<base_core_t> core);
    file_modification_mntr_t(std::shared_ptr<base_core_t> core, std::string folder,
                             const std::vector<std::string>& names,
                             std::unique_ptr<libplatform::watch::folder_watch_t> watch);
    ~file_modification_mntr_t() override;

    bool startup() override;
    void shutdown() override;
    void handle(const events::event_ptr_t& event) override;
    void on_timer(const std::uint64_t& now_ms) override;
    void load_cache(const bytes_t& cache) override;

    // MD5 of the whole file; false when it cannot be read.
    static bool calculate_file_hash(const std::string& path, bytes_t& digest);

private:
    bool run_monitor(directory_info_t& dir);
    void poll();
    void check_file(directory_info_t& dir, file_info_t& file);
    void check_changes(file_info_t& file, directory_info_t& dir, const bytes_t& digest, int action);
    void save_cache();

    std::mutex lock;
    std::vector<std::shared_ptr<directory_info_t>> dirs;
    bool dirty = false;
    libcore::clock::periodic_t poll_timer{2000};
    libcore::clock::periodic_t save_timer{60000};
    // The files against the kept digests, at the first poll: by then the engine has
    // registered the handler, so the alert of a change made while stopped is kept.
    bool start_check = true;
};

}  // namespace zorvane::service::manager::alerts::handlers
