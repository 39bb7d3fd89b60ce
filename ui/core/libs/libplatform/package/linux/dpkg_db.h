#pragma once
// The package database of dpkg, read from its files: the status file for names,
// versions and descriptions, info/<package>.list for owners (indexed once and indexed
// again when dpkg has changed the database), info/<package>.md5sums for digests.
#include <libplatform/package/linux/dpkg_files.h>
#include <libplatform/package/package.h>

#include <array>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zorvane::libplatform::package::linux_dpkg {

class dpkg_db_t : public package_db_t {
public:
    explicit dpkg_db_t(dpkg_paths_t paths);

    bool find_owner(const std::string& path, owner_t& out) override;
    bool find_icon(const std::string& path, std::string& png) override;

private:
    using stamp_t = std::array<std::timespec, 3>;

    bool refresh_locked();
    // The path and its spellings through the linked top folders of the system.
    std::vector<std::string> spellings(const std::string& path) const;
    // The list that owns the file now at `spelling`, and the path under which it lists it.
    bool owner_locked(const std::string& spelling, std::string& list, std::string& listed) const;
    bool load_icon(const std::string& icon, std::string& png) const;

    dpkg_paths_t paths_;
    std::vector<std::pair<std::string, std::string>> top_links;  // "/bin" -> "/usr/bin"

    std::mutex mutex_;
    bool loaded = false;
    stamp_t stamp_{};
    std::map<std::string, status_entry_t> status_;
    std::vector<diversion_t> diversions_;
    std::map<std::string, std::vector<std::string>> owners_;  // listed path -> list names ("name", "name:arch")
};

}  // namespace zorvane::libplatform::package::linux_dpkg
