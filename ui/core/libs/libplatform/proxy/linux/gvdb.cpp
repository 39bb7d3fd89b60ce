/*
 * Finds values by key in a GVDB file, the hash table format dconf stores settings in. open checks
 * the header, the root table and every entry, and works out where the buckets and entries start;
 * lookup then hashes a key to its bucket and lets key_matches compare the full name. The bytes are
 * viewed, not copied, and lookup's results point into them, so the caller must keep them alive.
 * The gv_ functions decode those results into strings and numbers.
 */
#include <libplatform/proxy/linux/gvdb.h>

#include <cstring>

namespace zorvane::libplatform::proxy::lnx {
namespace {

constexpr std::size_t header_size = 24;  // signature, version, options, root pointer
constexpr std::size_t item_size = 24;    // hash, parent, key start, key size, type, value pointer
constexpr std::uint32_t no_parent = 0xffffffffu;

// Must equal the hash stored by the writer, so bytes from 0x80 up count as negative on every
// platform, and the sum wraps at 32 bits. "a" gives 5381 * 33 + 97 = 177670.
std::uint32_t key_hash(std::string_view key)
{
    std::uint32_t h = 5381;
    for (char c : key)
        h = h * 33 + static_cast<std::uint32_t>(static_cast<signed char>(c));
    return h;
}

// Builds a little-endian number byte by byte, whatever the host's order or the alignment: 10 27
// gives 0x2710, or 10000. It checks no bounds, so callers must know that at + n lies inside b.
std::uint64_t le(std::string_view b, std::size_t at, std::size_t n)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v |= std::uint64_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}

}  // namespace

std::uint32_t gvdb_t::u32(std::size_t at) const { return static_cast<std::uint32_t>(le(file, at, 4)); }

bool gvdb_t::open(std::string_view bytes, error_t& error)
{
    file = bytes;
    // Cleared first, so after a failed open lookup finds nothing instead of using an earlier
    // table.
    n_buckets = n_items = 0;
    if (bytes.size() < header_size) {
        error = {"too short for a database", 0};
        return false;
    }
    // This is "GVariant" with each four-byte half reversed, as a machine of the other byte order
    // would write it.
    if (bytes.substr(0, 8) == std::string_view("raVGtnai", 8)) {
        error = {"a database in another machine's byte order", 0};
        return false;
    }
    if (bytes.substr(0, 8) != std::string_view("GVariant", 8) || u32(8) != 0) {
        error = {"not a database", 0};
        return false;
    }
    const std::uint32_t start = u32(16), end = u32(20);
    // The table needs at least 8 bytes for the two counts read below, so the subtraction that
    // follows cannot go under zero.
    if (start > end || end > bytes.size() || (start & 3) != 0 || end - start < 8) {
        error = {"the root table lies outside the file", 0};
        return false;
    }
    std::size_t size = end - start - 8;
    // Only the low 27 bits are the count. Both counts are held in 64 bits so that multiplying by 4
    // cannot wrap and slip past the size checks.
    const std::uint64_t n_bloom = u32(start) & ((1u << 27) - 1);
    const std::uint64_t buckets = u32(start + 4);
    if (n_bloom * 4 > size) {
        error = {"the root table is cut short", 0};
        return false;
    }
    size -= n_bloom * 4;
    if (buckets * 4 > size) {
        error = {"the root table is cut short", 0};
        return false;
    }
    size -= buckets * 4;
    buckets_at = start + 8 + n_bloom * 4;
    n_buckets = static_cast<std::uint32_t>(buckets);
    items_at = buckets_at + buckets * 4;
    // The entries fill what is left: a table of 100 bytes with no bloom words and 2 buckets leaves
    // 100 - 8 - 8 = 84 bytes, so 3 entries.
    n_items = static_cast<std::uint32_t>(size / item_size);
    // Every entry checked once here: a file cut short or patched fails as a whole instead
    // of reading as a database with some settings missing.
    for (std::uint32_t i = 0; i < n_items; ++i) {
        const std::size_t at = items_at + std::size_t(i) * item_size;
        // Added in 64 bits, so a key start near the 32-bit limit cannot wrap to a small end.
        const std::uint64_t key_end = std::uint64_t(u32(at + 8)) + le(bytes, at + 12, 2);
        const std::uint32_t parent = u32(at + 4);
        const char type = bytes[at + 14];
        const std::uint32_t value_start = u32(at + 16), value_end = u32(at + 20);
        if (key_end > bytes.size() || (parent != no_parent && parent >= n_items) ||
            (type != 'v' && type != 'H' && type != 'L') || value_start > value_end || value_end > bytes.size()) {
            n_buckets = n_items = 0;
            error = {"entry " + std::to_string(i) + " lies outside the file", 0};
            return false;
        }
    }
    return true;
}

// An entry stores only the tail of its key and names a parent for the rest. "/system/proxy/mode"
// may be stored as "mode" under "proxy/" under "system/" under "/", so the comparison goes from
// the end of the key to its front.
bool gvdb_t::key_matches(std::uint32_t item, std::string_view key) const
{
    // Each step consumes a non-empty tail of the key, so the walk ends within its length.
    for (;;) {
        const std::size_t at = items_at + std::size_t(item) * item_size;
        const std::uint32_t key_start = u32(at + 8);
        const std::size_t key_size = le(file, at + 12, 2);
        if (key_start > file.size() || key_size > file.size() - key_start || key_size > key.size())
            return false;
        if (file.substr(key_start, key_size) != key.substr(key.size() - key_size))
            return false;
        key.remove_suffix(key_size);
        const std::uint32_t parent = u32(at + 4);
        // With the key used up, the entry must have no parent; otherwise it is a longer key that
        // merely ends the same way.
        if (key.empty())
            return parent == no_parent;
        // An empty piece would use up nothing, so entries naming each other as parent could keep
        // the walk going forever. The first test also catches no_parent while part of the key is
        // still left.
        if (parent >= n_items || key_size == 0)
            return false;
        item = parent;
    }
}

// False with malformed unset means the key is absent; with it set, the key exists but its value
// cannot be used.
bool gvdb_t::lookup(std::string_view key, std::string_view& type, std::string_view& data, bool& malformed) const
{
    malformed = false;
    if (n_buckets == 0 || n_items == 0)
        return false;
    const std::uint32_t hash = key_hash(key);
    const std::uint32_t bucket = hash % n_buckets;
    std::uint32_t first = u32(buckets_at + std::size_t(bucket) * 4);
    // A bucket holds the index of its first entry and ends where the next begins. With buckets 0
    // and 2 and 5 entries, the first covers 0 to 1 and the last 2 to 4.
    std::uint32_t last = bucket == n_buckets - 1 ? n_items : u32(buckets_at + std::size_t(bucket + 1) * 4);
    if (last > n_items)
        last = n_items;
    for (std::uint32_t i = first; i < last; ++i) {
        const std::size_t at = items_at + std::size_t(i) * item_size;
        if (u32(at) != hash || !key_matches(i, key))
            continue;
        if (file[at + 14] != 'v') {
            malformed = true;
            return false;
        }
        const std::uint32_t start = u32(at + 16), end = u32(at + 20);
        if (start > end || end > file.size() || (start & 7) != 0) {
            malformed = true;
            return false;
        }
        // A variant: the value, a zero byte, then the value's type string.
        const std::string_view v = file.substr(start, end - start);
        // Searched from the back because the value may hold zero bytes itself. The string "ab" is
        // stored as a, b, 0, 0, s, which gives the data "ab" with its closing zero and the type
        // "s".
        const auto zero = v.rfind('\0');
        if (zero == std::string_view::npos || zero + 1 == v.size()) {
            malformed = true;
            return false;
        }
        type = v.substr(zero + 1);
        data = v.substr(0, zero);
        return true;
    }
    return false;
}

bool gv_string(std::string_view data, std::string& out)
{
    // Exactly one zero byte is allowed, at the very end; an empty string is that byte alone.
    if (data.empty() || data.back() != '\0' || data.find('\0') != data.size() - 1)
        return false;
    out.assign(data.data(), data.size() - 1);
    return true;
}

bool gv_int32(std::string_view data, std::int32_t& out)
{
    if (data.size() != 4)
        return false;
    // Read as little-endian, the only order open accepts: 90 1f 00 00 gives 8080.
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(le(data, 0, 4)));
    return true;
}

bool gv_string_array(std::string_view data, std::vector<std::string>& out, std::size_t max_items)
{
    // Cleared before anything else, so a stored empty array replaces the caller's defaults. After
    // a failure further down, out may hold the elements read so far.
    out.clear();
    if (data.empty())
        return true;
    // The elements, then the offset of each element's end, each offset as wide as the
    // array's size needs.
    const std::size_t n = data.size();
    const std::size_t w = n <= 0xff ? 1 : n <= 0xffff ? 2 : 4;
    if (n < w)
        return false;
    // The last offset is the end of the last element, which is also where the offset table starts.
    // For "a" and "bc" the bytes are 61 00 62 63 00 02 05: n is 7, w is 1, the table starts at 5,
    // and (7 - 5) / 1 gives 2 elements.
    const std::uint64_t table = le(data, n - w, w);
    if (table > n || (n - table) % w != 0)
        return false;
    const std::size_t count = (n - table) / w;
    if (count > max_items)
        return false;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t end = le(data, table + i * w, w);
        // Ends must not run backwards or reach into the offset table, which keeps the substr below
        // within the elements.
        if (end < begin || end > table)
            return false;
        std::string s;
        if (!gv_string(data.substr(begin, end - begin), s))
            return false;
        out.push_back(std::move(s));
        begin = end;
    }
    return true;
}

}  // namespace zorvane::libplatform::proxy::lnx
