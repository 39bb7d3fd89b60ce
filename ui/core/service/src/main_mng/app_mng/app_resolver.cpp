/*
 * Fills application records from the program file and has the file scanned on request. resolve_app
 * takes a reading through read_file_info, which reuses a recent one for an unchanged file or calls
 * read_file_info_now for digests, desktop name, package data and icon; merge_info then moves the
 * differences into the stored record. The virus check is a separate path that touches only the
 * verification part. The cache of readings has no lock, so read_file_info and resolve_app must
 * stay on one thread, while the check uses only the scanner options and may run on another.
 */
#include <main_mng/app_mng/app_resolver.h>

#include <main_mng/app_mng/file_digest.h>
#include <main_mng/app_mng/virus_scan.h>
#include <tools/locale_mng.h>

#include <libcore/log/log_mng.h>
#include <libcore/text.h>
#include <libcore/time/clock.h>
#include <libplatform/package/version.h>

#include <cstdint>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

namespace zorvane::service::manager {

constexpr const char* read_file_info_fn = "zorvane::service::manager::app_mng_t::app_resolver_t::read_file_info";
constexpr const char* check_with_attachment_services_fn =
    "zorvane::service::manager::app_mng_t::app_resolver_t::check_with_attachment_services";

namespace {

constexpr std::uint32_t signed_bit = 0x4;
constexpr std::uint32_t unresolved_bit = 0x1;
constexpr std::uint32_t read_failed_bit = 0x8;
constexpr std::int64_t restore_after_seconds = 3600;

bool same_text_ignoring_case(const std::string& a, const std::string& b)
{
    // Equal bytes settle the common case without decoding; otherwise both are decoded to wide text
    // and compared in upper case.
    if (a == b)
        return true;
    const auto& locale = tools::locale_mng_t::instance();
    return locale.to_upper(libcore::le_bytes_to_wstr(a)) == locale.to_upper(libcore::le_bytes_to_wstr(b));
}

bool same_version(const libpkt::data::application_t& a, const libpkt::data::application_t& b)
{
    // Presence counts as well: a record without a version differs from one whose version is
    // 0.0.0.0.
    if (a.has_version() != b.has_version())
        return false;
    const auto& x = a.version();
    const auto& y = b.version();
    return x.major() == y.major() && x.minor() == y.minor() && x.build() == y.build() && x.revision() == y.revision();
}

}  // namespace

app_resolver_t::app_resolver_t()
    : app_resolver_t(libplatform::package::make_system_package_db(), {},
                     libplatform::desktop::make_system_desktop_names())
{}

app_resolver_t::app_resolver_t(std::shared_ptr<libplatform::package::package_db_t> packages, scanner_t scanner,
                               std::shared_ptr<libplatform::desktop::desktop_names_t> names)
    : packages(std::move(packages)), scanner(std::move(scanner)), names(std::move(names))
{}

bool app_resolver_t::read_file_info(const std::string& path, libpkt::data::application_info_t& fresh)
{
    struct stat st {};
    // A path that is missing or not a regular file bypasses the cache, so its result is never
    // remembered.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return read_file_info_now(path, fresh);
    const std::time_t now = std::time(nullptr);
    // Whole nanoseconds make both parts of a time comparable as one number: 5 s and 7 ns give
    // 5000000007.
    auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    auto known = readings.find(path);
    if (known != readings.end()) {
        const reading_t& r = known->second;
        // A clock set back makes the age negative, and now >= read_at rejects such a reading.
        // Otherwise one 59 seconds old is reused and one 60 seconds old is read again.
        if (r.dev == st.st_dev && r.ino == st.st_ino && r.size == std::uint64_t(st.st_size) &&
            r.mtime_ns == ns(st.st_mtim) && r.ctime_ns == ns(st.st_ctim) && now >= r.read_at &&
            now - r.read_at < reading_keep_s) {
            fresh = r.fresh;
            return true;
        }
        // The stale entry has to go first, because the emplace below does not overwrite an
        // existing key.
        readings.erase(known);
    }
    // The file's times were taken before this read, so a change made while reading shows up as a
    // mismatch at the next call.
    if (!read_file_info_now(path, fresh))
        return false;
    // A file changed within the last second could change again with the same times
    // (coarse file clocks): only a file that stood still is remembered.
    if (now - st.st_ctim.tv_sec >= 2) {
        // A full cache is emptied as a whole; the only cost is that files are read again.
        if (readings.size() >= readings_max)
            readings.clear();
        reading_t r;
        r.dev = st.st_dev;
        r.ino = st.st_ino;
        r.size = std::uint64_t(st.st_size);
        r.mtime_ns = ns(st.st_mtim);
        r.ctime_ns = ns(st.st_ctim);
        r.read_at = now;
        r.fresh = fresh;
        readings.emplace(path, std::move(r));
    }
    return true;
}

bool app_resolver_t::read_file_info_now(const std::string& path, libpkt::data::application_info_t& fresh)
{
    file_digest_t digest;
    // Nothing is written to the record until the digests are complete, so a failed read leaves it
    // as it came.
    if (!read_file_digest(path, digest))
        return false;
    auto* app = fresh.mutable_app();
    app->set_size(digest.size);
    fresh.set_app_hash(digest.sha256);

    // What a desktop user calls the program: its entry's Name. A package's one-line
    // summary describes it and is no name; without an entry the file name shows.
    std::string name;
    if (names && names->find_name(path, name))
        app->set_description(libcore::wstr_to_le_bytes(libcore::str_to_wstr(name)));

    // Without a package database the reading still counts as successful, with size, hash and
    // perhaps a name.
    if (!packages)
        return true;

    // The package database stands in for the signer: a package vouches for the file
    // only while the file is the one the package installed.
    libplatform::package::owner_t owner;
    // Publisher, signed bit and version are set together, and only when the package's MD5 equals
    // that of the bytes just read; a missing or different digest leaves all three unset.
    if (packages->find_owner(path, owner)) {
        if (owner.md5.empty()) {
            libcore::log::logger.log_msg(libcore::log::HINT, "%s: %s has no digest in package %s, not taken as signed",
                                         read_file_info_fn, path.c_str(), owner.package.c_str());
        } else if (owner.md5 != digest.md5) {
            libcore::log::logger.log_msg(libcore::log::HINT,
                                         "%s: %s differs from the file of package %s, not taken as signed",
                                         read_file_info_fn, path.c_str(), owner.package.c_str());
        } else {
            app->set_publisher(libcore::wstr_to_le_bytes(libcore::str_to_wstr(owner.package)));
            app->mutable_type()->set_type(app->type().type() | signed_bit);
            libplatform::package::packed_version_t packed;
            // A version that cannot be packed stays absent, and merge_info then clears the one
            // stored earlier.
            if (libplatform::package::pack_version(owner.version, packed)) {
                auto* version = app->mutable_version();
                version->set_major(packed[0]);
                version->set_minor(packed[1]);
                version->set_build(packed[2]);
                version->set_revision(packed[3]);
            }
        }
    }

    std::string png;
    if (packages->find_icon(path, png))
        app->set_icon_data(std::move(png));
    return true;
}

// Each field is compared and replaced separately, and a value absent from the fresh reading clears
// the stored one. Strings are moved out of the fresh record, so it must not be used afterwards.
bool app_resolver_t::merge_info(libpkt::data::application_info_t& stored, libpkt::data::application_info_t& fresh)
{
    bool changed = false;
    auto* to = stored.mutable_app();
    auto* from = fresh.mutable_app();

    if (to->size() != from->size()) {
        to->set_size(from->size());
        changed = true;
    }
    if (stored.app_hash() != fresh.app_hash()) {
        stored.set_app_hash(std::move(*fresh.mutable_app_hash()));
        changed = true;
    }
    if (!same_text_ignoring_case(to->publisher(), from->publisher())) {
        if (from->has_publisher())
            to->set_publisher(std::move(*from->mutable_publisher()));
        else
            to->clear_publisher();
        changed = true;
    }
    const std::uint32_t fresh_signed = from->type().type() & signed_bit;
    if ((to->type().type() & signed_bit) != fresh_signed) {
        // Only the signed bit follows the file; the other type bits stay. A stored type of 0x5
        // with an unsigned fresh reading becomes 0x1.
        to->mutable_type()->set_type((to->type().type() & ~signed_bit) | fresh_signed);
        changed = true;
    }
    if (!same_version(*to, *from)) {
        if (from->has_version())
            to->mutable_version()->CopyFrom(from->version());
        else
            to->clear_version();
        changed = true;
    }
    if (!same_text_ignoring_case(to->description(), from->description())) {
        if (from->has_description())
            to->set_description(std::move(*from->mutable_description()));
        else
            to->clear_description();
        changed = true;
    }
    if (to->icon_data() != from->icon_data()) {
        if (from->has_icon_data())
            to->set_icon_data(std::move(*from->mutable_icon_data()));
        else
            to->clear_icon_data();
        changed = true;
    }
    return changed;
}

// Works on the copy of the record inside the request; the caller stores and announces it when the
// result is true.
bool app_resolver_t::resolve_app(app_resolve_request_t& request)
{
    const std::int64_t now = libcore::clock::wall_seconds();
    auto* app = request.info.mutable_app();

    libpkt::data::application_info_t fresh;
    const bool read = read_file_info(libcore::wstr_to_str(request.path), fresh);
    // The merge is skipped after a failed read, since an empty reading would wipe the stored
    // values.
    const bool changed = read && merge_info(request.info, fresh);

    if (!read)
        app->mutable_type()->set_type(app->type().type() | read_failed_bit);
    else if (changed)
        app->mutable_type()->set_type(app->type().type() & ~unresolved_bit);

    if (!read || changed) {
        app->set_last_seen_timestamp(static_cast<std::uint32_t>(now));
        return true;
    }
    const std::int64_t last = app->last_seen_timestamp();
    // Limits how often an unchanged application is stored. With a last time of 1000, a call at
    // 4600 returns false and one at 4601 refreshes the time and returns true.
    if (now - last > restore_after_seconds) {
        app->set_last_seen_timestamp(static_cast<std::uint32_t>(now));
        return true;
    }
    return false;
}

bool app_resolver_t::check_with_attachment_services(libpkt::data::application_info_t& info)
{
    libpkt::data::application_t_verification_t verification;
    // This first verification, with a time but no status, is written at once so that every early
    // return below leaves the time of the attempt and no result from an older scan.
    verification.set_timestamp(static_cast<std::uint32_t>(libcore::clock::wall_seconds()));
    *info.mutable_app()->mutable_verification() = verification;

    const std::string path = libcore::wstr_to_str(libcore::le_bytes_to_wstr(info.nt_path()));
    struct stat st {};
    // The path must be absolute and free of NUL characters: stat stops at the first NUL and would
    // examine a different, shorter path than the record names.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        libcore::log::logger.log_msg(libcore::log::HINT, "%s: no program file to scan",
                                     check_with_attachment_services_fn);
        return false;
    }
    // Looking the scanner up at each check means one installed later is found without a restart.
    const std::string program = scanner.program.empty() ? scan::find_program("clamscan") : scanner.program;
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
        libcore::log::logger.log_msg(libcore::log::HINT, "%s: no virus scanner installed",
                                     check_with_attachment_services_fn);
        return false;
    }
    using libpkt::data::application_t_verification_t;
    // Only not_run leaves the status unset and returns false. An infected file and a scanner error
    // both give failed_k and return true, so only the log tells them apart.
    switch (scan::scan_file(program, path, scanner.time_limit_ms)) {
    case scan::result_e::not_run:
        return false;
    case scan::result_e::clean:
        verification.set_status(application_t_verification_t::passed_k);
        break;
    case scan::result_e::infected:
        libcore::log::logger.log_msg(libcore::log::EVENT, "%s: the scanner found a virus in %s",
                                     check_with_attachment_services_fn, path.c_str());
        verification.set_status(application_t_verification_t::failed_k);
        break;
    case scan::result_e::failed:
        libcore::log::logger.log_msg(libcore::log::HINT, "%s: the scan of %s failed", check_with_attachment_services_fn,
                                     path.c_str());
        verification.set_status(application_t_verification_t::failed_k);
        break;
    }
    *info.mutable_app()->mutable_verification() = verification;
    return true;
}

bool same_application(const libpkt::data::application_info_t& entry, const libpkt::data::application_info_t& record)
{
    // The hash comparison comes first and spares the path comparison for most unequal records.
    return entry.nt_path_hash() == record.nt_path_hash() && entry.nt_path() == record.nt_path();
}

}  // namespace zorvane::service::manager
