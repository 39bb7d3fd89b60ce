#pragma once
// Country of an IP address from a legacy GeoIP country database (GeoIP.dat).
// Look-ups take no lock: each uses its own look-up record and only reads the handle.
#include <libpkt/proto/common/common.pb.h>

#include <boost/asio/ip/address.hpp>

#include <string>

struct GeoIPTag;

namespace zorvane::service::tools {

class geoip_resolver_t {
public:
    static geoip_resolver_t& instance();

    virtual ~geoip_resolver_t();
    geoip_resolver_t(const geoip_resolver_t&) = delete;
    geoip_resolver_t& operator=(const geoip_resolver_t&) = delete;

    // Opens the database at `path` (UTF-8) once. Always true: a missing or unreadable
    // file only means that no region is ever filled; that is logged at ERROR.
    bool startup(const std::string& path);
    void cleanup();

    // Writes country id and code into `region` when the database knows the address;
    // private, reserved and unknown addresses leave it untouched.
    void resolve(const boost::asio::ip::address& address, libpkt::data::region_t& region) const;
    void resolve_ip(const libpkt::data::ip_addr_t& address, libpkt::data::region_t& region) const;

    bool is_open() const { return handle != nullptr; }

protected:
    geoip_resolver_t() = default;

private:
    GeoIPTag* handle = nullptr;
};

}  // namespace zorvane::service::tools
