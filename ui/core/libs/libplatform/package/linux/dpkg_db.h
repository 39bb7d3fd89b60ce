#pragma once
// The package database of dpkg, read from its files: the status file for names,
// versions and descriptions, info/<package>.list for owners (indexed once and indexed
// again when dpkg has changed the database), info/<package>.md5sums for digests.
// The index keeps only a hash of each listed path beside its list: the lists of a
// desktop system name some 150,000 paths, tens of megabytes as strings, while a
// question comes once per new program. A hit is confirmed in the list file itself.
#include <libcore/threads/mutex.h>
#include <libplatform/package/linux/dpkg_files.h>
#include <libplatform/package/package.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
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

    bool refresh_locked() REQUIRES(mutex_);
    // The path and its spellings through the linked top folders of the system.
    std::vector<std::string> spellings(const std::string& path) const;
    // The list that owns the file now at `spelling`, and the path under which it lists it.
    bool owner_locked(const std::string& spelling, std::string& list, std::string& listed) const REQUIRES(mutex_);
    // The first list, in name order, that `accept` takes and whose file holds the line `path`.
    const std::string* first_list(const std::string& path, const std::function<bool(const std::string&)>& accept) const
        REQUIRES(mutex_);
    bool load_icon(const std::string& icon, std::string& png) const;

    dpkg_paths_t paths_;
    std::vector<std::pair<std::string, std::string>> top_links;  // "/bin" -> "/usr/bin"

    libcore::threads::mutex_t mutex_;
    bool loaded GUARDED_BY(mutex_) = false;
    stamp_t stamp_ GUARDED_BY(mutex_){};
    std::vector<diversion_t> diversions_ GUARDED_BY(mutex_);
    std::vector<std::string> lists_ GUARDED_BY(mutex_);  // list names ("name", "name:arch") in name order
    // The status entry of each list, in the same order: the status file's entries by
    // both of their keys took a map node and four strings each, about 1.2 MB held for a
    // question that comes once per new program.
    std::vector<status_entry_t> entries_ GUARDED_BY(mutex_);
    // Sorted; the bits above `list_bits_` are the listed path's hash, those below the
    // index in `lists_`.
    std::vector<std::uint32_t> index_ GUARDED_BY(mutex_);
    unsigned list_bits_ GUARDED_BY(mutex_) = 0;
};

}  // namespace zorvane::libplatform::package::linux_dpkg
