#include <tools/geoip_resolver.h>

#include <iptools/iptools.h>
#include <libcore/log/log_mng.h>

#include <GeoIP.h>

#include <algorithm>

namespace zorvane::service::tools {

constexpr const char* startup_fn = "zorvane::service::tools::geoip_resolver_t::startup";

geoip_resolver_t& geoip_resolver_t::instance()
{
    static geoip_resolver_t resolver;
    return resolver;
}

geoip_resolver_t::~geoip_resolver_t() { cleanup(); }

bool geoip_resolver_t::startup(const std::string& path)
{
    if (path.empty() || handle != nullptr)
        return true;
    // GeoIP_open prints its own complaint to stderr for a missing file; ours goes to the log.
    handle = GeoIP_open(path.c_str(), GEOIP_STANDARD | GEOIP_SILENCE);
    if (handle == nullptr)
        libcore::log::logger.log_msg(libcore::log::ERROR, "%s: unable to open GeoIP database %s", startup_fn,
                                     path.c_str());
    return true;
}

void geoip_resolver_t::cleanup()
{
    if (handle != nullptr) {
        GeoIP_delete(handle);
        handle = nullptr;
    }
}

void geoip_resolver_t::resolve(const boost::asio::ip::address& address, libpkt::data::region_t& region) const
{
    if (handle == nullptr)
        return;
    // The country databases come in an IPv4 and an IPv6 edition; asking one for the
    // other's numbers only makes the library complain on stderr. IPv4-mapped IPv6
    // addresses and IPv4 addresses cross over through the mapped form.
    const int edition = GeoIP_database_edition(handle);
    GeoIPLookup gl{};
    int id = 0;
    if (edition == GEOIP_COUNTRY_EDITION) {
        if (address.is_v4())
            id = GeoIP_id_by_ipnum_gl(handle, address.to_v4().to_uint(), &gl);
        else if (address.to_v6().is_v4_mapped())
            id = GeoIP_id_by_ipnum_gl(
                handle, boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_uint(), &gl);
    } else if (edition == GEOIP_COUNTRY_EDITION_V6) {
        const auto v6 = address.is_v4() ? boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4())
                                        : address.to_v6();
        const auto bytes = v6.to_bytes();
        geoipv6_t num;
        std::copy(bytes.begin(), bytes.end(), num.s6_addr);
        id = GeoIP_id_by_ipnum_v6_gl(handle, num, &gl);
    }
    if (id <= 0)
        return;
    region.set_country_id(static_cast<std::uint32_t>(id));
    if (const char* code = GeoIP_code_by_id(id))
        region.set_country_code(code);
}

void geoip_resolver_t::resolve_ip(const libpkt::data::ip_addr_t& address, libpkt::data::region_t& region) const
{
    resolve(iptools::from_pkt_addr(address), region);
}

}  // namespace zorvane::service::tools
