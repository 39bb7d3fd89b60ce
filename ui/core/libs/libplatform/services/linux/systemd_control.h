#pragma once
// systemd units: files written beside each other in one unit folder, enabled by the
// link systemctl would make, started and stopped through the manager's bus methods.
#include <libplatform/services/service_control.h>

#include <string>

namespace zorvane::libplatform::services {

class systemd_control_t : public service_control_t {
public:
    explicit systemd_control_t(std::string unit_dir);

    install_e install(const unit_t& unit) override;
    uninstall_e uninstall(const std::string& name) override;
    bool start(const std::string& name) override;
    bool stop(const std::string& name) override;

    // The text of the unit file for `unit`; false when a field cannot be written
    // into a unit file (a line break, a relative program path).
    static bool unit_text(const unit_t& unit, std::string& text);

private:
    std::string unit_path(const std::string& name) const;
    std::string wants_path(const std::string& name) const;

    std::string dir;
};

}  // namespace zorvane::libplatform::services
