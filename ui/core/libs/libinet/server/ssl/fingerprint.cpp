/*
 * Computes SHA-256 fingerprints of certificates taken from memory, a TLS session or a PEM file.
 * of_peer and of_file only fetch the certificate and leave the hashing to of_cert, which answers a
 * null certificate or a failed digest with an empty string.
 */
#include <libinet/server/ssl/fingerprint.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cctype>
#include <cstdio>
#include <memory>

namespace zorvane::libinet::server::ssl::fingerprint {

std::string of_cert(X509* cert)
{
    if (!cert)
        return {};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (X509_digest(cert, EVP_sha256(), md, &len) != 1)
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::size_t{len} * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // The high half comes first: the byte 0xa7 becomes "a7".
        out += hex[md[i] >> 4];
        out += hex[md[i] & 0xF];
    }
    return out;
}

std::string of_peer(SSL* ssl)
{
    if (!ssl)
        return {};
    // This call lends the certificate without adding a reference, so it must not be freed here.
    return of_cert(SSL_get0_peer_certificate(ssl));
}

std::string of_file(const std::string& pem_path)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(pem_path.c_str(), "r"), &BIO_free);
    if (!bio)
        return {};
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                     &X509_free);
    return of_cert(cert.get());
}

std::string normalize(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: isspace and tolower are undefined for negative values other than
    // EOF.
    for (unsigned char ch : text) {
        if (ch == ':' || std::isspace(ch))
            continue;
        out += static_cast<char>(std::tolower(ch));
    }
    return out;
}

}  // namespace zorvane::libinet::server::ssl::fingerprint
