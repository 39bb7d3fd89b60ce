#pragma once
#include <libinet/server/ssl/ssl_conn_mng_cfg.h>

namespace zorvane::libsess::manager {

// The session manager's configuration: that of the TLS manager, never read from a file.
class session_mng_cfg_t : public libinet::server::ssl::ssl_conn_mng_cfg_t {};

}  // namespace zorvane::libsess::manager
