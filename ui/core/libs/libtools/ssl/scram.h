#pragma once
// Signing in with the remote-access password by SCRAM-SHA-256-PLUS (RFC 5802,
// RFC 7677), bound to the service's certificate ("tls-server-end-point", RFC 5929:
// the SHA-256 of its DER form, as the client verified or pinned it).
//
// The service keeps StoredKey and ServerKey for a salt of its own and at least
// `min_iterations` rounds of PBKDF2-HMAC-SHA256: neither signs in, and each guess
// against them costs those rounds. The client keeps the password, or only the
// SaltedPassword for that service's salt and rounds.
//
// The messages are the RFC's, with one user name ("zorvane", the service has one
// password) and no extensions: an unknown attribute, a missing one, a message cut
// short or a nonce other than this session's is refused like a wrong password.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvane::libtools::ssl::scram {

inline constexpr std::uint32_t min_iterations = 100000;
inline constexpr std::uint32_t default_iterations = 100000;
// A client does not spend more on one sign-in than this, whatever a server asks.
inline constexpr std::uint32_t max_iterations = 10000000;
inline constexpr std::size_t salt_size = 32;
inline constexpr std::size_t key_size = 32;
inline constexpr std::size_t nonce_size = 24;  // random bytes, sent as base64
// No message of the exchange is longer.
inline constexpr std::size_t max_message_size = 1024;

inline constexpr char user_name[] = "zorvane";

// What the service stores for a password.
struct credential_t {
    std::string salt;
    std::uint32_t iterations = 0;
    std::string stored_key;
    std::string server_key;
};

// PBKDF2-HMAC-SHA256 of the password (32 bytes). False for an empty password or
// salt, or iterations outside [min_iterations, max_iterations].
bool salted_password(const std::string& password, const std::string& salt, std::uint32_t iterations, std::string& out);
// StoredKey and ServerKey from a SaltedPassword.
bool credential_from_salted(const std::string& salted, const std::string& salt, std::uint32_t iterations,
                            credential_t& out);
// A fresh random salt and `iterations` rounds. False for an empty password.
bool make_credential(const std::string& password, credential_t& out, std::uint32_t iterations = default_iterations);
// A stored credential the service accepts: salt, rounds and key sizes in range.
bool is_valid(const credential_t& c);

// The channel binding of a certificate given as hex of its SHA-256 (any case,
// ':' allowed): the 32 raw bytes, empty when the text is not such a digest.
std::string cert_binding(const std::string& cert_sha256_hex);

// The exchange fits the protocol's invite, reply and completion: the service's
// invite carries its half of the nonce with the salt and rounds as a challenge
// "r=<server nonce>,s=<salt>,i=<rounds>"; the client's reply carries its
// client-first-message and its client-final-message, the latter made for the
// server-first-message "r=<client nonce><server nonce>,s=<salt>,i=<rounds>" that
// both sides compose; the completion carries the server-final-message. AuthMessage,
// proofs and signatures are the RFC's.

// The client's side of one exchange.
class client_t {
public:
    // `binding`: cert_binding of the certificate the client verified.
    explicit client_t(std::string binding);

    // From the service's challenge, the two messages of the reply. Derives the key
    // from `password`; without one, uses `known_salted` when the challenge's salt
    // and rounds are `known_salt` and `known_iterations`. False when the challenge is
    // malformed, its rounds are out of range, or no secret fits.
    bool answer(const std::string& challenge, const std::string& password, const std::string& known_salt,
                std::uint32_t known_iterations, const std::string& known_salted, std::string& client_first,
                std::string& client_final);
    // True when the server-final-message proves the server holds ServerKey.
    bool verify(const std::string& server_final) const;

    // After a successful answer: the service's salt and rounds and the SaltedPassword.
    const std::string& salt() const { return salt_; }
    std::uint32_t iterations() const { return iterations_; }
    const std::string& salted() const { return salted_; }

private:
    std::string binding_;
    std::string salt_;
    std::uint32_t iterations_ = 0;
    std::string salted_;
    std::string server_signature_;
};

// The service's side of one exchange.
class server_t {
public:
    // `server_nonce`: printable, no ',' (make_nonce).
    server_t(credential_t credential, std::string binding, std::string server_nonce);

    // The invite's challenge.
    std::string challenge() const;
    // From the reply's two messages, the server-final-message. False unless the first
    // is well formed and bound to the certificate, the final repeats the binding and
    // this exchange's nonce, and its proof is right. One reply per exchange.
    bool verify(const std::string& client_first, const std::string& client_final, std::string& server_final);

private:
    credential_t credential_;
    std::string binding_;
    std::string server_nonce_;
    bool done_ = false;
};

// A printable random nonce (base64 of nonce_size random bytes).
bool make_nonce(std::string& out);

}  // namespace zorvane::libtools::ssl::scram
