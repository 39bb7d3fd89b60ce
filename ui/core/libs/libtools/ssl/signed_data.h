#pragma once
// The signed data container: one line of base64 text around a record that only the
// holder of a private RSA key can make and the matching public key opens. Inside,
// the payload travels as one LZ4 block.
#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::libtools::ssl {

// Opens a container with the built-in public key. Returns the payload, or an
// empty string when the container does not open.
std::string decode_signed_data(const std::string& text);

// Opens a container with the public key in the file at public_key_path (PEM text,
// PKCS#1 or SubjectPublicKeyInfo, or PKCS#1 DER bytes); an empty path means the
// built-in key. A key file that cannot be read or loaded opens nothing.
std::string decode_signed_data(const std::string& text, const std::string& public_key_path);

// Makes a container of payload, signed with private_key_der (PKCS#1 RSAPrivateKey).
// Empty for an empty payload, an unusable key or a failure on the way.
std::string encode_signed_data(const std::string& payload, const std::vector<std::uint8_t>& private_key_der);

// The built-in public key, PKCS#1 RSAPublicKey DER (2048 bits).
const std::vector<std::uint8_t>& builtin_signed_data_key();

}  // namespace zorvane::libtools::ssl
