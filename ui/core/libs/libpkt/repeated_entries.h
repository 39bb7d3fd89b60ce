#pragma once
// What a parse of a peer's bytes would allocate, counted on the wire form
// before anything is parsed: a few bytes of empty entries can otherwise ask
// for gigabytes of objects.

#include <cstddef>
#include <optional>
#include <string_view>

namespace zorvane::libpkt {

// The entries a parse of `bytes` as the named class would add to repeated
// fields, at every depth (an entry of a packed run counts once per element;
// inside the bytes that carry an alert's payload or a handler's settings and
// state, whose class is known only once read, every length-delimited field).
// Counting stops once it passes `limit`, and then answers limit + 1. Empty for
// a class that is not one of ours, or bytes that are not well-formed wire data
// of it (a parse would refuse those as well).
std::optional<std::size_t> count_repeated_entries(std::string_view type_name, std::string_view bytes,
                                                  std::size_t limit);

}  // namespace zorvane::libpkt
