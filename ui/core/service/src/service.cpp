#include <service.h>

#include <main_mng/db_handlers/db_file.h>
#include <main_mng/main_mng.h>
#include <tools/file_names.h>

#include <cstdio>

namespace zorvane::service {

service_t& service_t::instance()
{
    static service_t service;
    return service;
}

service_t::service_t()
    : impl::basic_service_t("Zorvane", "Zorvane Control Service",
                            "Helps protect your computer and privacy via network visualization")
{}

service_t::~service_t() = default;

void service_t::describe_unit(libplatform::services::unit_t& unit) const
{
    // A crashed service leaves its table dropping what waits for a verdict: it comes
    // back at once.
    unit.restart_on_failure = true;
    libplatform::services::sandbox_t s;
    // /var/lib/Zorvane: the data folder, the state file and the published certificate;
    // /run/zorvane: the flow device's lock and the kernel settings it restores.
    s.state_dirs = {"Zorvane"};
    s.runtime_dirs = {"zorvane"};
    s.capabilities = {
        "CAP_NET_ADMIN",        // nftables, conntrack, the verdict queue and logs (DNS too), eBPF on cgroups
        "CAP_BPF",              // the socket-owner and verdict programs and their maps
        "CAP_PERFMON",          // what those programs read of the connecting task
        "CAP_SYS_PTRACE",       // /proc/<pid>/exe and fd of every user's processes
        "CAP_DAC_READ_SEARCH",  // the users' programs and environment files, to hash and read
        "CAP_SETUID",           // the idle monitor runs as the session's user
        "CAP_SETGID",
        "CAP_KILL",      // and is stopped again
        "CAP_SYS_NICE",  // the socket-owner reader runs ahead of the connections
    };
    s.address_families = {"AF_UNIX", "AF_INET", "AF_INET6", "AF_NETLINK"};
    s.system_calls = {"@system-service", "bpf"};
    // The idle monitor it starts in a user's session reaches that session's X server
    // through its socket there, which the private /tmp would hide.
    s.shared_tmp_paths = {"/tmp/.X11-unix"};
    // The device usage monitor lists the cameras and microphones and asks each camera
    // what it is.
    s.device_allow = {"char-video4linux r", "char-alsa r"};
    unit.sandbox = std::move(s);
}

bool service_t::on_start(std::uint32_t& /*exit_code*/, std::uint32_t& /*specific_code*/)
{
    const std::string folder = get_service_data_folder();
    if (folder.empty())
        return false;
    // The folder holds the key, the settings and the history: the service's alone. The
    // log is not started yet, so a failure goes to standard error, and the start goes on.
    std::string error;
    if (!manager::db::make_private_folder(folder, error))
        std::fprintf(stderr, "ZvWarden: %s\n", error.c_str());
    if (main_mng_t::instance().start(folder))
        return true;
    // The stages have been taken down; the configuration and its database go too,
    // so nothing of the failed start outlives it.
    main_mng_t::instance().shutdown();
    return false;
}

void service_t::on_stop()
{
    if (main_mng_t::instance().is_running())
        main_mng_t::instance().shutdown();
}

std::string get_service_data_folder() { return get_data_folder(); }

}  // namespace zorvane::service
