#pragma once
// Names of the service's data folder, its files and the system's three programs.
// A path is a folder that ends in '/' followed by one of these names.
#include <string>

namespace zorvane::service {

// Relative to the common application-data folder.
inline const std::string service_data_folder = "Zorvane/service/";
inline const std::string log_cfg_file_name = "log.conf";
inline const std::string main_cfg_file_name = "zorvane.conf";
inline const std::string srv_cfg_file_name = "server.conf";
inline const std::string db_file_name = "zorvane.db";
inline const std::string geoip_db_file_name = "GeoIP.dat";
inline const std::string storage_file_name = "storage.db";
inline const std::string log_folder_name = "log/";

inline const std::string gui_exe_name = "Zorvane";
inline const std::string ctrlsvc_exe_name = "ZvWarden";
inline const std::string idlmntr_exe_name = "ZvPresence";

inline const std::string fw_rules_group_name = "Zorvane";
inline const std::string fw_service_rule_name = "Zorvane Service";

// The common application-data folder (ZORVANE_ROOT honoured) plus the service's
// folder; empty when the common folder cannot be found.
std::string get_data_folder();

// A configured file path as written, or `folder` + `file_name` when none is configured.
std::string path_or_default(const std::string& configured, const std::string& folder, const std::string& file_name);

}  // namespace zorvane::service
