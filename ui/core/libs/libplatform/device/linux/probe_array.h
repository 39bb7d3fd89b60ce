#pragma once
// Slots in one open-addressed array, found by linear probing from their hash's home
// (Fibonacci hashing): a power of two long, at most half full, and erased by backward
// shift, so that a look-up meets its slot before the first empty one. It shrinks once
// an eighth full, so a burst's room goes with the burst. A Slot has its key's `hash`
// and says whether it is `empty()`; a default one is empty.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvane::libplatform::device::lnx {

template <typename Slot>
class probe_array_t {
public:
    // The first slot from `hash`'s home that `match` accepts; nullptr at an empty one.
    template <typename F>
    Slot* find(std::size_t hash, F&& match)
    {
        const std::size_t i = index_of(hash, match);
        return i == npos ? nullptr : &slots_[i];
    }
    template <typename F>
    const Slot* find(std::size_t hash, F&& match) const
    {
        const std::size_t i = index_of(hash, match);
        return i == npos ? nullptr : &slots_[i];
    }

    // Adds `s`, whose key is not in yet.
    void insert(const Slot& s)
    {
        if (2 * (used_ + 1) > slots_.size())
            rebuild(used_ + 1, [](const Slot&) { return true; });
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = home(s.hash);
        while (!slots_[i].empty())
            i = (i + 1) & mask;
        slots_[i] = s;
        ++used_;
    }

    // Takes out the first slot from `hash`'s home that `match` accepts, if any.
    template <typename F>
    void erase(std::size_t hash, F&& match)
    {
        std::size_t i = index_of(hash, match);
        if (i == npos)
            return;
        const std::size_t mask = slots_.size() - 1;
        // Backward shift: each slot after the hole that may sit in it moves up.
        for (std::size_t j = (i + 1) & mask; !slots_[j].empty(); j = (j + 1) & mask) {
            // The slot at j may fill the hole at i when its home is not in (i, j].
            if (((j - home(slots_[j].hash)) & mask) >= ((j - i) & mask)) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = Slot{};
        --used_;
        if (slots_.size() > min_size && 8 * used_ < slots_.size())
            rebuild(used_, [](const Slot&) { return true; });
    }

    // Keeps the slots that `keep` accepts; the array shrinks with them.
    template <typename F>
    void keep_if(F&& keep)
    {
        std::size_t kept = 0;
        for (const Slot& s : slots_)
            kept += !s.empty() && keep(s);
        if (kept != used_)
            rebuild(kept, keep);
    }

    std::size_t size() const { return used_; }
    std::size_t capacity() const { return slots_.size(); }

private:
    static constexpr std::size_t npos = ~std::size_t{0};
    static constexpr std::size_t min_size = 16;

    std::size_t home(std::size_t hash) const
    {
        const int bits = std::countr_zero(slots_.size());
        return static_cast<std::size_t>((std::uint64_t{hash} * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    }

    template <typename F>
    std::size_t index_of(std::size_t hash, F& match) const
    {
        if (slots_.empty())
            return npos;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = home(hash);; i = (i + 1) & mask) {
            if (slots_[i].empty())
                return npos;
            if (match(slots_[i]))
                return i;
        }
    }

    // The array made anew for `n` slots, with the old ones that `keep` accepts.
    template <typename F>
    void rebuild(std::size_t n, F&& keep)
    {
        std::size_t size = min_size;
        while (size < 2 * n)
            size *= 2;
        std::vector<Slot> old(size);
        old.swap(slots_);
        used_ = 0;
        for (const Slot& s : old)
            if (!s.empty() && keep(s))
                insert(s);
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

}  // namespace zorvane::libplatform::device::lnx
