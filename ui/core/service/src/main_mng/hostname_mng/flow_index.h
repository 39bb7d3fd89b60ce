#pragma once
// Records found by their 64-bit id, chained through a link in each record: the index
// costs a pointer a record and a bucket, where a map paid a node of 64 bytes. The
// index owns its records. Buckets double once there are more records than buckets
// and halve once an eighth are used, so a burst's room goes with the burst.
//
// A Record has `id` (std::uint64_t) and `Record* next_by_id`, and is freed with delete.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zorvane::service::manager {

template <typename Record>
class flow_index_t {
public:
    flow_index_t() : buckets(min_buckets, nullptr) {}
    ~flow_index_t() { clear(); }
    flow_index_t(const flow_index_t&) = delete;
    flow_index_t& operator=(const flow_index_t&) = delete;

    std::size_t size() const { return count; }
    std::size_t bucket_count() const { return buckets.size(); }

    Record* find(std::uint64_t id) const
    {
        for (Record* r = buckets[slot(id, buckets.size())]; r != nullptr; r = r->next_by_id)
            if (r->id == id)
                return r;
        return nullptr;
    }

    // Takes `r` over; its id is not in yet.
    Record* insert(std::unique_ptr<Record> r)
    {
        if (count + 1 > buckets.size())
            resize(2 * buckets.size());
        Record* const raw = r.release();
        Record*& head = buckets[slot(raw->id, buckets.size())];
        raw->next_by_id = head;
        head = raw;
        ++count;
        return raw;
    }

    // Takes `r` out and hands it back.
    std::unique_ptr<Record> take(Record* r)
    {
        for (Record** at = &buckets[slot(r->id, buckets.size())]; *at != nullptr; at = &(*at)->next_by_id) {
            if (*at != r)
                continue;
            *at = r->next_by_id;
            r->next_by_id = nullptr;
            --count;
            return std::unique_ptr<Record>(r);
        }
        return nullptr;
    }

    // Frees every record that `drop` accepts (it sees each once); then the buckets
    // shrink with them.
    template <typename F>
    void erase_if(F&& drop)
    {
        for (Record*& head : buckets) {
            for (Record** at = &head; *at != nullptr;) {
                Record* const r = *at;
                if (!drop(*r)) {
                    at = &r->next_by_id;
                    continue;
                }
                *at = r->next_by_id;
                --count;
                std::unique_ptr<Record>{r}.reset();
            }
        }
        std::size_t n = buckets.size();
        while (n > min_buckets && 8 * count < n)
            n /= 2;
        if (n != buckets.size())
            resize(n);
    }

    template <typename F>
    void for_each(F&& f) const
    {
        for (Record* head : buckets)
            for (Record* r = head; r != nullptr; r = r->next_by_id)
                f(*r);
    }

    void clear()
    {
        erase_if([](const Record&) { return true; });
    }

private:
    static constexpr std::size_t min_buckets = 16;

    // Fibonacci hashing: ids that differ only in their high bits still spread.
    static std::size_t slot(std::uint64_t id, std::size_t n)
    {
        return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> 32) & (n - 1);
    }

    void resize(std::size_t n)
    {
        std::vector<Record*> next(n, nullptr);
        for (Record* head : buckets) {
            for (Record* r = head; r != nullptr;) {
                Record* const after = r->next_by_id;
                Record*& to = next[slot(r->id, n)];
                r->next_by_id = to;
                to = r;
                r = after;
            }
        }
        buckets.swap(next);
    }

    std::vector<Record*> buckets;
    std::size_t count = 0;
};

}  // namespace zorvane::service::manager
