/*
 * Turns host name messages into two address-keyed tables, one for IPv4 and one for IPv6, and
 * answers lookups from them. onReply and onUpdate take the lock and pass their data through
 * applyData to addHostname, which picks the table. hostname searches the table of the address's
 * family under the same lock and returns a copy.
 */
#include "hostnames_data.h"

#include <libpkt/proto/network/network.pb.h>

#include <cstring>

namespace pd = zorvane::libpkt::data;

// Mixes the 16 bytes as four 32-bit words, multiplying before each xor so that word order matters.
// Words 0,0,0,1 hash to 1, while 1,0,0,0 gives 1000003 cubed, reduced to the width of size_t.
std::size_t CHostnamesData::V6Hash::operator()(const std::array<std::uint8_t, 16>& k) const
{
    std::size_t h = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint32_t w = 0;
        std::memcpy(&w, k.data() + 4 * i, 4);
        h = h * 1000003u ^ w;
    }
    return h;
}

void CHostnamesData::onReply(const zorvane::libpkt::proto::hostname_data_reply_t& msg)
{
    std::lock_guard<std::mutex> lk(lock_);
    for (const auto& d : msg.data())
        applyData(d);
}

void CHostnamesData::onUpdate(const zorvane::libpkt::proto::hostname_data_update_t& msg)
{
    std::lock_guard<std::mutex> lk(lock_);
    applyData(msg.data());
}

// The caller must hold lock_, which is not recursive. One message timestamp covers all the names
// and hosts in it.
void CHostnamesData::applyData(const pd::hostname_data_t& data)
{
    for (const auto& info : data.names())
        for (const auto& host : info.hosts())
            addHostname(data.timestamp(), info.hostname().name(), host.host().addr(), host.region().country_code());
}

namespace {
template <typename Map, typename Key>
void addTo(Map& map, const Key& key, std::int64_t time, const std::string& name, const std::string& region)
{
    // A known address is updated in place, so a key gets one entry. An empty region keeps the old
    // one: {a, us} followed by {b, empty} becomes {b, us}. A new address with neither name nor
    // region is not stored.
    auto [first, last] = map.equal_range(key);
    if (first == last) {
        if (!name.empty() || !region.empty())
            map.emplace(key, HostnameEntry{name, region, time});
        return;
    }
    for (auto it = first; it != last; ++it) {
        it->second.name = name;
        if (!region.empty())
            it->second.region = region;
    }
}

template <typename Map, typename Key>
std::optional<CHostnamesData::Answer> best(const Map& map, const Key& key)
{
    auto [first, last] = map.equal_range(key);
    const HostnameEntry* pick = nullptr;
    // The strict comparison keeps the entry met first when times are equal.
    for (auto it = first; it != last; ++it)
        if (pick == nullptr || it->second.time > pick->time)
            pick = &it->second;
    if (pick == nullptr)
        return std::nullopt;
    return CHostnamesData::Answer{pick->name, pick->region};
}
}  // namespace

void CHostnamesData::addHostname(std::int64_t time, const std::string& name, const pd::ip_addr_t& addr,
                                 const std::string& region)
{
    if (addr.family() == pd::ip_addr_t::ipv4_k) {
        // The key is the raw 32-bit value from the message, and IpAdress::ipv4() gives back the
        // same value for lookups.
        addTo(v4, addr.ipv4(), time, name, region);
        return;
    }
    // An IPv6 key needs all 16 bytes; anything else has no key.
    if (addr.ipv6().size() != 16)
        return;
    std::array<std::uint8_t, 16> key{};
    std::memcpy(key.data(), addr.ipv6().data(), 16);
    addTo(v6, key, time, name, region);
}

std::optional<CHostnamesData::Answer> CHostnamesData::hostname(const IpAdress& addr) const
{
    std::lock_guard<std::mutex> lk(lock_);
    if (addr.family() == IpAdress::IPv4)
        return best(v4, addr.ipv4());
    if (addr.family() == IpAdress::IPv6)
        return best(v6, addr.bytes());
    // An address without a family has no table to search.
    return std::nullopt;
}

void CHostnamesData::clear()
{
    std::lock_guard<std::mutex> lk(lock_);
    v4.clear();
    v6.clear();
}
