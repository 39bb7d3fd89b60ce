#pragma once
#include <libinet/server/conn_mng_cfg.h>

namespace zorvane::libinet::server::ssl {

class ssl_conn_mng_cfg_t : public conn_mng_cfg_t {};

}  // namespace zorvane::libinet::server::ssl
