#pragma once
// The fingerprint of the certificate a server shows, read by a TLS handshake
// that sends nothing else; for the first sign-in, before the user accepts it.
#include <cstdint>
#include <optional>
#include <string>

// Lower-case hex SHA-256 of the certificate's DER form; empty on any failure
// (no connection, no TLS, time-out).
std::string probeCertificateSha256(const std::string& host, std::uint16_t port, int timeoutMs = 5000);
// "ab:cd:…" in upper case, for showing.
std::string formatFingerprint(const std::string& sha256);
