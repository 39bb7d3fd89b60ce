#pragma once
// Installs, removes, starts and stops a system service. Here a service is a systemd
// unit: a unit file in a unit folder, enabled for the multi-user target, started and
// stopped by systemd over the system bus.
#include <libplatform/error.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvane::libplatform::services {

// The confinement the service manager gives a service's processes: the system
// read-only but for the service's own folders, homes read-only, a private /tmp, no
// privilege gained through exec, new files private, and nothing beyond the
// capabilities, socket families and system calls named here.
struct sandbox_t {
    std::vector<std::string> state_dirs;        // under /var/lib, writable, world-readable
    std::vector<std::string> runtime_dirs;      // under /run, writable, kept across restarts
    std::vector<std::string> capabilities;      // "CAP_NET_ADMIN", ...
    std::vector<std::string> address_families;  // "AF_INET", ...
    std::vector<std::string> system_calls;      // "@system-service", "bpf", ...
    // Absolute paths the private /tmp shows read-only from the real one; a missing one is
    // left out.
    std::vector<std::string> shared_tmp_paths;
    // The only device nodes it may open beside the pseudo devices (/dev/null, /dev/urandom,
    // ...): "char-alsa r", ...
    std::vector<std::string> device_allow;
};

struct unit_t {
    std::string name;                // "Zorvane" is the unit "Zorvane.service"
    std::string display_name;        // the unit's Description=
    std::string description;         // a longer text, kept as a comment of the unit file
    std::string exec_path;           // absolute path of the program, started without arguments
    std::vector<std::string> after;  // units that start first
    // Started again half a second after it ends by a crash, a signal or a failure exit.
    bool restart_on_failure = false;
    std::optional<sandbox_t> sandbox;
};

enum class install_e {
    ok_k = 0,
    exists_k = 1,       // this folder holds the unit already
    name_in_use_k = 2,  // another folder of the service manager holds a unit of that name
    failed_k = 3,
};

enum class uninstall_e {
    ok_k = 0,
    not_installed_k = 1,
    failed_k = 3,
};

class service_control_t {
public:
    virtual ~service_control_t() = default;

    // Writes the unit and enables it; nothing is left behind on a failure.
    virtual install_e install(const unit_t& unit) = 0;
    // Asks the service to stop (not waited for), disables and removes the unit.
    virtual uninstall_e uninstall(const std::string& name) = 0;
    // True when the service manager took the request; neither waits for the new state.
    virtual bool start(const std::string& name) = 0;
    virtual bool stop(const std::string& name) = 0;
};

// The unit folder of the system's administrator units; the environment variable
// ZORVANE_UNIT_DIR, when set, names another one (tests, staged installs).
std::string default_unit_dir();

std::unique_ptr<service_control_t> make_system_service_control();
std::unique_ptr<service_control_t> make_system_service_control(const std::string& unit_dir);

// Asks the service manager of the system bus to start the unit of `name` on behalf of the
// user, who may be asked to authorise it (polkit decides). True when the manager took the
// request; otherwise `refusal.what` holds the manager's or the bus's reason in words fit to
// show, and `code` its errno (0 for a name refused here). Blocks until the manager answers:
// call it off any thread that must stay responsive.
bool request_start(const std::string& name, error_t& refusal);

// Tells the service manager that started this process about its state ("READY=1",
// "STOPPING=1", "EXTEND_TIMEOUT_USEC=..."); false when no manager listens.
bool notify_manager(const std::string& state);

}  // namespace zorvane::libplatform::services
