/*
 * Hands each period's names to the sender by swapping them into a fresh update message, not
 * copying them.
 */
#include <main_mng/hostname_mng/hostname_update.h>

#include <utility>

namespace zorvane::service::manager {

db::db_hostnames_t::update_callback_t make_hostname_update_sender(hostname_update_send_t send)
{
    return [send = std::move(send)](std::int64_t period, libpkt::data::hostname_data_t& data) {
        if (!send || data.names_size() == 0) {
            return;
        }
        libpkt::proto::hostname_data_update_t update;
        update.mutable_data()->Swap(&data);
        // Set after the swap, which replaces the whole data message and any timestamp with it.
        update.mutable_data()->set_timestamp(static_cast<std::uint32_t>(period));
        send(update);
    };
}

}  // namespace zorvane::service::manager
