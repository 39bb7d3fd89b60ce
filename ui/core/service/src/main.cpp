// ZvWarden: installs, uninstalls, starts and stops the control service, and is the
// service itself when started without arguments.
#include <service.h>

#include <main_mng/main_mng.h>
#include <main_mng/network_mng/network_mng.h>

#include <tools/file_names.h>

#include <libplatform/folders/folders.h>
#include <libplatform/groups/groups.h>

#include <google/protobuf/stubs/common.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using zorvane::service::service_t;

enum mode_e { none_k = 0, install_k = 1, uninstall_k = 2, start_k = 3, stop_k = 4, run_k = 5 };

void print_usage()
{
    std::fputs("Zorvane System Service\n", stdout);
    std::fputs("Usage:\n-h, --help - print this message\n-i, --install - install service\n-u, --uninstall - "
               "uninstall service\n-s, --start - start service\n-t, --stop - stop service\n",
               stdout);
}

// The members of this group see the computer's traffic in the desktop program without a
// password. Made where the system has none, unless the unit goes to another folder (a
// staged install or a test), where this system's groups are not the install's.
void make_trusted_group()
{
    namespace groups = zorvane::libplatform::groups;
    const std::string group = zorvane::service::manager::network_mng_t::settings_t{}.trusted_group;
    const char* staged = std::getenv("ZORVANE_UNIT_DIR");
    zorvane::libplatform::error_t error;
    groups::ensure_e made = groups::ensure_e::exists_k;
    if (staged != nullptr && *staged != '\0') {
        if (!groups::group_exists(group))
            std::printf("The group %s is missing on this system; make it with: groupadd --system %s\n", group.c_str(),
                        group.c_str());
    } else {
        made = groups::ensure_system_group(group, error);
    }
    if (made == groups::ensure_e::failed_k)
        std::fprintf(stderr, "ZvWarden: the group %s could not be made (%s); make it with: groupadd --system %s\n",
                     group.c_str(), error.text().c_str(), group.c_str());
    else if (made == groups::ensure_e::created_k)
        std::printf("Made the system group %s.\n", group.c_str());
    std::printf("Members of the group %s see this computer's traffic in Zorvane without a password. "
                "To add a user: usermod -aG %s USER (the user then logs in again).\n",
                group.c_str(), group.c_str());
}

// The service starts only with its type database in its data folder: an install puts it
// there (and the country database of geoip-database) where they are missing, from beside
// the program (a build tree) or from lib/zorvane (cmake --install).
void place_data_files()
{
    namespace fs = std::filesystem;
    const char* staged = std::getenv("ZORVANE_UNIT_DIR");
    const std::string folder = zorvane::service::get_data_folder();
    if ((staged != nullptr && *staged != '\0') || folder.empty())
        return;
    const fs::path exe_dir = fs::path(zorvane::libplatform::folders::executable_path()).parent_path();
    const fs::path storage[] = {exe_dir / zorvane::service::storage_file_name,
                                exe_dir / "../lib/zorvane" / zorvane::service::storage_file_name};
    const fs::path geoip = "/usr/share/GeoIP/GeoIP.dat";
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::permissions(folder, fs::perms::owner_all, ec);
    const auto place = [&](const fs::path& from, const std::string& name) {
        const fs::path to = fs::path(folder) / name;
        if (fs::exists(to, ec) || !fs::is_regular_file(from, ec))
            return fs::exists(to, ec);
        if (!fs::copy_file(from, to, ec))
            return false;
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, ec);
        std::printf("Placed %s in %s.\n", name.c_str(), folder.c_str());
        return true;
    };
    bool typed = false;
    for (const fs::path& from : storage)
        typed = typed || place(from, zorvane::service::storage_file_name);
    if (!typed)
        std::fprintf(stderr, "ZvWarden: no %s beside the program or in ../lib/zorvane; the service needs it in %s\n",
                     zorvane::service::storage_file_name.c_str(), folder.c_str());
    place(geoip, zorvane::service::geoip_db_file_name);
}

bool run_service_command(int mode)
{
    service_t& service = service_t::instance();
    switch (mode) {
    case install_k:
        make_trusted_group();
        place_data_files();
        return service.install() == 0;
    case uninstall_k:
        return service.uninstall() == 0;
    case start_k:
        return service.start_stop(true);
    case stop_k:
        return service.start_stop(false);
    case run_k:
        return service.run_dispatcher();
    default:
        return false;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // One heap for all threads: each of the service's sixteen threads would otherwise
    // get an arena of its own, and memory freed in one stays out of reach of the
    // others (5 MiB of the peak at 1,000 flows). The threads mostly sleep and allocate
    // a few thousand times a second, so they hardly ever wait for the heap's lock.
    ::mallopt(M_ARENA_MAX, 1);
    // Registered before any manager exists, so it runs after the last of them (and
    // the messages they hold) has been destroyed.
    std::atexit([] { google::protobuf::ShutdownProtobufLibrary(); });
    // The log reaches a pipe or the journal line by line, not when a buffer fills.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int mode = argc <= 1 ? run_k : none_k;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "--help")) {
            print_usage();
        } else if (!std::strcmp(arg, "-i") || !std::strcmp(arg, "--install")) {
            std::fputs("Installing service...\n", stdout);
            mode = install_k;
        } else if (!std::strcmp(arg, "-u") || !std::strcmp(arg, "--uninstall")) {
            std::fputs("Uninstalling service...\n", stdout);
            mode = uninstall_k;
        } else if (!std::strcmp(arg, "-s") || !std::strcmp(arg, "--start")) {
            std::fputs("Starting service...\n", stdout);
            mode = start_k;
        } else if (!std::strcmp(arg, "-t") || !std::strcmp(arg, "--stop")) {
            std::fputs("Stopping service...\n", stdout);
            mode = stop_k;
        } else {
            // A mistyped option must not pass for a finished command.
            print_usage();
            std::fflush(stdout);
            return 2;
        }
    }
    std::fflush(stdout);
    if (mode == none_k)
        return 0;
    const bool done = run_service_command(mode);
    if (!done && mode == run_k) {
        const std::string& stage = zorvane::service::main_mng_t::instance().failed_stage();
        std::fprintf(stderr, "ZvWarden: the service did not start%s%s\n", stage.empty() ? "" : ": ", stage.c_str());
    }
    std::fputs(done ? "Done.\n" : "Failed.\n", stdout);
    std::fflush(stdout);
    return done ? 0 : 1;
}
