/*
 * Keeps two tallies of connections not yet signed in, one overall and one per peer slot, and
 * decides from them whether another may come in. Each successful admit needs one release with an
 * equal key, or the slot stays taken. Nothing here locks, so calls must not overlap between
 * threads.
 */
#include <libinet/server/admission.h>

#include <libinet/server/srv_conn_cfg.h>

#include <random>

namespace zorvane::libinet::server {

admission_t::admission_t(const admission_limits_t& limits, percent_fn percent)
    : limits_(limits), percent_(std::move(percent))
{
    if (!percent_) {
        auto rng = std::make_shared<std::mt19937>(std::random_device{}());
        percent_ = [rng] { return static_cast<std::uint32_t>((*rng)() % 100); };
    }
}

admission_key_t admission_key_t::of_addr(const boost::asio::ip::address& a)
{
    admission_key_t k;
    k.addr = normalize_addr(a);
    return k;
}

admission_key_t admission_key_t::of_user(std::uint32_t uid)
{
    admission_key_t k;
    k.kind = user_k;
    k.uid = uid;
    return k;
}

admission_key_t admission_key_t::exempt()
{
    admission_key_t k;
    k.kind = exempt_k;
    return k;
}

admission_t::slot_t admission_t::slot_of(const key_t& key)
{
    // The uid is widened to 64 bits, so no user id can equal the -1 that marks an address slot.
    if (key.kind == key_t::user_k)
        return {address_t{}, static_cast<std::int64_t>(key.uid)};
    return {normalize_addr(key.addr), -1};
}

bool admission_t::admit(const key_t& key)
{
    if (key.kind == key_t::exempt_k)
        return true;
    const slot_t slot = slot_of(key);
    if (count(key) >= limits_.per_addr || total_ >= limits_.full)
        return false;
    if (total_ >= limits_.start) {
        // OpenSSH's MaxStartups: `rate` percent at start, all at full.
        const std::uint32_t span = limits_.full - limits_.start;
        // With start 10, rate 30 and full 100, 55 held connections give 30 + 70 * 45 / 90 = 65
        // percent. The span is never zero here: getting this far means start <= total_ < full.
        const std::uint32_t p = limits_.rate + (100 - std::min(limits_.rate, 100u)) * (total_ - limits_.start) / span;
        if (percent_() < p)
            return false;
    }
    ++total_;
    ++by_peer[slot];
    return true;
}

void admission_t::release(const key_t& key)
{
    if (key.kind == key_t::exempt_k)
        return;
    const auto it = by_peer.find(slot_of(key));
    if (it == by_peer.end())
        return;
    // Dropping entries at zero keeps the map no larger than the number of peers holding slots now.
    if (--it->second == 0)
        by_peer.erase(it);
    if (total_ > 0)
        --total_;
}

std::uint32_t admission_t::count(const key_t& key) const
{
    if (key.kind == key_t::exempt_k)
        return 0;
    const auto it = by_peer.find(slot_of(key));
    return it == by_peer.end() ? 0 : it->second;
}

}  // namespace zorvane::libinet::server
