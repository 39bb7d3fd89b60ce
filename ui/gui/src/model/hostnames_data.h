/*
 * Declares a store that receives name messages on one side and answers address lookups on the
 * other. Both sides share two hash tables behind one mutex, so messages and lookups may come from
 * different threads.
 */
#pragma once
// Host names the service resolved from DNS replies, looked up by address.
#include "ip_address.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zorvane::libpkt::data {
class hostname_data_t;
class ip_addr_t;
}  // namespace zorvane::libpkt::data
namespace zorvane::libpkt::proto {
class hostname_data_reply_t;
class hostname_data_update_t;
}  // namespace zorvane::libpkt::proto

struct HostnameEntry {
    std::string name;
    std::string region;
    // Timestamp of the message that created the entry; lookups prefer the largest.
    std::int64_t time = 0;
};

class CHostnamesData {
public:
    struct Answer {
        std::string name;
        std::string region;
    };

    void onReply(const zorvane::libpkt::proto::hostname_data_reply_t& msg);
    void onUpdate(const zorvane::libpkt::proto::hostname_data_update_t& msg);
    // A copy: valid after a concurrent clear.
    std::optional<Answer> hostname(const IpAdress& addr) const;
    void clear();

private:
    // The standard library has no hash for std::array, so the IPv6 table needs its own.
    struct V6Hash {
        std::size_t operator()(const std::array<std::uint8_t, 16>& k) const;
    };
    // This and addHostname expect lock_ to be held already.
    void applyData(const zorvane::libpkt::data::hostname_data_t& data);
    void addHostname(std::int64_t time, const std::string& name, const zorvane::libpkt::data::ip_addr_t& addr,
                     const std::string& region);

    // Mutable so that the const lookup can lock it.
    mutable std::mutex lock_;
    std::unordered_multimap<std::uint32_t, HostnameEntry> v4;
    std::unordered_multimap<std::array<std::uint8_t, 16>, HostnameEntry, V6Hash> v6;
};
