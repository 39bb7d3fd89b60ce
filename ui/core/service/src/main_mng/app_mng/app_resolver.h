#pragma once
// Reads what only an application's file can tell: its size and SHA-256 digest, the
// installed package that vouches for it (publisher and version, when the file still
// matches the package's digest list), the name of the desktop entry that runs it (its
// description) and a 16-pixel icon; merges a fresh reading into the stored record.
// Only the long-tasks helper thread calls it.
#include <main_mng/app_mng/app_resolve_request.h>

#include <libpkt/proto/common/common.pb.h>
#include <libplatform/desktop/desktop.h>
#include <libplatform/package/package.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>

namespace zorvane::service::manager {

// The virus scanner of the application check: `program` is its absolute path; empty
// looks for "clamscan" in PATH at each check.
struct scanner_options_t {
    std::string program;
    std::uint64_t time_limit_ms = 5ull * 60 * 1000;
};

class app_resolver_t {
public:
    using scanner_t = scanner_options_t;

    // The system's package database and desktop entries.
    app_resolver_t();
    // Without `names` no program has a description (its file name is what shows).
    explicit app_resolver_t(std::shared_ptr<libplatform::package::package_db_t> packages, scanner_t scanner = {},
                            std::shared_ptr<libplatform::desktop::desktop_names_t> names = nullptr);
    virtual ~app_resolver_t() = default;

    // Per-thread set-up of the helper thread; this platform needs none.
    bool startup() { return true; }

    // Fills an empty record from the file at `path`. True when the file was read to its
    // end (size and digest set); the package, version, description and icon are set
    // only where found.
    bool read_file_info(const std::string& path, libpkt::data::application_info_t& fresh);

    // Moves every fresh value that differs into `stored`; true when any did. Publisher
    // and description differing only in letter case keep the stored spelling.
    bool merge_info(libpkt::data::application_info_t& stored, libpkt::data::application_info_t& fresh);

    // Reads the request's file and updates its record (type bits, last seen time).
    // True when the record is to be stored and announced: the file could not be read,
    // its data changed, or it was last stored more than an hour ago.
    bool resolve_app(app_resolve_request_t& request);

    // Scan of the program file, where it lies, by the virus scanner. The verification
    // gets the time of the attempt in every case. True when the scan ran: status
    // "passed" for a clean file, "failed" for a found virus or a scanner error. False
    // with status "not checked" when no scanner is installed, it could not be started
    // or the file is not a regular file.
    bool check_with_attachment_services(libpkt::data::application_info_t& info);

private:
    bool read_file_info_now(const std::string& path, libpkt::data::application_info_t& fresh);

    // The last reading per path, reused while the file is the same one (device, inode,
    // size, change times) and the reading is young: a process of a known program comes
    // and goes with each short connection, and its file is not read again each time.
    struct reading_t {
        std::uint64_t dev = 0, ino = 0, size = 0;
        std::int64_t mtime_ns = 0, ctime_ns = 0;
        std::time_t read_at = 0;
        libpkt::data::application_info_t fresh;
    };
    static constexpr std::size_t readings_max = 4096;
    static constexpr std::time_t reading_keep_s = 60;

    std::shared_ptr<libplatform::package::package_db_t> packages;
    scanner_t scanner;
    std::shared_ptr<libplatform::desktop::desktop_names_t> names;
    std::unordered_map<std::string, reading_t> readings;
};

// An entry found under a record's path hash is that record's application only when the
// stored paths are the same too: two paths may share a hash.
bool same_application(const libpkt::data::application_info_t& entry, const libpkt::data::application_info_t& record);

}  // namespace zorvane::service::manager
