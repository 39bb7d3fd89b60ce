// The settings in force: allowed remote addresses and the sign-in attempts per address.
#include "network_mng.h"

#include <iptools/iptools.h>
#include <libcore/log/log_level.h>
#include <libcore/log/log_mng.h>
#include <libcore/time/clock.h>
#include <libinet/server/srv_conn_cfg.h>
#include <libtools/ssl/hmac.h>
#include <libtools/ssl/rand.h>
#include <libtools/ssl/sign_in.h>

#include <algorithm>

namespace zorvane::service::manager {

// Maps an address to the key its failures are counted under. The result is a network and not a
// host, so it serves only for addr_attempts and must not be compared with the allowed addresses.
boost::asio::ip::address network_mng_t::settings_t::attempt_key(const boost::asio::ip::address& addr_in)
{
    const auto addr = libinet::server::normalize_addr(addr_in);
    // Any local user may take any address of 127/8, and a host on IPv6 is given a
    // whole /64: neither counts as another guesser.
    if (addr.is_v4())
        return addr.is_loopback() ? boost::asio::ip::address(boost::asio::ip::make_address_v4("127.0.0.0")) : addr;
    auto bytes = addr.to_v6().to_bytes();
    // Clears bytes 8 to 15, the lower 64 bits, so all hosts of one /64 share a record.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes);
}

// Expects a key made by attempt_key. The loopback key is itself a loopback address, which is how
// the /8 case is recognised.
std::string network_mng_t::settings_t::attempt_key_text(const boost::asio::ip::address& key)
{
    if (key.is_v6())
        return key.to_string() + "/64";
    return key.is_loopback() ? key.to_string() + "/8" : key.to_string();
}

// Must run after each change of the config, because is_addr_allowed reads this set and not the
// config. The set is filled aside and swapped in whole; duplicate entries collapse.
void network_mng_t::settings_t::rebuild_allowed_addrs()
{
    std::set<boost::asio::ip::address, addr_less_t> addrs;
    for (const auto& a : config.settings().white_list().addrs())
        addrs.insert(iptools::from_pkt_addr(a));
    allowed_remote_addrs.swap(addrs);
    trusted_group = config.trusted_group();
}

// Checks the settings in order: remote access, then the allowed addresses, then whether a password
// exists in either form. The first failed check decides the code, so an unlisted address gets 150
// even when no password is set either. Only 1 means the address still qualifies.
int network_mng_t::settings_t::still_qualifies(const boost::asio::ip::address& addr) const
{
    const auto& s = config.settings();
    if (s.remote_access() != libpkt::data::ctrl_service_settings_t::enabled_k)
        return 150;
    if (s.white_list_state() == libpkt::data::ctrl_service_settings_t::enabled_k && !is_addr_allowed(addr))
        return 150;
    if (!config.has_password_scram() && (!config.has_password_hmac() || config.password_hmac().digest().empty()))
        return 101;
    return 1;
}

bool network_mng_t::settings_t::is_addr_allowed(const boost::asio::ip::address& addr) const
{
    if (addr.is_loopback())
        return true;
    return allowed_remote_addrs.count(addr) != 0;
}

// The end is inclusive, matching record_failure and purge_attempts, which treat a block as over
// only when now is past it. Changing one of the three comparisons means changing all of them.
bool network_mng_t::settings_t::is_addr_blocked(const boost::asio::ip::address& addr, std::uint64_t now) const
{
    const auto it = addr_attempts.find(attempt_key(addr));
    return it != addr_attempts.end() && it->second.blocked_until_ms != 0 && now <= it->second.blocked_until_ms;
}

// Measured on the monotonic clock, so setting the system time neither shortens nor lengthens the
// wait.
bool network_mng_t::settings_t::is_backing_off() const
{
    return global.backoff_until_mono != 0 && libcore::clock::mono_ms() < global.backoff_until_mono;
}

// SCRAM takes precedence: once a SCRAM password is stored, an old digest left beside it no longer
// counts.
bool network_mng_t::settings_t::has_legacy_verifier() const
{
    return !config.has_password_scram() && config.has_password_hmac() && !config.password_hmac().digest().empty();
}

// Returns the stored credential or, without one, a random decoy that is made once and then kept,
// so repeated challenges show the same salt. A decoy never signs anyone in, because check_scram
// also requires a stored password.
libtools::ssl::scram::credential_t network_mng_t::settings_t::scram_credential()
{
    namespace sc = libtools::ssl::scram;
    if (config.has_password_scram()) {
        const auto& c = config.password_scram();
        return {c.salt(), c.iterations(), c.stored_key(), c.server_key()};
    }
    if (decoy_scram.salt.empty()) {
        sc::credential_t d;
        d.iterations = sc::default_iterations;
        if (!libtools::ssl::rand_bytes(d.salt, sc::salt_size) ||
            !libtools::ssl::rand_bytes(d.stored_key, sc::key_size) ||
            !libtools::ssl::rand_bytes(d.server_key, sc::key_size))
            d = {std::string(sc::salt_size, 'd'), sc::default_iterations, std::string(sc::key_size, '\0'),
                 std::string(sc::key_size, '\0')};
        decoy_scram = d;
    }
    return decoy_scram;
}

// Succeeds only with a stored SCRAM password, a challenge nonce and a valid proof. Success clears
// both the address's record and the global count; anything else counts as one failure.
bool network_mng_t::settings_t::check_scram(const std::string& client_first, const std::string& client_final,
                                            const std::string& server_nonce, const boost::asio::ip::address& addr,
                                            std::uint64_t now, std::string& server_final)
{
    // Made from the credential in force now: a reply to a challenge of a password
    // since replaced carries the old salt and fits no more.
    const bool real = config.has_password_scram();
    libtools::ssl::scram::server_t server(scram_credential(), libtools::ssl::scram::cert_binding(cert_sha256),
                                          server_nonce);
    const bool proven = !server_nonce.empty() && server.verify(client_first, client_final, server_final);
    if (real && proven) {
        addr_attempts.erase(attempt_key(addr));
        global = {};
        return true;
    }
    // A refused peer must not be given the server's final message, whatever verify left in it.
    server_final.clear();
    record_failure(addr, now);
    return false;
}

// A missing proof, a missing nonce or a password now stored as SCRAM all end as a recorded
// failure, just like a wrong answer.
bool network_mng_t::settings_t::check_password(const std::string& proof, const std::string& nonce,
                                               const boost::asio::ip::address& addr, std::uint64_t now)
{
    // The earlier form's answer counts only while the verifier is of that form.
    if (!proof.empty() && !nonce.empty() && has_legacy_verifier()) {
        std::string expected;
        if (libtools::ssl::sign_in_proof(config.password_hmac().digest(), nonce, cert_sha256, expected) &&
            libtools::ssl::same_bytes(proof, expected)) {
            addr_attempts.erase(attempt_key(addr));
            global = {};
            // The earlier verifier cannot be made into SCRAM keys without the password.
            libcore::log::logger.log_msg(libcore::log::HINT,
                                         "Signed in with a password kept in the earlier form: set the remote-access "
                                         "password again to keep it salted for SCRAM");
            return true;
        }
    }
    record_failure(addr, now);
    return false;
}

std::string network_mng_t::settings_t::invite_salt()
{
    if (config.has_password_hmac() && !config.password_hmac().key().empty())
        return config.password_hmac().key();
    if (decoy_salt.empty() && !libtools::ssl::rand_bytes(decoy_salt, libtools::ssl::hmac_key_size))
        decoy_salt.assign(libtools::ssl::hmac_key_size, '\0');
    return decoy_salt;
}

void network_mng_t::settings_t::record_global_failure()
{
    const std::uint64_t mono = libcore::clock::mono_ms();
    // After a quiet spell longer than global_quiet_ms the count starts afresh, so scattered
    // mistakes do not add up.
    if (global.failures != 0 && mono > global.last_failure_mono + global_quiet_ms)
        global = {};
    global.last_failure_mono = mono;
    if (++global.failures <= global_free_failures)
        return;
    // Doubling from one second, whichever addresses the guesses come from.
    const std::uint32_t over = std::min<std::uint32_t>(global.failures - global_free_failures - 1, 20);
    const std::uint64_t wait = std::min<std::uint64_t>(std::uint64_t{1000} << over, global_backoff_max_ms);
    global.backoff_until_mono = mono + wait;
    // Logged only as the back-off begins, so a long run of failures does not fill the log.
    if (over == 0)
        libcore::log::logger.log_msg(libcore::log::EVENT,
                                     "Sign-in with password backing off: %u failed attempts from all addresses",
                                     global.failures);
}

void network_mng_t::settings_t::record_failure(const boost::asio::ip::address& addr_in, std::uint64_t now)
{
    record_global_failure();
    const auto addr = attempt_key(addr_in);
    auto it = addr_attempts.find(addr);
    if (it == addr_attempts.end()) {
        // Room is made before the insert, so the new record cannot be the one dropped.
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
    // Failures during a running block are counted but do not extend it, since the end is set only
    // when none is in force.
    if (rec.failed_attempts >= max_failed_attempts && rec.blocked_until_ms == 0) {
        rec.blocked_until_ms = now + block_ms;
        libcore::log::logger.log_msg(libcore::log::EVENT,
                                     "IP address blocked (invalid password connecting attempts exceeded): %s",
                                     attempt_key_text(addr).c_str());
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
        // Pairs compare the flag first, and false sorts before true: an unblocked record that last
        // failed at 9000 goes before one blocked until 5000.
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
        // erase returns the next valid iterator, so the loop has no increment of its own.
        it = (block_ended || aged_out) ? addr_attempts.erase(it) : std::next(it);
    }
}

}  // namespace zorvane::service::manager
