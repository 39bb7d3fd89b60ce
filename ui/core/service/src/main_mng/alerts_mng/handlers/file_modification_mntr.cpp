/*
 * Watches a folder's configured files and raises an alert when one changes, vanishes or comes
 * back. Each timer pass goes through poll, which restarts a dead watch with run_monitor, gathers
 * change notifications and hands the touched files to check_file. That compares a fresh MD5 digest
 * with the kept one, and check_changes raises the alert and stores the new digest. The digests go
 * to the cache through save_cache and come back through load_cache, which has to run before the
 * first poll to give it something to compare with. The mutex isn't recursive: run_monitor,
 * check_file and check_changes run with it already held.
 */
#include <main_mng/alerts_mng/handlers/file_modification_mntr.h>
#include <main_mng/alerts_mng/handlers/monitor_settings.h>

#include <libcore/log/log_mng.h>
#include <libcore/text.h>
#include <libpkt/parse_peer.h>
#include <libpkt/proto/alerts/alerts.pb.h>
#include <libpkt/proto/alerts/cache/cache.pb.h>
#include <tools/fnv1a.h>

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace zorvane::service::manager::alerts::handlers {

// The members are built from one another: folder "/etc/" and name "hosts" give the path
// "/etc/hosts", and the key hashes that path. The folder must already end in '/', which the
// monitor's constructor sees to. The key identifies the file in the cache, so a different path or
// hash loses its saved digest.
file_modification_mntr_t::file_info_t::file_info_t(const std::string& folder, const std::string& name_)
    : name(name_), path(folder + name_), key(tools::fnv1a_hash64(libcore::str_to_wstr(path), tools::fnv1a_basis64))
{}

file_modification_mntr_t::file_modification_mntr_t(std::shared_ptr<base_core_t> core_)
    : file_modification_mntr_t(std::move(core_), monitor_settings().hosts_folder, monitor_settings().hosts_files,
                               libplatform::watch::make_folder_watch())
{}

// Takes over the watch but doesn't start it; startup does that.
file_modification_mntr_t::file_modification_mntr_t(std::shared_ptr<base_core_t> core_, std::string folder,
                                                   const std::vector<std::string>& names,
                                                   std::unique_ptr<libplatform::watch::folder_watch_t> watch)
    : base_handler_t(id_k, 0, std::move(core_))
{
    // With no folder, dirs stays empty, so polling finds nothing to do and save_cache stores
    // nothing.
    if (folder.empty())
        return;
    if (folder.back() != '/')
        folder.push_back('/');
    auto dir = std::make_shared<directory_info_t>();
    dir->path = folder;
    dir->watch = std::move(watch);
    for (const auto& n : names)
        dir->files.push_back(std::make_shared<file_info_t>(folder, n));
    dirs.push_back(std::move(dir));
}

file_modification_mntr_t::~file_modification_mntr_t() = default;

constexpr const char* startup_fn = "zorvane::service::manager::alerts::handlers::file_modification_mntr_t::startup";

bool file_modification_mntr_t::startup()
{
    std::unique_lock<std::mutex> g(lock);
    // A watch that can't start doesn't fail startup: the result is dropped, and each poll tries
    // again.
    for (auto& d : dirs)
        run_monitor(*d);
    libcore::log::logger.log_msg(libcore::log::HINT, "<< %s", startup_fn);
    return base_handler_t::startup();
}

constexpr const char* run_monitor_fn =
    "zorvane::service::manager::alerts::handlers::file_modification_mntr_t::run_monitor";

// Starts (or starts again) the folder's watch; a failure is logged when it begins and
// when it ends, not at every attempt.
bool file_modification_mntr_t::run_monitor(directory_info_t& dir)
{
    if (!dir.watch)
        return false;
    // A running watch is left alone, so poll can call this at every pass.
    if (dir.watch->watching())
        return true;
    libplatform::error_t error;
    if (!dir.watch->start(dir.path, error)) {
        if (!dir.failing)
            libcore::log::logger.log_msg(libcore::log::ERROR, "%s: %s: %s", run_monitor_fn, dir.path.c_str(),
                                         error.text().c_str());
        dir.failing = true;
        return false;
    }
    if (dir.failing) {
        libcore::log::logger.log_msg(libcore::log::HINT, "%s: watching %s again", run_monitor_fn, dir.path.c_str());
        // Changes made while the watch was down are found by the digests.
        for (auto& f : dir.files)
            check_file(dir, *f);
    }
    // Cleared only after the branch above has used it to tell a recovery from a first start, which
    // checks no files here.
    dir.failing = false;
    return true;
}

void file_modification_mntr_t::shutdown() { save_cache(); }

void file_modification_mntr_t::handle(const events::event_ptr_t&) {}

void file_modification_mntr_t::on_timer(const std::uint64_t& now)
{
    if (poll_timer.due(now))
        poll();
    if (save_timer.due(now))
        save_cache();
}

constexpr const char* poll_fn = "zorvane::service::manager::alerts::handlers::file_modification_mntr_t::poll";

void file_modification_mntr_t::poll()
{
    std::unique_lock<std::mutex> g(lock);
    // The files as they are now against the digests kept from the last run: a change
    // made while the service was stopped alerts, a file seen for the first time does not.
    const bool first = start_check;
    // Cleared before the loop, so the full check happens in one poll only, even if the watch can't
    // be started then.
    start_check = false;
    for (auto& d : dirs) {
        if (!run_monitor(*d)) {
            // The comparison with the saved digests needs no watch, so the first poll does it even
            // when the watch is down. Later polls skip the folder until run_monitor gets the watch
            // back and checks the files itself.
            if (first)
                for (auto& f : d->files)
                    check_file(*d, *f);
            continue;
        }
        std::vector<libplatform::watch::change_t> changes;
        libplatform::error_t error;
        const bool alive = d->watch->read_changes(changes, error);
        // One check per file and poll, whatever number of notifications it had.
        std::set<std::string> touched;
        // Names alone aren't enough when the watch broke, when its queue overflowed or at the
        // first poll, as changes may have gone unreported. Checking every file is harmless then:
        // an unchanged digest raises nothing.
        bool all = !alive || first;
        for (const auto& c : changes) {
            if (c.what == libplatform::watch::change_e::overflow)
                all = true;
            else
                touched.insert(c.name);
        }
        for (auto& f : d->files)
            if (all || touched.count(f->name))
                check_file(*d, *f);
        if (!alive) {
            libcore::log::logger.log_msg(libcore::log::ERROR, "%s: %s: %s", poll_fn, d->path.c_str(),
                                         error.text().c_str());
            // Makes run_monitor log the recovery and check the files again once it has restarted
            // the watch. It also keeps failed restarts from logging an error at each poll.
            d->failing = true;
        }
    }
}

// Compares the file as it is now with its kept digest. A missing file counts as removed
// once its digest was known, and its return counts as a change; an unreadable one keeps
// its old digest.
constexpr const char* calculate_file_hash_fn =
    "zorvane::service::manager::alerts::handlers::file_modification_mntr_t::calculate_file_hash";

void file_modification_mntr_t::check_file(directory_info_t& dir, file_info_t& file)
{
    bytes_t digest;
    if (!calculate_file_hash(file.path, digest)) {
        std::error_code ec;
        // Tells a missing file from one that can't be read. The link itself is examined, not its
        // target, so a dangling symbolic link counts as unreadable and keeps its digest.
        if (std::filesystem::symlink_status(file.path, ec).type() == std::filesystem::file_type::not_found) {
            // An empty digest means the file was never seen or its removal was already reported,
            // so a file that stays missing alerts once.
            if (!file.digest.empty()) {
                check_changes(file, dir, {}, libpkt::alerts::file_modification_mntr_t_action_e_removed_k);
                file.removed = true;
            }
            return;
        }
        libcore::log::logger.log_msg(libcore::log::HINT, "%s: file loading failed %s", calculate_file_hash_fn,
                                     file.path.c_str());
        return;
    }
    // Has to come before the test for an empty digest: a removed file has one too, and would pass
    // for a file seen for the first time, without an alert. As the kept digest is empty, the
    // return alerts even if the content is the same as before.
    if (file.removed) {
        file.removed = false;
        check_changes(file, dir, digest, libpkt::alerts::file_modification_mntr_t_action_e_added_k);
        return;
    }
    if (file.digest.empty()) {
        // First digest of this file: nothing to compare with.
        file.digest = digest;
        dirty = true;
        return;
    }
    check_changes(file, dir, digest, libpkt::alerts::file_modification_mntr_t_action_e_modified_k);
}

// Raises the alert and moves the kept digest on, so one change is reported once. Equal digests end
// it here, which covers a file that was touched or rewritten with the same content. A removal
// passes an empty digest, which can't equal that of an existing file: even a file of zero bytes
// has a 16-byte MD5.
void file_modification_mntr_t::check_changes(file_info_t& file, directory_info_t& dir, const bytes_t& digest,
                                             int action)
{
    if (digest == file.digest)
        return;
    auto payload = std::make_shared<libpkt::alerts::file_modification_mntr_t>();
    payload->set_file_name(libcore::wstr_to_le_bytes(libcore::str_to_wstr(file.name)));
    payload->set_directory(libcore::wstr_to_le_bytes(libcore::str_to_wstr(dir.path)));
    payload->set_action(static_cast<libpkt::alerts::file_modification_mntr_t_action_e>(action));
    core->raise_alert(id_k, importance_k, 0, payload);
    file.digest = digest;
    dirty = true;
}

// The digest is written only on success, so a failed read leaves the caller's value as it was.
bool file_modification_mntr_t::calculate_file_hash(const std::string& path, bytes_t& digest)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        return false;
    char buf[65536];
    while (in) {
        in.read(buf, sizeof(buf));
        // The last read usually comes up short and sets the stream's fail bit, yet its bytes still
        // count. A file of 70000 bytes is hashed as 65536 and then 4464.
        if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), buf, static_cast<std::size_t>(in.gcount())) != 1)
            return false;
    }
    // Only the bad bit means a read error; the end of the file sets the fail bit as well.
    if (in.bad())
        return false;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1)
        return false;
    digest.assign(md, md + len);
    return true;
}

void file_modification_mntr_t::save_cache()
{
    std::unique_lock<std::mutex> g(lock);
    // Nothing changed since the last save, so the store isn't written again.
    if (!dirty)
        return;
    if (!dirs.empty()) {
        libpkt::alerts::cache::file_modification_cache_t msg;
        for (const auto& d : dirs)
            for (const auto& f : d->files) {
                auto* e = msg.add_files();
                e->set_path_hash(f->key);
                e->set_digest(std::string(f->digest.begin(), f->digest.end()));
                if (f->removed)
                    e->set_removed(1);
            }
        bytes_t bytes(msg.ByteSizeLong());
        if (msg.SerializeToArray(bytes.data(), static_cast<int>(bytes.size())))
            core->store_cache(id_k, bytes);
    }
    dirty = false;
}

// Matches entries to the configured files by path hash. Entries for other paths are ignored, and
// the next save leaves them out, since it writes only the configured files.
void file_modification_mntr_t::load_cache(const bytes_t& bytes)
{
    libpkt::alerts::cache::file_modification_cache_t msg;
    if (!libpkt::parse_peer(msg, bytes.data(), bytes.size()))
        return;
    for (const auto& e : msg.files()) {
        bool found = false;
        for (auto& d : dirs) {
            for (auto& f : d->files) {
                if (f->key == e.path_hash()) {
                    f->digest.assign(e.digest().begin(), e.digest().end());
                    // The mark is accepted only with an empty digest, the state check_file leaves
                    // after a removal. It lets a file deleted before a restart still alert when it
                    // returns.
                    f->removed = e.removed() == 1 && f->digest.empty();
                    found = true;
                    break;
                }
            }
            if (found)
                break;
        }
    }
}

}  // namespace zorvane::service::manager::alerts::handlers
