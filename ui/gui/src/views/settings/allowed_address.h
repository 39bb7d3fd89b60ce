#pragma once
// The allowed-address list holds whole addresses: the service compares a peer's address
// with each entry, and the message has no room for a prefix.
#include <QString>

#include <optional>

// Callers that read the result include the message header.
namespace zorvane::libpkt::data {
class ip_addr_t;
}  // namespace zorvane::libpkt::data

// A dotted IPv4 address or an IPv6 address in full or compressed form; nothing else
// (no prefix, no zone, no host name, no surrounding text other than white space).
std::optional<zorvane::libpkt::data::ip_addr_t> parseAllowedAddress(const QString& text);
