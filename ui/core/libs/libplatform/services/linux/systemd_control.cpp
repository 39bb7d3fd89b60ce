#include <libplatform/services/linux/systemd_control.h>
#include <libplatform/services/linux/systemd_status.h>

#include <libcore/log/log_mng.h>

#include <libplatform/os/bus.h>

#include <systemd/sd-daemon.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zorvane::libplatform::services {

namespace {

namespace log = zorvane::libcore::log;

constexpr const char* control_fn = "zorvane::libplatform::services::systemd_control_t";
constexpr const char* admin_unit_dir = "/etc/systemd/system";
constexpr const char* wanted_by = "multi-user.target";
// Folders where packages and the runtime keep units; a name found there is taken.
constexpr const char* other_unit_dirs[] = {"/run/systemd/system", "/usr/lib/systemd/system", "/lib/systemd/system"};

// The manager reloads its units before it answers, which takes seconds on a busy
// machine; an interactive call waits for a person to answer the authorization prompt.
constexpr std::uint64_t manager_timeout_us = 10'000'000;
constexpr std::uint64_t interactive_timeout_us = 120'000'000;

bool valid_name(const std::string& name)
{
    return !name.empty() && name.find_first_of("/\n\r\0", 0, 4) == std::string::npos && name[0] != '.';
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool make_dirs(const std::string& path)
{
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string part = path.substr(0, i);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

// Text inside a double-quoted unit value: specifiers, variables and escapes taken literally.
std::string quoted_value(const std::string& s)
{
    std::string out = "\"";
    for (const char c : s) {
        if (c == '%')
            out += "%%";
        else if (c == '$')
            out += "$$";
        else if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else
            out += c;
    }
    return out + "\"";
}

std::string plain_value(const std::string& s)
{
    std::string out;
    for (const char c : s) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

bool has_line_break(const std::string& s) { return s.find_first_of("\n\r") != std::string::npos; }

// A word of a unit's list (a capability, a family, a system call or its group, a
// folder name): nothing a unit file would read as a separator, specifier or path step.
bool valid_word(const std::string& s)
{
    if (s.empty() || s == "." || s == "..")
        return false;
    for (const char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '@' || c == '.'))
            return false;
    return true;
}

bool valid_words(const std::vector<std::string>& words)
{
    for (const auto& w : words)
        if (!valid_word(w))
            return false;
    return true;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string out;
    for (const auto& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

// A path below /tmp made of plain words.
bool valid_tmp_path(const std::string& p)
{
    if (p.rfind("/tmp/", 0) != 0)
        return false;
    std::size_t start = 1;
    while (start < p.size()) {
        const std::size_t end = std::min(p.find('/', start), p.size());
        if (!valid_word(p.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return p.back() != '/';
}

// "char-alsa r": a device group or node name and its access.
bool valid_device(const std::string& d)
{
    const auto space = d.find(' ');
    if (space == std::string::npos)
        return false;
    const std::string access = d.substr(space + 1);
    return valid_word(d.substr(0, space)) && (access == "r" || access == "rw" || access == "rwm");
}

bool valid_sandbox(const sandbox_t& s)
{
    for (const auto& d : s.device_allow)
        if (!valid_device(d))
            return false;
    for (const auto& p : s.shared_tmp_paths)
        if (!valid_tmp_path(p))
            return false;
    return valid_words(s.state_dirs) && valid_words(s.runtime_dirs) && valid_words(s.capabilities) &&
           valid_words(s.address_families) && valid_words(s.system_calls) && !s.address_families.empty() &&
           !s.system_calls.empty();
}

void sandbox_text(const sandbox_t& s, std::string& text)
{
    if (!s.state_dirs.empty()) {
        text += "StateDirectory=" + joined(s.state_dirs) + "\n";
        // Beside its private folders the service publishes files that every user reads.
        text += "StateDirectoryMode=0755\n";
    }
    if (!s.runtime_dirs.empty()) {
        text += "RuntimeDirectory=" + joined(s.runtime_dirs) + "\n";
        text += "RuntimeDirectoryMode=0755\n";
        // What it saved there (the settings it changed) outlives a crash and its restart.
        text += "RuntimeDirectoryPreserve=yes\n";
    }
    text += "ProtectSystem=strict\n";
    text += "ProtectHome=read-only\n";
    text += "PrivateTmp=yes\n";
    for (const auto& p : s.shared_tmp_paths)
        text += "BindReadOnlyPaths=-" + p + "\n";
    text += "NoNewPrivileges=yes\n";
    text += "UMask=0077\n";
    // Empty: no capability at all.
    text += "CapabilityBoundingSet=" + joined(s.capabilities) + "\n";
    text += "RestrictAddressFamilies=" + joined(s.address_families) + "\n";
    text += "SystemCallArchitectures=native\n";
    text += "SystemCallFilter=" + joined(s.system_calls) + "\n";
    // A call outside the filter fails with EPERM, which the service reports as any
    // refusal, instead of the kernel killing the process.
    text += "SystemCallErrorNumber=EPERM\n";
    text += "ProtectKernelModules=yes\n";
    text += "ProtectKernelLogs=yes\n";
    text += "ProtectClock=yes\n";
    text += "ProtectHostname=yes\n";
    text += "ProtectControlGroups=yes\n";
    // Hidden from it only what it could not read anyway.
    text += "ProtectProc=invisible\n";
    text += "PrivateMounts=yes\n";
    // Not a private /dev: device nodes made after the start (a camera plugged in) would
    // not show in it. The device list closes it as tight.
    text += "DevicePolicy=closed\n";
    for (const auto& d : s.device_allow)
        text += "DeviceAllow=" + d + "\n";
    // Network namespaces alone: the flows of other namespaces are read from inside them.
    text += "RestrictNamespaces=net\n";
    text += "RestrictRealtime=yes\n";
    text += "RestrictSUIDSGID=yes\n";
    text += "LockPersonality=yes\n";
    text += "MemoryDenyWriteExecute=yes\n";
}

bool write_file_atomic(const std::string& path, const std::string& text)
{
    std::string tmp = path.substr(0, path.rfind('/') + 1) + ".zv_unit_XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0644) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(tmp.c_str());
    return false;
}

// One method of the manager object; false when the bus or the manager is not there
// or the manager refused, with the reason in `refusal` when asked for. An interactive
// call lets polkit ask the user.
bool call_manager(const char* method, const char* unit, error_t* refusal = nullptr, bool interactive = false)
{
    os::bus_t bus;
    if (const int r = bus.open_system(interactive ? interactive_timeout_us : manager_timeout_us); r < 0) {
        if (refusal)
            *refusal = {std::string("no system bus: ") + std::strerror(-r), -r};
        return false;
    }
    if (interactive)
        sd_bus_set_allow_interactive_authorization(bus.get(), 1);
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int rc = 0;
    if (unit)
        rc = sd_bus_call_method(bus.get(), "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                "org.freedesktop.systemd1.Manager", method, &err, &reply, "ss", unit, "replace");
    else
        rc = sd_bus_call_method(bus.get(), "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                "org.freedesktop.systemd1.Manager", method, &err, &reply, "");
    if (rc < 0)
        log::logger.log_msg(log::ERROR, "%s: %s%s%s refused (%d: %s)", control_fn, method, unit ? " " : "",
                            unit ? unit : "", -rc, err.message ? err.message : std::strerror(-rc));
    if (rc < 0 && refusal)
        *refusal = {err.message ? err.message : std::strerror(-rc), -rc};
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
    return rc >= 0;
}

}  // namespace

std::string default_unit_dir()
{
    const char* dir = std::getenv("ZORVANE_UNIT_DIR");
    if (dir && *dir)
        return dir;
    return admin_unit_dir;
}

std::unique_ptr<service_control_t> make_system_service_control()
{
    return std::make_unique<systemd_control_t>(default_unit_dir());
}

std::unique_ptr<service_control_t> make_system_service_control(const std::string& unit_dir)
{
    return std::make_unique<systemd_control_t>(unit_dir);
}

bool notify_manager(const std::string& state) { return sd_notify(0, state.c_str()) > 0; }

systemd_control_t::systemd_control_t(std::string unit_dir) : dir(std::move(unit_dir))
{
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
}

std::string systemd_control_t::unit_path(const std::string& name) const
{
    return dir + "/" + systemd_status_t::unit_name(name);
}

std::string systemd_control_t::wants_path(const std::string& name) const
{
    return dir + "/" + wanted_by + ".wants/" + systemd_status_t::unit_name(name);
}

bool systemd_control_t::unit_text(const unit_t& unit, std::string& text)
{
    if (!valid_name(unit.name) || unit.exec_path.empty() || unit.exec_path[0] != '/' ||
        has_line_break(unit.exec_path) || has_line_break(unit.display_name) || has_line_break(unit.description))
        return false;
    for (const auto& a : unit.after)
        if (!valid_name(a) || a.find_first_of(" \t") != std::string::npos)
            return false;
    if (unit.sandbox && !valid_sandbox(*unit.sandbox))
        return false;
    text.clear();
    if (!unit.description.empty())
        text += "# " + unit.description + "\n";
    text += "[Unit]\n";
    text += "Description=" + plain_value(unit.display_name) + "\n";
    for (const auto& a : unit.after)
        text += "After=" + plain_value(a) + "\n";
    text += "\n[Service]\n";
    text += "Type=notify\n";
    text += "NotifyAccess=main\n";
    text += "ExecStart=" + quoted_value(unit.exec_path) + "\n";
    // Every console, flow socket and netlink channel is a descriptor: the usual
    // 1,024 runs out long before the connection caps do.
    text += "LimitNOFILE=65536\n";
    if (unit.restart_on_failure) {
        text += "Restart=on-failure\n";
        text += "RestartSec=500ms\n";
    }
    if (unit.sandbox)
        sandbox_text(*unit.sandbox, text);
    text += "\n[Install]\n";
    text += std::string("WantedBy=") + wanted_by + "\n";
    return true;
}

install_e systemd_control_t::install(const unit_t& unit)
{
    std::string text;
    if (!unit_text(unit, text))
        return install_e::failed_k;
    const std::string path = unit_path(unit.name);
    if (exists(path))
        return install_e::exists_k;
    if (dir == admin_unit_dir)
        for (const char* other : other_unit_dirs)
            if (exists(std::string(other) + "/" + systemd_status_t::unit_name(unit.name)))
                return install_e::name_in_use_k;
    const std::string wants = wants_path(unit.name);
    if (!make_dirs(dir) || !make_dirs(wants.substr(0, wants.rfind('/'))))
        return install_e::failed_k;
    if (!write_file_atomic(path, text))
        return install_e::failed_k;
    ::unlink(wants.c_str());
    if (::symlink(path.c_str(), wants.c_str()) != 0) {
        ::unlink(path.c_str());
        return install_e::failed_k;
    }
    // A manager that does not run reads the folder when it starts.
    call_manager("Reload", nullptr);
    return install_e::ok_k;
}

uninstall_e systemd_control_t::uninstall(const std::string& name)
{
    if (!valid_name(name))
        return uninstall_e::failed_k;
    const std::string path = unit_path(name);
    if (!exists(path))
        return uninstall_e::not_installed_k;
    call_manager("StopUnit", systemd_status_t::unit_name(name).c_str());
    const std::string wants = wants_path(name);
    if (::unlink(wants.c_str()) != 0 && errno != ENOENT)
        return uninstall_e::failed_k;
    if (::unlink(path.c_str()) != 0)
        return uninstall_e::failed_k;
    call_manager("Reload", nullptr);
    return uninstall_e::ok_k;
}

bool systemd_control_t::start(const std::string& name)
{
    return valid_name(name) && call_manager("StartUnit", systemd_status_t::unit_name(name).c_str());
}

bool systemd_control_t::stop(const std::string& name)
{
    return valid_name(name) && call_manager("StopUnit", systemd_status_t::unit_name(name).c_str());
}

bool request_start(const std::string& name, error_t& refusal)
{
    refusal = {};
    if (!valid_name(name)) {
        refusal = {"not a unit name", 0};
        return false;
    }
    return call_manager("StartUnit", systemd_status_t::unit_name(name).c_str(), &refusal, true);
}

}  // namespace zorvane::libplatform::services
