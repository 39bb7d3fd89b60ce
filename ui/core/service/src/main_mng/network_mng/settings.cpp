// The settings in force: allowed remote addresses and the sign-in attempts per address.
#include "network_mng.h"

#include <iptools/iptools.h>
#include <libcore/log/log_level.h>
#include <libcore/log/log_mng.h>
#include <libtools/ssl/hmac.h>

#include <algorithm>

namespace zorvane::service::manager {

namespace {

// Runs over the whole length whatever the contents, so the time taken tells
// nothing of how many leading bytes matched.
bool same_bytes(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

void network_mng_t::settings_t::rebuild_allowed_addrs()
{
    std::set<boost::asio::ip::address, addr_less_t> addrs;
    for (const auto& a : config.settings().white_list().addrs())
        addrs.insert(iptools::from_pkt_addr(a));
    allowed_remote_addrs.swap(addrs);
    trusted_group = config.trusted_group();
}

int network_mng_t::settings_t::still_qualifies(const boost::asio::ip::address& addr) const
{
    const auto& s = config.settings();
    if (s.remote_access() != libpkt::data::ctrl_service_settings_t::enabled_k)
        return 150;
    if (s.white_list_state() == libpkt::data::ctrl_service_settings_t::enabled_k && !is_addr_allowed(addr))
        return 150;
    if (!config.has_password_hmac() || config.password_hmac().digest().empty())
        return 101;
    return 1;
}

bool network_mng_t::settings_t::is_addr_allowed(const boost::asio::ip::address& addr) const
{
    if (addr.is_loopback())
        return true;
    return allowed_remote_addrs.count(addr) != 0;
}

bool network_mng_t::settings_t::is_addr_blocked(const boost::asio::ip::address& addr, std::uint64_t now) const
{
    const auto it = addr_attempts.find(addr);
    return it != addr_attempts.end() && it->second.blocked_until_ms != 0 && now <= it->second.blocked_until_ms;
}

bool network_mng_t::settings_t::check_password(const std::string& password, const boost::asio::ip::address& addr,
                                               std::uint64_t now)
{
    if (!password.empty() && config.has_password_hmac()) {
        const auto& verifier = config.password_hmac();
        std::string digest;
        if (libtools::ssl::hmac_digest(verifier.key(), password, digest) && !digest.empty() &&
            same_bytes(digest, verifier.digest())) {
            addr_attempts.erase(addr);
            return true;
        }
    }
    record_failure(addr, now);
    return false;
}

void network_mng_t::settings_t::record_failure(const boost::asio::ip::address& addr, std::uint64_t now)
{
    auto it = addr_attempts.find(addr);
    if (it == addr_attempts.end()) {
        make_room(now);
        it = addr_attempts.emplace(addr, addr_attempt_t{}).first;
    }
    auto& rec = it->second;
    // A block that has run out starts the count again.
    if (rec.blocked_until_ms != 0 && now > rec.blocked_until_ms) {
        rec.failed_attempts = 0;
        rec.blocked_until_ms = 0;
    }
    ++rec.failed_attempts;
    rec.last_failed_ms = now;
    if (rec.failed_attempts >= max_failed_attempts && rec.blocked_until_ms == 0) {
        rec.blocked_until_ms = now + block_ms;
        libcore::log::logger.log_msg(libcore::log::EVENT,
                                     "IP address blocked (invalid password connecting attempts exceeded): %s",
                                     addr.to_string().c_str());
    }
}

void network_mng_t::settings_t::make_room(std::uint64_t now)
{
    if (addr_attempts.size() < max_attempt_records)
        return;
    purge_attempts(now);
    if (addr_attempts.size() < max_attempt_records)
        return;
    // Still full: drop the record that matters least, an unblocked one with the
    // oldest failure before any blocked one, and of the blocked the one ending first.
    auto victim = addr_attempts.begin();
    auto rank = [](const addr_attempt_t& r) {
        return std::make_pair(r.blocked_until_ms != 0, r.blocked_until_ms != 0 ? r.blocked_until_ms : r.last_failed_ms);
    };
    for (auto it = addr_attempts.begin(); it != addr_attempts.end(); ++it)
        if (rank(it->second) < rank(victim->second))
            victim = it;
    addr_attempts.erase(victim);
}

void network_mng_t::settings_t::purge_attempts(std::uint64_t now)
{
    for (auto it = addr_attempts.begin(); it != addr_attempts.end();) {
        const auto& r = it->second;
        const bool block_ended = r.blocked_until_ms != 0 && r.blocked_until_ms < now;
        const bool aged_out = r.blocked_until_ms == 0 && now > r.last_failed_ms + attempt_ttl_ms;
        it = (block_ended || aged_out) ? addr_attempts.erase(it) : std::next(it);
    }
}

}  // namespace zorvane::service::manager
