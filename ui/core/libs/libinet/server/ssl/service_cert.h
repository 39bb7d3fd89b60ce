#pragma once
// The service's own identity for TLS: a private key and a self-signed certificate.
#include <string>

namespace zorvane::libinet::server::ssl {

// Creates an EC P-256 key, written to `key_path` readable by its owner only
// (0600), and a self-signed certificate for it, valid ten years from now,
// written world-readable (0644) to `cert_path`. Both files are replaced
// atomically. False, with a log line, when anything fails.
bool create_service_cert(const std::string& key_path, const std::string& cert_path,
                         const std::string& common_name = "ZvWarden");

// Whether `key_path` and `cert_path` are regular files holding a private key and
// a certificate for that key; otherwise false with `reason` saying what is wrong.
bool check_service_cert(const std::string& key_path, const std::string& cert_path, std::string& reason);

}  // namespace zorvane::libinet::server::ssl
