#pragma once
// SHA-256 fingerprints of certificates, as lower-case hex of the DER form.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

namespace zorvane::libinet::server::ssl::fingerprint {

std::string of_cert(X509* cert);
// The certificate the peer of a TLS connection showed; empty when none.
std::string of_peer(SSL* ssl);
// The first certificate of a PEM file; empty when it cannot be read.
std::string of_file(const std::string& pem_path);
// Lower case, without ':' separators or blanks, so written forms compare equal.
std::string normalize(const std::string& text);

}  // namespace zorvane::libinet::server::ssl::fingerprint
