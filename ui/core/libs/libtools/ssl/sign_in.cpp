#include <libtools/ssl/sign_in.h>

#include <libtools/ssl/hmac.h>

#include <openssl/evp.h>

namespace zorvane::libtools::ssl {

namespace {
// Binds the proof to this use of the verifier alone.
constexpr char context[] = "zorvane sign-in 1";
}  // namespace

bool sign_in_proof(const std::string& verifier, const std::string& nonce, const std::string& cert_sha256,
                   std::string& proof)
{
    if (verifier.empty() || nonce.empty())
        return false;
    std::string message(context, sizeof context - 1);
    message += '\0';
    message += nonce;
    message += '\0';
    message += cert_sha256;
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, verifier.data(), verifier.size(),
                  reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, sizeof out,
                  &length) == nullptr ||
        length != sign_in_proof_size)
        return false;
    proof.assign(reinterpret_cast<const char*>(out), length);
    return true;
}

bool sign_in_answer(const std::string& secret, const std::string& salt, const std::string& nonce,
                    const std::string& cert_sha256, std::string& proof)
{
    std::string verifier;
    if (secret.empty() || salt.empty() || !hmac_digest(salt, secret, verifier))
        return false;
    return sign_in_proof(verifier, nonce, cert_sha256, proof);
}

bool same_bytes(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace zorvane::libtools::ssl
