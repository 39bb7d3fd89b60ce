#pragma once
// What the monitors of the machine's own state are pointed at: the suspicious-hosts
// list endpoint, the watched hosts folder and the machine's environment files. Set from
// the service's configuration before the engine creates its handlers; tests point them
// at local servers and temporary folders.
#include <string>
#include <utility>
#include <vector>

namespace zorvane::service::manager::alerts::handlers {

struct monitor_settings_t {
    std::string suspicious_hosts_url = "https://update.zorvane.com";
    std::string suspicious_hosts_ca_file;  // empty: the system's trusted certificates
    std::string hosts_folder = "/etc/";
    std::vector<std::string> hosts_files{"hosts"};
    std::string environment_file = "/etc/environment";
    std::string environment_dir = "/etc/environment.d";
    // (path, name) pairs standing in for the camera and microphone nodes; empty: the
    // machine's own.
    std::vector<std::pair<std::string, std::string>> camera_nodes;
    std::vector<std::pair<std::string, std::string>> microphone_nodes;
};

monitor_settings_t monitor_settings();
void set_monitor_settings(const monitor_settings_t& settings);

}  // namespace zorvane::service::manager::alerts::handlers
