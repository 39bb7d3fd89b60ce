#pragma once
// One resolved host name with the flows that used it, as the host-name
// manager reports it.
#include <main_mng/alerts_mng/data/hostname_flows_fwd.h>

#include <libpkt/proto/common/common.pb.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zorvane::service::data {

// A flow as filed under a host name (its flow, process id and application id).
// The host-name manager builds it once per tracked flow and every report shares
// it: an address whose look-up finds nothing files all its flows again each time.
using shared_flow_info_t = std::shared_ptr<const libpkt::data::flow_info_t>;

// The flows of one report entry by flow id, in id order, each id once. A sorted
// vector rather than a tree: such an entry may take tens of thousands of flows
// at once, every second.
class filed_flows_t {
public:
    using value_type = std::pair<std::uint64_t, shared_flow_info_t>;
    using const_iterator = std::vector<value_type>::const_iterator;

    const_iterator begin() const { return items.begin(); }
    const_iterator end() const { return items.end(); }
    std::size_t size() const { return items.size(); }
    bool empty() const { return items.empty(); }
    std::size_t count(std::uint64_t id) const { return find(id) != items.end() ? 1 : 0; }
    const shared_flow_info_t& at(std::uint64_t id) const
    {
        const auto it = find(id);
        if (it == items.end())
            throw std::out_of_range("filed_flows_t::at");
        return it->second;
    }

    // Room for n flows in all, growing as a vector does: one allocation for a
    // large run instead of one per doubling.
    void reserve(std::size_t n)
    {
        if (n > items.capacity())
            items.reserve(std::max(n, 2 * items.capacity()));
    }

    // Files a flow unless one is filed under its id already; true when filed.
    bool try_emplace(std::uint64_t id, shared_flow_info_t info)
    {
        if (items.empty() || items.back().first < id) {
            items.emplace_back(id, std::move(info));
            return true;
        }
        auto it = lower_bound(id);
        if (it != items.end() && it->first == id)
            return false;
        items.emplace(it, id, std::move(info));
        return true;
    }

    // The flow filed under the id, filed empty when there is none.
    shared_flow_info_t& operator[](std::uint64_t id)
    {
        auto it = lower_bound(id);
        if (it == items.end() || it->first != id)
            it = items.emplace(it, id, nullptr);
        return it->second;
    }

    // Files the (id, flow) pairs that `fill` appends to the list it is given, in any
    // order; ids filed already, or twice, keep their first flow. One merge for the
    // whole run instead of an insert per flow.
    template <typename F>
    void file_all(F&& fill)
    {
        const std::size_t old = items.size();
        fill(items);
        if (items.size() == old)
            return;
        const auto mid = items.begin() + static_cast<std::ptrdiff_t>(old);
        const auto by_id = [](const value_type& a, const value_type& b) { return a.first < b.first; };
        if (!std::is_sorted(mid, items.end(), by_id))
            std::stable_sort(mid, items.end(), by_id);
        if (old != 0 && items[old - 1].first >= mid->first)
            std::inplace_merge(items.begin(), mid, items.end(), by_id);
        // The merge is stable: of equal ids the earlier one comes first and stays.
        items.erase(std::unique(items.begin(), items.end(),
                                [](const value_type& a, const value_type& b) { return a.first == b.first; }),
                    items.end());
    }

    template <typename It>
    void insert(It first, It last)
    {
        file_all([&](std::vector<value_type>& out) { out.insert(out.end(), first, last); });
    }

private:
    std::vector<value_type>::iterator lower_bound(std::uint64_t id)
    {
        return std::lower_bound(items.begin(), items.end(), id,
                                [](const value_type& v, std::uint64_t k) { return v.first < k; });
    }
    const_iterator find(std::uint64_t id) const
    {
        auto it = std::lower_bound(items.begin(), items.end(), id,
                                   [](const value_type& v, std::uint64_t k) { return v.first < k; });
        return it != items.end() && it->first == id ? it : items.end();
    }

    std::vector<value_type> items;
};

struct hostname_flows_t {
    virtual ~hostname_flows_t() = default;

    libpkt::data::hostname_t hostname;
    filed_flows_t flows;
};

}  // namespace zorvane::service::data
