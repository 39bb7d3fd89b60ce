#pragma once
// Reads what only an application's file can tell: its size and SHA-256 digest, the
// installed package that vouches for it (publisher, version, description, when the
// file still matches the package's digest list) and a 16-pixel icon; merges a fresh
// reading into the stored record. Only the long-tasks helper thread calls it.
#include <main_mng/app_mng/app_resolve_request.h>

#include <libpkt/proto/common/common.pb.h>
#include <libplatform/package/package.h>

#include <memory>
#include <string>

namespace zorvane::service::manager {

class app_resolver_t {
public:
    // The system's package database.
    app_resolver_t();
    explicit app_resolver_t(std::shared_ptr<libplatform::package::package_db_t> packages);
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

    // Scan of the program by the system's attachment scanner. This system has none to
    // hand a file to, so no result is stored: the verification gets the time of the
    // attempt and status "not checked", and the check counts as failed.
    bool check_with_attachment_services(libpkt::data::application_info_t& info);

private:
    std::shared_ptr<libplatform::package::package_db_t> packages;
};

// An entry found under a record's path hash is that record's application only when the
// stored paths are the same too: two paths may share a hash.
bool same_application(const libpkt::data::application_info_t& entry,
                      const libpkt::data::application_info_t& record);

}  // namespace zorvane::service::manager
