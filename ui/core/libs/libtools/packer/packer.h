/*
 * Sums 32-bit byte counts into nested maps and turns the tree into bytes and back. An add enters
 * at any level and works down to the port entries, creating the nodes it lacks; its source is
 * 32-bit whatever the target's width. Packing takes two passes over the same tree: packed_size
 * sizes the buffer, then pack_to writes through one shared cursor with no bounds check, so the two
 * must change together. Reading checks against the end, builds each record in a local object and
 * puts it into its parent's map only when complete, so a failure drops the whole application being
 * read.
 */
#pragma once
// Packed traffic block: byte counts per application, remote host and remote port.
// In memory a tree of ordered maps; stored and sent as a headerless little-endian
// byte string whose counter width (32 or 64 bits) the reader must know.
#include <boost/asio/ip/address.hpp>

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

namespace zorvane::libtools::packer {

// Family bytes of a host record.
inline constexpr std::uint8_t family_ipv4 = 2;
inline constexpr std::uint8_t family_ipv6 = 23;

namespace detail {

// The shifts give the same bytes on a host of any byte order: 1500 (0x5DC) as 32 bits becomes dc
// 05 00 00. The cursor moves past the value, and the caller must have provided room for it.
template <typename V>
inline void write_le(std::uint8_t*& cur, V value)
{
    for (std::size_t i = 0; i < sizeof(V); ++i) {
        *cur++ = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    }
}

// Reads never pass `end`; a short read fails and leaves the cursor where it was.
template <typename V>
inline bool read_le(const std::uint8_t*& cur, const std::uint8_t* end, V& value)
{
    // Comparing what is left, rather than cur + sizeof(V) with end, avoids forming a pointer past
    // the buffer. The cast to unsigned needs cur at or before end.
    if (static_cast<std::size_t>(end - cur) < sizeof(V)) {
        return false;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(V); ++i) {
        // Each byte is widened before the shift; promoted to int only, it could not be shifted by
        // up to 56 bits.
        v |= static_cast<std::uint64_t>(cur[i]) << (8 * i);
    }
    cur += sizeof(V);
    value = static_cast<V>(v);
    return true;
}

}  // namespace detail

template <typename T>
concept counter_c = std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>;

// Leaf of the tree. Its _port must equal the key it is stored under, because packing writes the
// field and not the map key.
template <counter_c T>
struct pack_port_t {
    T _bytes_a = 0;
    T _bytes_b = 0;
    std::uint16_t _port = 0;
    std::uint32_t _traffic_type = 0;

    pack_port_t() = default;
    pack_port_t(std::uint16_t port, std::uint32_t traffic_type) : _port(port), _traffic_type(traffic_type) {}
    pack_port_t(T bytes_a, T bytes_b, std::uint16_t port,
                std::uint32_t traffic_type) requires std::is_same_v<T, std::uint32_t>
        : _bytes_a(bytes_a), _bytes_b(bytes_b), _port(port), _traffic_type(traffic_type)
    {}
    // Declaring the virtual destructor would suppress the implicit moves, so copies and moves are
    // defaulted by name here and in the other levels.
    pack_port_t(const pack_port_t&) = default;
    pack_port_t(pack_port_t&&) noexcept = default;
    pack_port_t& operator=(const pack_port_t&) = default;
    pack_port_t& operator=(pack_port_t&&) noexcept = default;
    virtual ~pack_port_t() = default;

    // Widened entry of a 32-bit source.
    static pack_port_t from(const pack_port_t<std::uint32_t>& src)
    {
        pack_port_t p(src._port, src._traffic_type);
        p._bytes_a = src._bytes_a;
        p._bytes_b = src._bytes_b;
        return p;
    }

    // T's arithmetic: a 32-bit target wraps, a 64-bit target carries.
    void add(const pack_port_t<std::uint32_t>& src)
    {
        _bytes_a = static_cast<T>(_bytes_a + static_cast<T>(src._bytes_a));
        _bytes_b = static_cast<T>(_bytes_b + static_cast<T>(src._bytes_b));
    }

    // Size in the byte string, 14 for 32-bit counters and 22 for 64-bit; sizeof would also count
    // the virtual table pointer and padding.
    static constexpr std::size_t packed_size() { return 2 * sizeof(T) + 2 + 4; }

    void pack_to(std::uint8_t*& cur) const
    {
        detail::write_le(cur, _bytes_a);
        detail::write_le(cur, _bytes_b);
        detail::write_le(cur, _port);
        detail::write_le(cur, _traffic_type);
    }

    bool unpack_from(const std::uint8_t*& cur, const std::uint8_t* end)
    {
        // One check for the whole entry means the four reads below cannot fail, and a short entry
        // leaves both the cursor and the fields untouched.
        if (static_cast<std::size_t>(end - cur) < packed_size()) {
            return false;
        }
        detail::read_le(cur, end, _bytes_a);
        detail::read_le(cur, end, _bytes_b);
        detail::read_le(cur, end, _port);
        detail::read_le(cur, end, _traffic_type);
        return true;
    }
};

// One remote host with its ports keyed by number, so entries are written in rising port order.
template <counter_c T>
struct pack_host_t {
    using ports_t = std::map<std::uint16_t, pack_port_t<T>>;

    boost::asio::ip::address _addr{boost::asio::ip::address_v4()};
    ports_t _ports;

    pack_host_t() = default;
    explicit pack_host_t(const boost::asio::ip::address& addr) : _addr(addr) {}
    pack_host_t(const boost::asio::ip::address& addr,
                const pack_port_t<T>& port) requires std::is_same_v<T, std::uint32_t> : _addr(addr)
    {
        _ports.emplace(port._port, port);
    }
    pack_host_t(const pack_host_t&) = default;
    pack_host_t(pack_host_t&&) noexcept = default;
    pack_host_t& operator=(const pack_host_t&) = default;
    pack_host_t& operator=(pack_host_t&&) noexcept = default;
    virtual ~pack_host_t() = default;

    // Sums into the entry of the same port or starts one: 10 and then 5 bytes on port 443 leave a
    // single entry with 15. An existing entry keeps its traffic type.
    void add(const pack_port_t<std::uint32_t>& src)
    {
        auto it = _ports.find(src._port);
        if (it != _ports.end()) {
            it->second.add(src);
        } else {
            _ports.emplace(src._port, pack_port_t<T>::from(src));
        }
    }

    // The caller has matched the addresses.
    void add(const pack_host_t<std::uint32_t>& src)
    {
        for (const auto& [port, entry] : src._ports) {
            add(entry);
        }
    }

    // The fixed part is family byte, address and 32-bit port count: 1 + 4 + 4 = 9 for IPv4, 1 + 16
    // + 4 = 21 for IPv6. An IPv4 host with one 32-bit port entry thus takes 23 bytes.
    std::size_t packed_size() const { return (_addr.is_v6() ? 21 : 9) + _ports.size() * pack_port_t<T>::packed_size(); }

    void pack_to(std::uint8_t*& cur) const
    {
        // Address bytes go out in network order, unlike the little-endian integers around them. An
        // IPv6 scope id is not written.
        if (_addr.is_v6()) {
            detail::write_le(cur, family_ipv6);
            for (std::uint8_t b : _addr.to_v6().to_bytes()) {
                *cur++ = b;
            }
        } else {
            detail::write_le(cur, family_ipv4);
            for (std::uint8_t b : _addr.to_v4().to_bytes()) {
                *cur++ = b;
            }
        }
        detail::write_le(cur, static_cast<std::uint32_t>(_ports.size()));
        for (const auto& [port, entry] : _ports) {
            entry.pack_to(cur);
        }
    }

    bool unpack_from(const std::uint8_t*& cur, const std::uint8_t* end)
    {
        std::uint8_t family = 0;
        if (!detail::read_le(cur, end, family)) {
            return false;
        }
        if (family == family_ipv4) {
            boost::asio::ip::address_v4::bytes_type b{};
            if (static_cast<std::size_t>(end - cur) < b.size()) {
                return false;
            }
            for (auto& x : b) {
                x = *cur++;
            }
            _addr = boost::asio::ip::address_v4(b);
        } else if (family == family_ipv6) {
            boost::asio::ip::address_v6::bytes_type b{};
            if (static_cast<std::size_t>(end - cur) < b.size()) {
                return false;
            }
            for (auto& x : b) {
                x = *cur++;
            }
            // The scope id is part of Boost's address comparison, so hosts read from bytes all get
            // zero.
            _addr = boost::asio::ip::address_v6(b, 0);
        } else {
            // Unknown family: no address bytes, the host reads as 0.0.0.0.
            _addr = boost::asio::ip::address_v4();
        }
        std::uint32_t count = 0;
        if (!detail::read_le(cur, end, count)) {
            return false;
        }
        // The count comes from the input and is not used to reserve memory. Each pass consumes 14
        // or 22 bytes or ends the read, so a huge count stops at the end of the bytes.
        for (std::uint32_t i = 0; i < count; ++i) {
            pack_port_t<T> entry;
            if (!entry.unpack_from(cur, end)) {
                return false;
            }
            // A later entry of the same port replaces the earlier one.
            _ports.insert_or_assign(entry._port, entry);
        }
        return true;
    }
};

// One application's hosts. Boost orders IPv4 addresses before IPv6 ones, which fixes the order of
// host records in the packed bytes.
template <counter_c T>
struct pack_application_t {
    using hosts_t = std::map<boost::asio::ip::address, pack_host_t<T>>;
    static constexpr std::uint32_t no_id = 0xFFFFFFFFu;

    std::uint32_t _id = no_id;
    hosts_t _hosts;

    pack_application_t() = default;
    explicit pack_application_t(std::uint32_t id) : _id(id) {}
    pack_application_t(std::uint32_t id, const pack_host_t<T>& host) requires std::is_same_v<T, std::uint32_t> : _id(id)
    {
        _hosts.emplace(host._addr, host);
    }
    pack_application_t(const pack_application_t&) = default;
    pack_application_t(pack_application_t&&) noexcept = default;
    pack_application_t& operator=(const pack_application_t&) = default;
    pack_application_t& operator=(pack_application_t&&) noexcept = default;
    virtual ~pack_application_t() = default;

    void add(const pack_host_t<std::uint32_t>& src)
    {
        auto it = _hosts.find(src._addr);
        if (it == _hosts.end()) {
            // A missing host is first created with only its address, so new and known hosts take
            // the same summing path.
            it = _hosts.emplace(src._addr, pack_host_t<T>(src._addr)).first;
        }
        it->second.add(src);
    }

    // The ids are not compared here; the container looks the application up by id before calling
    // this.
    void add(const pack_application_t<std::uint32_t>& src)
    {
        for (const auto& [addr, host] : src._hosts) {
            add(host);
        }
    }

    std::size_t packed_size() const
    {
        std::size_t size = 8;
        for (const auto& [addr, host] : _hosts) {
            size += host.packed_size();
        }
        return size;
    }

    virtual void pack_to(std::uint8_t*& cur) const
    {
        detail::write_le(cur, _id);
        detail::write_le(cur, static_cast<std::uint32_t>(_hosts.size()));
        for (const auto& [addr, host] : _hosts) {
            host.pack_to(cur);
        }
    }

    bool unpack_from(const std::uint8_t*& cur, const std::uint8_t* end)
    {
        std::uint32_t count = 0;
        if (!detail::read_le(cur, end, _id) || !detail::read_le(cur, end, count)) {
            return false;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            pack_host_t<T> host;
            if (!host.unpack_from(cur, end)) {
                return false;
            }
            // The first record of an address wins.
            auto addr = host._addr;
            // The key is a separate copy, since host is moved from when the insertion happens. A
            // duplicate is dropped whole, its ports not merged.
            _hosts.try_emplace(addr, std::move(host));
        }
        return true;
    }
};

// Root of the tree, with applications in rising id order. add sums into applications already held,
// while unpack skips their ids, so 32-bit blocks that are to be summed must be unpacked into
// separate containers and then added.
template <counter_c T>
struct pack_cont_t {
    using apps_t = std::map<std::uint32_t, pack_application_t<T>>;

    apps_t _apps;

    pack_cont_t() = default;
    pack_cont_t(const pack_cont_t&) = default;
    pack_cont_t(pack_cont_t&&) noexcept = default;
    pack_cont_t& operator=(const pack_cont_t&) = default;
    pack_cont_t& operator=(pack_cont_t&&) noexcept = default;
    virtual ~pack_cont_t() = default;

    void add(const pack_application_t<std::uint32_t>& app)
    {
        // Checked only in builds with assertions on; a default-constructed application has this id
        // until another is set.
        assert(uint32_t(~0) != app._id);
        auto it = _apps.find(app._id);
        if (it == _apps.end()) {
            it = _apps.emplace(app._id, pack_application_t<T>(app._id)).first;
        }
        it->second.add(app);
    }

    void add(const pack_cont_t<std::uint32_t>& src)
    {
        for (const auto& [id, app] : src._apps) {
            add(app);
        }
    }

    std::size_t packed_size() const
    {
        std::size_t size = 4;
        for (const auto& [id, app] : _apps) {
            size += app.packed_size();
        }
        return size;
    }

    void pack_to(std::uint8_t*& cur) const
    {
        detail::write_le(cur, static_cast<std::uint32_t>(_apps.size()));
        for (const auto& [id, app] : _apps) {
            app.pack_to(cur);
        }
    }

    void pack(std::vector<std::uint8_t>& out) const
    {
        // Replaces what out held. The exact size must be set before pack_to, which writes through
        // a raw pointer and cannot grow the vector.
        out.assign(packed_size(), 0);
        std::uint8_t* cur = out.data();
        pack_to(cur);
    }

    // Adds what it reads to the maps already there. Fails, without reading past
    // `end`, when the bytes end before the counts they hold say; what was read
    // completely before that point stays.
    bool unpack_from(const std::uint8_t*& cur, const std::uint8_t* end)
    {
        std::uint32_t count = 0;
        if (!detail::read_le(cur, end, count)) {
            return false;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            pack_application_t<T> app;
            if (!app.unpack_from(cur, end)) {
                return false;
            }
            // The first record of an id wins.
            auto id = app._id;
            _apps.try_emplace(id, std::move(app));
        }
        return true;
    }

    // Bytes left over after the last application are not an error; true means only that every
    // counted record was read.
    bool unpack(const std::uint8_t* data, std::size_t size)
    {
        const std::uint8_t* cur = data;
        return unpack_from(cur, data + size);
    }

    bool unpack(const std::vector<std::uint8_t>& bytes) { return unpack(bytes.data(), bytes.size()); }

    bool empty() const { return _apps.empty(); }
    void clear() { _apps.clear(); }
};

using pack_cont32_t = pack_cont_t<std::uint32_t>;
using pack_cont64_t = pack_cont_t<std::uint64_t>;

}  // namespace zorvane::libtools::packer
