#pragma once
// One RSA key and block-wise PKCS#1 v1.5 encryption into sized buffers.
#include <libtools/ssl/sized_buffer.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct evp_pkey_st;

namespace zorvane::libtools::ssl {

// A key is set at most once: generating or loading into an object that holds a
// key does nothing and returns false. Operations that need a key fail (false or
// an empty result) on an object without one.
class rsa_t {
public:
    rsa_t() = default;
    virtual ~rsa_t();
    rsa_t(const rsa_t&) = delete;
    rsa_t& operator=(const rsa_t&) = delete;

    // New key of `bits` modulus bits, public exponent 65537.
    bool generate(int bits);

    // PKCS#1 RSAPrivateKey as DER bytes, or PEM text.
    bool load_private_key(const std::vector<std::uint8_t>& der);
    bool load_private_key(const std::string& pem);
    // PKCS#1 RSAPublicKey as DER bytes, or PEM text (PKCS#1 or SubjectPublicKeyInfo).
    bool load_public_key(const std::vector<std::uint8_t>& der);
    bool load_public_key(const std::string& pem);

    bool private_key_der(std::vector<std::uint8_t>& der) const;
    bool public_key_der(std::vector<std::uint8_t>& der) const;

    // k, the modulus length in bytes (0 without a key). One block carries k - 11 bytes.
    std::size_t key_size() const;

    // The plaintext cut into chunks of k - 11 bytes (the last one zero-filled), each
    // encrypted into a block of k bytes; size = plaintext length. Empty on failure.
    sized_buffer_t public_encrypt(const std::string& plain) const;
    sized_buffer_t public_encrypt(const std::vector<std::uint8_t>& plain) const;
    sized_buffer_t private_encrypt(const std::string& plain) const;
    sized_buffer_t private_encrypt(const std::vector<std::uint8_t>& plain) const;

    // Every k-byte block must open to exactly k - 11 bytes and size must not exceed
    // their total; the result is the first size bytes. Empty on any failure.
    std::vector<std::uint8_t> public_decrypt(const sized_buffer_t& cipher) const;
    std::vector<std::uint8_t> private_decrypt(const sized_buffer_t& cipher) const;

private:
    enum class op_t { public_encrypt_k, private_encrypt_k, public_decrypt_k, private_decrypt_k };
    sized_buffer_t encrypt(op_t op, const std::uint8_t* plain, std::size_t length) const;
    std::vector<std::uint8_t> decrypt(op_t op, const sized_buffer_t& cipher) const;
    bool set_key(evp_pkey_st* key);

    evp_pkey_st* key_ = nullptr;
};

}  // namespace zorvane::libtools::ssl
