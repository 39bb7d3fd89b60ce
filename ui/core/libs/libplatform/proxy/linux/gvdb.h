#pragma once
// Values out of a GVariant database, the file format of a dconf database, from bytes that
// may be anything: every offset, size and parent link is checked against the bytes before
// use, and a key's check walks at most its own length of parents.
#include <libplatform/error.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane::libplatform::proxy::lnx {

class gvdb_t {
public:
    // False, with the reason, when `bytes` do not hold a database in this machine's
    // byte order. The bytes must outlive the reader.
    bool open(std::string_view bytes, error_t& error);
    // The value stored under `key`, as its GVariant type string and serialised bytes.
    // False when the key is absent; `malformed` is set when an entry for it is broken.
    bool lookup(std::string_view key, std::string_view& type, std::string_view& data, bool& malformed) const;

private:
    bool key_matches(std::uint32_t item, std::string_view key) const;
    std::uint32_t u32(std::size_t at) const;

    std::string_view file;
    std::size_t buckets_at = 0;
    std::uint32_t n_buckets = 0;
    std::size_t items_at = 0;
    std::uint32_t n_items = 0;
};

// GVariant's serialised forms, little-endian; false when the bytes are not in that form.
bool gv_string(std::string_view data, std::string& out);
bool gv_int32(std::string_view data, std::int32_t& out);
bool gv_string_array(std::string_view data, std::vector<std::string>& out, std::size_t max_items);

}  // namespace zorvane::libplatform::proxy::lnx
