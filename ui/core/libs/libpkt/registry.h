#pragma once
// Per-class services for every message of the five units, found by the
// message's full type name ("zorvane.libpkt.data.version_t").

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace zorvane::libpkt {

// A new, default-constructed message of the named class; null for a name
// that is not one of ours.
std::unique_ptr<google::protobuf::MessageLite> new_message_by_type_name(std::string_view type_name);

// Removes the unknown fields (and so the undeclared enum values, which the
// runtime keeps there) of the message and of every embedded message, so that
// re-serialising it carries nothing we do not know. A parsed message holds none
// already (the generated parsers drop them as they read); this is for a message
// filled some other way. False for a message class that is not one of ours.
bool discard_unknown_fields(google::protobuf::MessageLite& msg);

// What a parse allocates for in one class: a repeated field, or an embedded
// message. `message` is the embedded class's index in wire_shapes(), -1 for
// text or bytes, -2 for a scalar (whose repeated run may come packed).
struct wire_field_t {
    std::uint32_t number;
    bool repeated;
    std::int32_t message;
};

struct wire_shape_t {
    std::string_view type_name;
    const wire_field_t* fields;
    std::size_t count;
};

// One shape per message class, in the order of all_type_names().
std::span<const wire_shape_t> wire_shapes();

// Type names of every message class, in declaration order per unit.
const std::vector<std::string_view>& all_type_names();

}  // namespace zorvane::libpkt
