#pragma once
// The idle monitor's files, below the machine's common application-data folder.
#include <string>

namespace zorvane {

inline const std::string idlemon_sub_folder = "Zorvane/idlemon/";
inline const std::string idlemon_main_cfg_name = "idlemon.conf";
inline const std::string idlemon_log_cfg_name = "log.conf";
inline const std::string idlemon_inet_cfg_name = "inet.conf";
// The service's certificate as the service publishes it, beside its state file.
inline const std::string service_cert_name = "Zorvane/service.crt";

}  // namespace zorvane
