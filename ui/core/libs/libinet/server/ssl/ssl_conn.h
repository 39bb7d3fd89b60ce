/*
 * A distinct type for the connections that ssl_conn_mng_t makes, adding nothing to conn_t.
 */
#pragma once
#include <libinet/server/conn.h>

namespace zorvane::libinet::server::ssl {

class ssl_conn_t : public conn_t {};

}  // namespace zorvane::libinet::server::ssl
