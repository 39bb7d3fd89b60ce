// NetworkManager's "Connectivity" property over sd-bus (4 full, 1 to 3 none,
// portal or limited, 0 unknown); without a verdict, a default route of either
// family in the main table, through the shared rtnetlink dump.
#include <libplatform/connectivity/connectivity.h>

#include <libplatform/net/linux/rtnl_reader.h>
#include <libplatform/os/bus.h>

#include <libcore/time/clock.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

namespace zorvane::libplatform::connectivity {

namespace {

constexpr std::uint32_t nm_unknown = 0;
constexpr std::uint32_t nm_full = 4;

// True with a verdict; false when NetworkManager is not there or does not know.
// The connection is kept from check to check (a check a second, and each connect is
// an authentication and a Hello).
bool ask_network_manager(os::bus_t& bus, std::uint64_t& next_open_ms, bool& connected)
{
    if (!os::keep_system_bus(bus, libcore::clock::mono_ms(), next_open_ms) ||
        !bus.has_owner("org.freedesktop.NetworkManager"))
        return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::uint32_t value = nm_unknown;
    const int r =
        sd_bus_get_property_trivial(bus.get(), "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                                    "org.freedesktop.NetworkManager", "Connectivity", &error, 'u', &value);
    sd_bus_error_free(&error);
    if (r < 0 || value == nm_unknown)
        return false;
    connected = value == nm_full;
    return true;
}

bool has_default_route(unsigned char family, bool& found)
{
    return net::rtnl_reader_t::dump(RTM_GETROUTE, family, [&](const nlmsghdr& msg) {
        if (msg.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
            return;
        const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(&msg));
        if (info->rtm_family != family || info->rtm_dst_len != 0 || info->rtm_type != RTN_UNICAST)
            return;
        std::uint32_t table = info->rtm_table;
        const std::size_t header = NLMSG_LENGTH(sizeof(rtmsg));
        auto* attr = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(&msg) + NLMSG_ALIGN(header));
        int left = static_cast<int>(msg.nlmsg_len) - static_cast<int>(NLMSG_ALIGN(header));
        for (; RTA_OK(attr, left); attr = RTA_NEXT(attr, left))
            if (attr->rta_type == RTA_TABLE && RTA_PAYLOAD(attr) >= sizeof(table))
                std::memcpy(&table, RTA_DATA(attr), sizeof(table));
        if (table == RT_TABLE_MAIN)
            found = true;
    });
}

class linux_connectivity_t : public connectivity_t {
public:
    explicit linux_connectivity_t(options_t o) : options(o) {}

    bool check(bool& connected) override
    {
        if (options.use_network_manager && ask_network_manager(bus, next_open_ms, connected))
            return true;
        bool found = false;
        if (!has_default_route(AF_INET, found) || (!found && !has_default_route(AF_INET6, found)))
            return false;
        connected = found;
        return true;
    }

private:
    options_t options;
    os::bus_t bus;
    std::uint64_t next_open_ms = 0;
};

}  // namespace

std::unique_ptr<connectivity_t> make_connectivity(const options_t& options)
{
    return std::make_unique<linux_connectivity_t>(options);
}

}  // namespace zorvane::libplatform::connectivity
