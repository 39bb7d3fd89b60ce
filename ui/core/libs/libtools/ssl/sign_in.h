#pragma once
// Signing in with the remote-access password by challenge and response.
//
// The service keeps, for the password it was given, a random salt of its own and
// the verifier HMAC-SHA1(salt, secret); neither the secret nor anything that works
// on another service ever travels at sign-in. Per session it sends a fresh nonce and
// the salt, and the client answers with
//   proof = HMAC-SHA256(HMAC-SHA1(salt, secret), context | nonce | cert_sha256)
// where cert_sha256 is the lower-case hex SHA-256 of the service's certificate as
// the client verified it. A proof is good for one nonce on one service: a service
// that relays another's challenge shows another certificate.
#include <cstddef>
#include <string>

namespace zorvane::libtools::ssl {

inline constexpr std::size_t sign_in_nonce_size = 32;
inline constexpr std::size_t sign_in_proof_size = 32;

// The proof from the stored verifier (the service's side). False for an empty
// verifier or nonce; `proof` is then untouched.
bool sign_in_proof(const std::string& verifier, const std::string& nonce, const std::string& cert_sha256,
                   std::string& proof);
// The proof from the secret and the salt the service sent (the client's side).
// False for an empty secret, salt or nonce.
bool sign_in_answer(const std::string& secret, const std::string& salt, const std::string& nonce,
                    const std::string& cert_sha256, std::string& proof);
// Compares two byte strings in time that depends on their length alone.
bool same_bytes(const std::string& a, const std::string& b);

}  // namespace zorvane::libtools::ssl
