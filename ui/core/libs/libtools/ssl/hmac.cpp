/*
 * Computes HMAC-SHA1 through OpenSSL's EVP_MAC interface. A message takes init, one or more update
 * calls, then final, which rearms the context so that the next message can start under the same
 * key without another init. A null ctx_ is the unkeyed state, in which update and final return
 * false. hmac_digest and hmac_generate run that sequence for a single message.
 */
#include <libtools/ssl/hmac.h>

#include <libtools/ssl/error_mark.h>
#include <libtools/ssl/rand.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace zorvane::libtools::ssl {

namespace {

const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

}  // namespace

hmac_t::~hmac_t() { EVP_MAC_CTX_free(ctx_); }

bool hmac_t::init(const std::uint8_t* key, std::size_t length)
{
    if (key == nullptr || length == 0)
        return false;
    const error_mark_t mark;
    // A context from an earlier init is reused and only keyed anew below.
    if (ctx_ == nullptr) {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (mac == nullptr)
            return false;
        ctx_ = EVP_MAC_CTX_new(mac);
        EVP_MAC_free(mac);  // the context keeps its own reference
        if (ctx_ == nullptr)
            return false;
    }
    char digest_name[] = "SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(ctx_, key, length, params) != 1) {
        // Dropping the context leaves the object unkeyed, so data cannot go on under an earlier
        // key.
        EVP_MAC_CTX_free(ctx_);
        ctx_ = nullptr;
        return false;
    }
    return true;
}

bool hmac_t::init(const std::string& key) { return init(bytes(key), key.size()); }

bool hmac_t::init(const std::vector<std::uint8_t>& key) { return init(key.data(), key.size()); }

bool hmac_t::update(const std::uint8_t* data, std::size_t length)
{
    // Empty data counts as a failure, so hmac_digest gives no digest for an empty message.
    if (ctx_ == nullptr || data == nullptr || length == 0)
        return false;
    const error_mark_t mark;
    return EVP_MAC_update(ctx_, data, length) == 1;
}

bool hmac_t::update(const std::string& data) { return update(bytes(data), data.size()); }

bool hmac_t::update(const std::vector<std::uint8_t>& data) { return update(data.data(), data.size()); }

bool hmac_t::final(std::uint8_t* digest, std::size_t* length)
{
    // On entry *length is the room in digest, on success the bytes written; room for less than a
    // whole digest is refused.
    if (ctx_ == nullptr || digest == nullptr || length == nullptr || *length < hmac_digest_size)
        return false;
    const error_mark_t mark;
    std::size_t written = 0;
    if (EVP_MAC_final(ctx_, digest, &written, *length) != 1 || written != hmac_digest_size)
        return false;
    *length = written;
    // A null key keeps the current one and starts a new message; should that fail,
    // the object takes no more data until it is keyed again.
    if (EVP_MAC_init(ctx_, nullptr, 0, nullptr) != 1) {
        EVP_MAC_CTX_free(ctx_);
        ctx_ = nullptr;
    }
    return true;
}

bool hmac_t::final(std::string& digest)
{
    // Sized first because the pointer overload needs the room, so the old content is gone even
    // when the call fails.
    digest.assign(hmac_digest_size, '\0');
    std::size_t length = digest.size();
    return final(reinterpret_cast<std::uint8_t*>(digest.data()), &length);
}

bool hmac_t::final(std::vector<std::uint8_t>& digest)
{
    digest.assign(hmac_digest_size, 0);
    std::size_t length = digest.size();
    return final(digest.data(), &length);
}

bool hmac_digest(const std::string& key, const std::string& data, std::string& digest)
{
    hmac_t hmac;
    // The result goes to tmp first, so a failure leaves the caller's digest as it was.
    std::string tmp;
    if (!hmac.init(key) || !hmac.update(data) || !hmac.final(tmp))
        return false;
    digest = std::move(tmp);
    return true;
}

bool hmac_generate(const std::string& data, std::string& digest, std::string& key)
{
    if (data.empty())
        return false;
    // The new key is handed over only once the digest has been made, so a failure changes neither
    // output.
    std::string fresh_key;
    if (!rand_bytes(fresh_key, hmac_key_size))
        return false;
    if (!hmac_digest(fresh_key, data, digest))
        return false;
    key = std::move(fresh_key);
    return true;
}

}  // namespace zorvane::libtools::ssl
