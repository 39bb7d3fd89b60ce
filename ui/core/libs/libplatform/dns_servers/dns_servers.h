#pragma once
// The network adapters that are up and the DNS servers each one uses.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libplatform::dns_servers {

struct dns_server_t {
    int family = 4;                       // 4 or 6
    std::array<std::uint8_t, 16> addr{};  // network order; IPv4 in the first four bytes
};

struct dns_adapter_t {
    std::string name;         // the key and the friendly name: the interface name (UTF-8)
    std::string description;  // what the servers come from
    std::vector<dns_server_t> servers;  // in the order the system lists them
};

class dns_servers_reader_t {
public:
    virtual ~dns_servers_reader_t() = default;
    // Fills an emptied vector; false when the adapters or their servers could
    // not be read, and the vector is then left empty.
    virtual bool read(std::vector<dns_adapter_t>& adapters) = 0;
};

struct options_t {
    // Asked over the system bus first; where it does not answer, the resolver
    // file stands for the whole machine as one adapter named after the file.
    bool use_resolved = true;
    std::string resolv_conf = "/etc/resolv.conf";
};

std::unique_ptr<dns_servers_reader_t> make_dns_servers_reader(const options_t& options = {});

// The "nameserver" lines of a resolver file's text, in order; a scope suffix
// ("%eth0") is dropped, anything unparsable is skipped.
std::vector<dns_server_t> parse_resolv_conf(const std::string& text);

}  // namespace zorvane::libplatform::dns_servers
