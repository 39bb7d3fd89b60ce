#include <main_mng/ipnet_mng/vendor_table.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace zorvane::service::manager {

void vendor_table_t::assign(std::vector<tools::vendor_mac_prefix_t>& entries)
{
    std::vector<entry_t> table;
    table.reserve(entries.size());
    std::u16string names;
    std::unordered_map<std::u16string_view, std::uint32_t> offsets;
    for (const auto& e : entries) {
        const std::u16string_view name = e.vendor_name;
        auto [it, added] = offsets.try_emplace(name, static_cast<std::uint32_t>(names.size()));
        if (added)
            names.append(name);
        table.push_back({e.prefix, it->second, static_cast<std::uint32_t>(name.size())});
    }
    names.shrink_to_fit();
    entries_ = std::move(table);
    names_ = std::move(names);
    std::vector<tools::vendor_mac_prefix_t>().swap(entries);
}

std::vector<tools::vendor_mac_prefix_t> vendor_table_t::list() const
{
    std::vector<tools::vendor_mac_prefix_t> out(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        out[i].prefix = entries_[i].prefix;
        out[i].vendor_name = names_.substr(entries_[i].offset, entries_[i].length);
    }
    return out;
}

bool vendor_table_t::find(std::int32_t prefix, std::u16string& name) const
{
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), prefix,
                                     [](const entry_t& e, std::int32_t k) { return e.prefix < k; });
    if (it == entries_.end() || it->prefix != prefix)
        return false;
    name = names_.substr(it->offset, it->length);
    return true;
}

}  // namespace zorvane::service::manager
