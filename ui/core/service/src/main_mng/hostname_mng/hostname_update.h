#pragma once
// The host-name store's hand-over of newly stored names, as updates (122) to
// the signed-in clients.
#include <main_mng/db_handlers/hostname/db_hostnames.h>

#include <libpkt/proto/network/network.pb.h>

#include <functional>

namespace zorvane::service::manager {

using hostname_update_send_t = std::function<void(const libpkt::proto::hostname_data_update_t&)>;

// The callback to give db_hostnames_t::start: one update per handed-over
// period through `send`; a period without names sends nothing.
db::db_hostnames_t::update_callback_t make_hostname_update_sender(hostname_update_send_t send);

}  // namespace zorvane::service::manager
