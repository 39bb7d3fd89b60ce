#pragma once
// A keyed cache that keeps its entries in the order of their creation or last
// find, with the time (whole seconds) of that event: refresh and expiry are
// constant-time per entry, look-ups logarithmic.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <utility>

namespace zorvane::service::manager {

template <typename K, typename V>
class lru_cache_t {
public:
    // Seconds of the caller's clock; the cache only compares them.
    using time_t = std::int64_t;
    using clock_t = std::function<time_t()>;
    using predicate_t = std::function<bool(time_t, V&)>;

    explicit lru_cache_t(clock_t clock_) : clock(std::move(clock_)) {}
    virtual ~lru_cache_t() = default;
    lru_cache_t(const lru_cache_t&) = delete;
    lru_cache_t& operator=(const lru_cache_t&) = delete;

    // Adds (key, value) when the key is absent; an existing entry is neither
    // changed nor refreshed. Returns the stored value and whether it was added.
    std::pair<V&, bool> insert(const K& key, V value)
    {
        auto it = index.find(key);
        if (it != index.end()) {
            return {it->second->value, false};
        }
        entries.push_back(entry_t{key, std::move(value), clock()});
        auto last = std::prev(entries.end());
        index.emplace(key, last);
        return {last->value, true};
    }

    V& get(const K& key) { return insert(key, V()).first; }

    // The value, refreshed to now; null when absent.
    V* find(const K& key)
    {
        auto it = index.find(key);
        if (it == index.end()) {
            return nullptr;
        }
        touch(it->second);
        return &it->second->value;
    }

    // The value without refreshing it; null when absent.
    V* peek(const K& key)
    {
        auto it = index.find(key);
        return it == index.end() ? nullptr : &it->second->value;
    }

    const V* peek(const K& key) const
    {
        auto it = index.find(key);
        return it == index.end() ? nullptr : &it->second->value;
    }

    bool contains(const K& key) const { return index.count(key) != 0; }

    void erase(const K& key)
    {
        auto it = index.find(key);
        if (it == index.end()) {
            return;
        }
        entries.erase(it->second);
        index.erase(it);
    }

    // From the oldest entry on, up to the first one younger than max_age:
    // each is removed when `allow` says so, else it stays where it is.
    void expire(time_t max_age, const predicate_t& allow)
    {
        const time_t now = clock();
        for (auto it = entries.begin(); it != entries.end();) {
            if (now - it->time < max_age) {
                break;
            }
            auto next = std::next(it);
            if (allow(it->time, it->value)) {
                remove(it);
            }
            it = next;
        }
    }

    // Removes the oldest entry that `allow` lets go, looking at no more than
    // `probes` entries; the ones it keeps are refreshed so that the next call
    // looks further. False when none could go.
    bool evict_one(std::size_t probes, const predicate_t& allow)
    {
        for (std::size_t i = 0; i < probes && !entries.empty(); ++i) {
            auto it = entries.begin();
            if (allow(it->time, it->value)) {
                remove(it);
                return true;
            }
            touch(it);
        }
        return false;
    }

    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }

    template <typename F>
    void for_each(F&& f)
    {
        for (auto& e : entries) {
            f(e.key, e.time, e.value);
        }
    }

private:
    struct entry_t {
        K key;
        V value;
        time_t time;
    };
    using list_t = std::list<entry_t>;

    void touch(typename list_t::iterator it)
    {
        it->time = clock();
        entries.splice(entries.end(), entries, it);
    }

    void remove(typename list_t::iterator it)
    {
        index.erase(it->key);
        entries.erase(it);
    }

    clock_t clock;
    list_t entries;
    std::map<K, typename list_t::iterator> index;
};

}  // namespace zorvane::service::manager
