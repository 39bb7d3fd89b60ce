#include <main_mng/ipnet_mng/vendor_table.h>

#include <libcore/text.h>

#include <algorithm>
#include <numeric>

namespace zorvane::service::manager {
namespace {

// The bytes of `text` in UTF-8, as libcore::wstr_to_str writes it (an unpaired surrogate
// becomes U+FFFD, three bytes).
std::size_t utf8_size(const std::u16string& text)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80)
            n += 1;
        else if (c < 0x800)
            n += 2;
        else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            n += 4, ++i;
        else
            n += 3;
    }
    return n;
}

}  // namespace

void vendor_table_t::assign(std::vector<tools::vendor_mac_prefix_t>& entries)
{
    // Sorted and searched through the entries' indices, and the text sized once: a sort
    // of the entries themselves (its buffer of moved entries), a map of every name with
    // its nodes and buckets, and a block grown by doubling were most of the service's
    // memory peak while the table loaded.
    const auto count = static_cast<std::uint32_t>(entries.size());
    std::vector<std::uint32_t> by_prefix(count);
    std::iota(by_prefix.begin(), by_prefix.end(), 0u);
    // By the index too: an earlier entry of a prefix stays first.
    std::sort(by_prefix.begin(), by_prefix.end(), [&](std::uint32_t a, std::uint32_t b) {
        return entries[a].prefix != entries[b].prefix ? entries[a].prefix < entries[b].prefix : a < b;
    });
    std::vector<std::uint32_t> slot(count);
    for (std::uint32_t k = 0; k < count; ++k)
        slot[by_prefix[k]] = k;
    std::vector<std::uint32_t>().swap(by_prefix);
    std::vector<std::uint32_t> by_name(count);
    std::iota(by_name.begin(), by_name.end(), 0u);
    std::sort(by_name.begin(), by_name.end(),
              [&](std::uint32_t a, std::uint32_t b) { return entries[a].vendor_name < entries[b].vendor_name; });
    const auto repeats = [&](std::size_t i) {
        return i > 0 && entries[by_name[i]].vendor_name == entries[by_name[i - 1]].vendor_name;
    };
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (!repeats(i))
            length += utf8_size(entries[by_name[i]].vendor_name);
    std::string names;
    names.reserve(length);
    std::vector<entry_t> table(count);
    std::uint32_t offset = 0, bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const tools::vendor_mac_prefix_t& e = entries[by_name[i]];
        if (!repeats(i)) {
            offset = static_cast<std::uint32_t>(names.size());
            names.append(libcore::wstr_to_str(e.vendor_name));
            bytes = static_cast<std::uint32_t>(names.size()) - offset;
        }
        table[slot[by_name[i]]] = {e.prefix, offset, bytes};
    }
    entries_ = std::move(table);
    names_ = std::move(names);
    std::vector<tools::vendor_mac_prefix_t>().swap(entries);
}

std::vector<tools::vendor_mac_prefix_t> vendor_table_t::list() const
{
    std::vector<tools::vendor_mac_prefix_t> out(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        out[i].prefix = entries_[i].prefix;
        out[i].vendor_name = name_of(entries_[i]);
    }
    return out;
}

bool vendor_table_t::find(std::int32_t prefix, std::u16string& name) const
{
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), prefix,
                                     [](const entry_t& e, std::int32_t k) { return e.prefix < k; });
    if (it == entries_.end() || it->prefix != prefix)
        return false;
    name = name_of(*it);
    return true;
}

std::u16string vendor_table_t::name_of(const entry_t& e) const
{
    return libcore::str_to_wstr(names_.substr(e.offset, e.length));
}

}  // namespace zorvane::service::manager
