// Up links from rtnetlink with their servers from systemd-resolved's "DNS"
// property (a(iiay): interface, family, address) over sd-bus; without
// resolved, the resolver file as one adapter.
#include <libplatform/dns_servers/dns_servers.h>

#include <libplatform/net/linux/rtnl_reader.h>
#include <libplatform/os/bus.h>

#include <libcore/time/clock.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace zorvane::libplatform::dns_servers {

namespace {

constexpr const char* resolve1 = "org.freedesktop.resolve1";
constexpr const char* resolve1_path = "/org/freedesktop/resolve1";
constexpr const char* resolve1_manager = "org.freedesktop.resolve1.Manager";

// Links left out by hardware type even when they are up. ARPHRD_NONE is also what tun devices and
// WireGuard report, so a VPN's own interface gets no adapter from read(); read_resolvers() does
// not go through read_links() and still takes its servers.
bool skipped_type(unsigned short type)
{
    switch (type) {
    case ARPHRD_LOOPBACK:
    case ARPHRD_NONE:
    case ARPHRD_VOID:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
        return true;
    default:
        return false;
    }
}

struct link_t {
    std::string name;
};

// Links that are up and carry traffic, tunnels and loopback left out.
bool read_links(std::map<int, link_t>& links)
{
    links.clear();
    return net::rtnl_reader_t::dump(RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr& msg) {
        // A message too short to hold an ifinfomsg is dropped before its fields are read.
        if (msg.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
            return;
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&msg));
        // IFF_UP is only the administrative state; IFF_RUNNING asks for a working link as well, so
        // an enabled port without a cable is left out.
        if ((info->ifi_flags & IFF_UP) == 0 || (info->ifi_flags & IFF_RUNNING) == 0 ||
            (info->ifi_flags & IFF_LOOPBACK) != 0 || skipped_type(info->ifi_type))
            return;
        link_t l;
        const std::size_t header = NLMSG_LENGTH(sizeof(ifinfomsg));
        auto* attr = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(&msg) + NLMSG_ALIGN(header));
        // Signed, because RTA_NEXT subtracts each attribute's aligned length and the last step may
        // take it below zero; RTA_OK then ends the loop.
        int left = static_cast<int>(msg.nlmsg_len) - static_cast<int>(NLMSG_ALIGN(header));
        for (; RTA_OK(attr, left); attr = RTA_NEXT(attr, left)) {
            if (attr->rta_type == IFLA_IFNAME && RTA_PAYLOAD(attr) > 0) {
                const char* text = static_cast<const char*>(RTA_DATA(attr));
                // strnlen keeps the closing NUL out of the name and stays inside the payload when
                // there is none.
                l.name.assign(text, ::strnlen(text, RTA_PAYLOAD(attr)));
            }
        }
        // The name is the adapter's key, so a link without one is of no use to the caller.
        if (!l.name.empty())
            links[info->ifi_index] = std::move(l);
    });
}

// The resolved servers by interface (0: the global ones). 1 read, 0 resolved
// not there, -1 it answered badly.
// The connection is kept from read to read.
int read_resolved(os::bus_t& handle, std::uint64_t& next_open_ms, std::map<int, std::vector<dns_server_t>>& servers,
                  const char* property = "DNS")
{
    // No bus, or nobody owning the name, is 0 and not an error: the callers then go on to the
    // resolver file.
    if (!os::keep_system_bus(handle, libcore::clock::mono_ms(), next_open_ms) || !handle.has_owner(resolve1))
        return 0;
    sd_bus* bus = handle.get();
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int result = 1;
    int r = sd_bus_get_property(bus, resolve1, resolve1_path, resolve1_manager, property, &error, &reply, "a(iiay)");
    if (r < 0) {
        // A property that cannot be fetched counts as resolved not being there, so read() still
        // has the file to turn to.
        result = 0;
    } else if (sd_bus_message_enter_container(reply, 'a', "(iiay)") < 0) {
        result = -1;
    } else {
        // Entering gives a positive number for each struct, 0 at the end of the array and a
        // negative errno for a malformed message; r is looked at again after the loop to tell the
        // last two apart.
        while ((r = sd_bus_message_enter_container(reply, 'r', "iiay")) > 0) {
            int ifindex = 0, family = 0;
            const void* bytes = nullptr;
            std::size_t size = 0;
            if (sd_bus_message_read(reply, "ii", &ifindex, &family) < 0 ||
                sd_bus_message_read_array(reply, 'y', &bytes, &size) < 0 || sd_bus_message_exit_container(reply) < 0) {
                result = -1;
                break;
            }
            // The bus carries AF_INET or AF_INET6, the struct 4 or 6. An entry whose length does
            // not fit its family is skipped and the others still count.
            dns_server_t s;
            if (family == AF_INET && size == 4)
                s.family = 4;
            else if (family == AF_INET6 && size == 16)
                s.family = 6;
            else
                continue;
            // The size was matched to the family above, so at most 16 bytes are written. The bytes
            // belong to the reply and have to be copied before it is released below.
            std::memcpy(s.addr.data(), bytes, size);
            // Appended, not replaced: read_resolvers() calls this twice with the same map, so the
            // "DNS" and "FallbackDNS" entries of one interface end up in one list.
            servers[ifindex].push_back(s);
        }
        if (r < 0)
            result = -1;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return result;
}

bool read_file(const std::string& path, std::string& text)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::ostringstream all;
    // Copying an empty file sets the fail bit on the output stream, but its string is still empty,
    // so an empty file reads as true with no servers.
    all << in.rdbuf();
    text = all.str();
    return true;
}

// Asks resolved first and turns to the resolver file. The bus connection and its next opening time
// live in the object and outlast a read; no lock guards them, so calls on one reader must not
// overlap.
class linux_dns_servers_t : public dns_servers_reader_t {
public:
    explicit linux_dns_servers_t(options_t o) : options(std::move(o)) {}

    bool read(std::vector<dns_adapter_t>& adapters) override
    {
        adapters.clear();
        if (options.use_resolved) {
            std::map<int, std::vector<dns_server_t>> servers;
            const int r = read_resolved(bus, next_open_ms, servers);
            // Only 0 leads on to the file. A bad answer from a running resolved fails the whole
            // read, with the vector already emptied.
            if (r < 0)
                return false;
            if (r > 0) {
                std::map<int, link_t> links;
                if (!read_links(links))
                    return false;
                std::vector<dns_adapter_t> out;
                // Each link kept by read_links() becomes an adapter, with an empty list when
                // resolved has no servers for it. Servers of a link that was left out, such as a
                // tunnel, are dropped here.
                for (const auto& [index, link] : links) {
                    dns_adapter_t a;
                    a.name = link.name;
                    a.description = "systemd-resolved";
                    if (const auto it = servers.find(index); it != servers.end())
                        a.servers = it->second;
                    out.push_back(std::move(a));
                }
                // Interface indexes start at 1, so key 0 cannot clash with a link.
                if (const auto global = servers.find(0); global != servers.end()) {
                    dns_adapter_t a;
                    a.name = "global";
                    a.description = "systemd-resolved";
                    a.servers = global->second;
                    out.push_back(std::move(a));
                }
                // Handed over only once everything was read, so the failures above leave the
                // caller's vector empty.
                adapters = std::move(out);
                return true;
            }
        }
        std::string text;
        if (!read_file(options.resolv_conf, text))
            return false;
        dns_adapter_t a;
        // The part after the last slash: "/etc/resolv.conf" gives "resolv.conf", and a path
        // without a slash is taken whole.
        const auto slash = options.resolv_conf.rfind('/');
        a.name = slash == std::string::npos ? options.resolv_conf : options.resolv_conf.substr(slash + 1);
        a.description = options.resolv_conf;
        a.servers = parse_resolv_conf(text);
        adapters.push_back(std::move(a));
        return true;
    }

    // resolved's servers on every link and its fallback ones, its own stubs, and the
    // resolver file's (programs that read it ask those, resolved's stub among them).
    bool read_resolvers(std::vector<dns_server_t>& out) override
    {
        out.clear();
        bool any = false;
        if (options.use_resolved) {
            std::map<int, std::vector<dns_server_t>> servers;
            const int r = read_resolved(bus, next_open_ms, servers);
            if (r < 0)
                return false;
            if (r > 0) {
                any = true;
                // The result is not needed: when the fallback list cannot be read, the servers of
                // the first call stay and the read goes on.
                read_resolved(bus, next_open_ms, servers, "FallbackDNS");
                for (const auto& [index, list] : servers)
                    out.insert(out.end(), list.begin(), list.end());
                for (const std::uint8_t last : {53, 54}) {
                    dns_server_t stub;
                    stub.addr = {127, 0, 0, last};
                    out.push_back(stub);
                }
            }
        }
        std::string text;
        // Read even after resolved answered. A server named by both is listed twice, which does
        // not matter to a membership check.
        if (read_file(options.resolv_conf, text)) {
            any = true;
            const auto listed = parse_resolv_conf(text);
            out.insert(out.end(), listed.begin(), listed.end());
        }
        // False here means that neither resolved nor the file could be read; a readable file
        // without servers still counts as read.
        return any;
    }

private:
    options_t options;
    os::bus_t bus;
    std::uint64_t next_open_ms = 0;
};

}  // namespace

std::vector<dns_server_t> parse_resolv_conf(const std::string& text)
{
    std::vector<dns_server_t> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        if (!(words >> key >> value) || key != "nameserver")
            continue;
        // inet_pton takes no scope, so "fe80::1%eth0" is cut to "fe80::1" first.
        if (const auto pct = value.find('%'); pct != std::string::npos)
            value.resize(pct);
        dns_server_t s;
        if (::inet_pton(AF_INET, value.c_str(), s.addr.data()) == 1) {
            s.family = 4;
        } else if (::inet_pton(AF_INET6, value.c_str(), s.addr.data()) == 1) {
            s.family = 6;
        } else {
            continue;
        }
        out.push_back(s);
    }
    return out;
}

std::unique_ptr<dns_servers_reader_t> make_dns_servers_reader(const options_t& options)
{
    return std::make_unique<linux_dns_servers_t>(options);
}

}  // namespace zorvane::libplatform::dns_servers
