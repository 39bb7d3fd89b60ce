#pragma once
// Parsing of bytes that come from a peer or from storage.

#include <google/protobuf/message_lite.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zorvane::libpkt {

constexpr std::size_t max_parse_size_k = std::size_t{64} * 1024 * 1024;
constexpr int max_parse_depth_k = 64;

// Parses exactly `size` bytes into `msg` within the size and nesting limits,
// requires its required fields, and drops every unknown field and undeclared
// enum value. On failure `msg` is left cleared and false is returned.
bool parse_peer(google::protobuf::MessageLite& msg, const void* data, std::size_t size);
bool parse_peer(google::protobuf::MessageLite& msg, const std::string& bytes);

// Parses into a fresh object and swaps it in only on success, so that a
// failed parse leaves `msg` exactly as it was.
template <typename M>
bool parse_peer_into(M& msg, const void* data, std::size_t size)
{
    M fresh;
    if (!parse_peer(fresh, data, size))
        return false;
    msg.Swap(&fresh);
    return true;
}

template <typename M>
bool parse_peer_into(M& msg, const std::string& bytes)
{
    return parse_peer_into(msg, bytes.data(), bytes.size());
}

// A peer's number as an enum value, only when the enum declares it; the
// generated setters stop the program on an undeclared value.
//   if (auto v = enum_from_number<data::alert_handler_t_handlers_e>(n, data::alert_handler_t_handlers_e_IsValid))
//       rec.set_id(*v);
template <typename E>
std::optional<E> enum_from_number(std::uint64_t number, bool (*is_valid)(int))
{
    if (number > static_cast<std::uint64_t>(INT_MAX) || !is_valid(static_cast<int>(number)))
        return std::nullopt;
    return static_cast<E>(number);
}

}  // namespace zorvane::libpkt
