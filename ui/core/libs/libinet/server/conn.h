#pragma once
// One listener or connection of a connection manager.
#include <libinet/server/admission.h>
#include <libinet/server/conn_cfg.h>
#include <libinet/server/trnsp.h>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace zorvane::libinet::server {

class conn_t : public boost::enable_shared_from_this<conn_t> {
public:
    enum : std::uint32_t { listener_k = 1, incoming_k = 2, outgoing_k = 4, tls_k = 8 };

    virtual ~conn_t() = default;

    std::uint32_t flags = 0;
    std::int32_t cid = 0;
    // Incoming connections share their listener's configuration.
    boost::shared_ptr<conn_cfg_t> cfg;
    boost::shared_ptr<trnsp_t> trnsp;

    // Until its peer signs in, an accepted connection holds a slot of its listener's
    // admission table and counts its received bytes against the shared budget.
    std::shared_ptr<admission_t> admission;
    boost::asio::ip::address peer_addr;
    admission_key_t admission_key;
    // The local user owning a loopback peer's socket, as found at accept (before
    // anything was read); empty when not known or not asked.
    std::optional<std::uint32_t> peer_uid;
    bool admitted = false;
    bool signed_in = false;
    std::size_t held_bytes = 0;
};

}  // namespace zorvane::libinet::server
