#pragma once
// HMAC-SHA1: keyed digests of 20 bytes, used for the stored check value of a password.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct evp_mac_ctx_st;

namespace zorvane::libtools::ssl {

inline constexpr std::size_t hmac_digest_size = 20;
inline constexpr std::size_t hmac_key_size = 128;

class hmac_t {
public:
    hmac_t() = default;
    virtual ~hmac_t();
    hmac_t(const hmac_t&) = delete;
    hmac_t& operator=(const hmac_t&) = delete;

    // Keys (or re-keys) the computation. False for an empty key.
    bool init(const std::uint8_t* key, std::size_t length);
    bool init(const std::string& key);
    bool init(const std::vector<std::uint8_t>& key);

    // False before a successful init or for empty data.
    bool update(const std::uint8_t* data, std::size_t length);
    bool update(const std::string& data);
    bool update(const std::vector<std::uint8_t>& data);

    // Writes the digest. The buffer form needs room for 20 bytes (*length on
    // entry) and sets *length to 20. The string and vector forms make the output
    // exactly 20 zero bytes first. After a digest the same key starts a new message.
    bool final(std::uint8_t* digest, std::size_t* length);
    bool final(std::string& digest);
    bool final(std::vector<std::uint8_t>& digest);

private:
    evp_mac_ctx_st* ctx_ = nullptr;
};

// HMAC-SHA1 of data under key into digest (20 raw bytes). False for an empty key
// or empty data, or when the computation fails; digest is then untouched.
bool hmac_digest(const std::string& key, const std::string& data, std::string& digest);

// Draws a fresh random key of 128 bytes and computes the digest of data with it.
// False for empty data; both outputs are set only on success.
bool hmac_generate(const std::string& data, std::string& digest, std::string& key);

}  // namespace zorvane::libtools::ssl
