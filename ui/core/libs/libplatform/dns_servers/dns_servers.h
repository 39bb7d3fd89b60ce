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
    std::string name;                   // the key and the friendly name: the interface name (UTF-8)
    std::string description;            // what the servers come from
    std::vector<dns_server_t> servers;  // in the order the system lists them
};

class dns_servers_reader_t {
public:
    virtual ~dns_servers_reader_t() = default;
    // Fills an emptied vector; false when the adapters or their servers could
    // not be read, and the vector is then left empty.
    virtual bool read(std::vector<dns_adapter_t>& adapters) = 0;
    // Every server this machine's programs and its resolver may ask, on any link: the
    // adapters' servers by default. False when they could not be read.
    virtual bool read_resolvers(std::vector<dns_server_t>& servers);
};

struct options_t {
    // Asked over the system bus first; where it does not answer, the resolver
    // file stands for the whole machine as one adapter named after the file.
    bool use_resolved = true;
    std::string resolv_conf = "/etc/resolv.conf";
};

std::unique_ptr<dns_servers_reader_t> make_dns_servers_reader(const options_t& options = {});

// The servers whose replies may name addresses, kept up to date as they change: read
// again when a reply comes from a server not on the list (at most once every
// `miss_reread_ms`: a stranger's replies must not keep the reader busy), when the
// watched file changes, and every `refresh_ms` so a server taken away leaves the list.
// A read that fails keeps the list as it was.
class resolver_list_t {
public:
    // `watched`: a file whose change means a new list (the resolver file); empty: none.
    resolver_list_t(std::unique_ptr<dns_servers_reader_t> reader, std::string watched = {});

    // Whether `addr` (4 or 16 bytes by `family`) is on the list at `now_ms` (monotonic).
    bool contains(int family, const std::uint8_t* addr, std::uint64_t now_ms);
    // Reads now, as when a check finds the list stale.
    void reread(std::uint64_t now_ms);
    std::size_t size() const { return servers_.size(); }
    int reads() const { return reads_; }
    int failed_reads() const { return failed_; }

    static constexpr std::uint64_t miss_reread_ms = 5'000;
    static constexpr std::uint64_t refresh_ms = 30'000;
    static constexpr std::uint64_t watch_ms = 1'000;

private:
    bool file_changed();

    std::unique_ptr<dns_servers_reader_t> reader_;
    std::string watched_;
    std::vector<dns_server_t> servers_;
    bool read_once_ = false;
    std::uint64_t last_read_ms_ = 0, last_watch_ms_ = 0;
    struct stamp_t {
        long long ino = -1, size = -1, mtime_ns = -1;
        bool operator==(const stamp_t&) const = default;
    } stamp_;
    int reads_ = 0, failed_ = 0;
};

// The "nameserver" lines of a resolver file's text, in order; a scope suffix
// ("%eth0") is dropped, anything unparsable is skipped.
std::vector<dns_server_t> parse_resolv_conf(const std::string& text);

}  // namespace zorvane::libplatform::dns_servers
