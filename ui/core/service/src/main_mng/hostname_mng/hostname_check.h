#pragma once
// Whether text taken from the network can stand as a host name.
#include <cstddef>
#include <string_view>

namespace zorvane::service::manager {

inline constexpr std::size_t max_hostname_length = 253;
inline constexpr std::size_t max_label_length = 63;

// Not empty, at most 253 characters (one final dot not counted), every dot-separated
// label 1 to 63 characters long, and nothing but ASCII letters, digits, '-' and '_'
// in a label. DNS itself carries any byte in a name; a name with other bytes (markup,
// line breaks, terminal escapes) is no host name and is never kept or passed on.
bool is_valid_hostname(std::string_view name);

}  // namespace zorvane::service::manager
