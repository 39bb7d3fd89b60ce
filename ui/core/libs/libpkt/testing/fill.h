#pragma once
// Test support: fills every field of a message with a recognisable value.

#include <google/protobuf/message_lite.h>

namespace zorvane::libpkt::testing {

// Sets every scalar, text and enum field (enums to their last declared value),
// adds two elements to every repeated field and fills embedded messages down
// to the given depth (below it they are present and empty). False for a class
// that is not one of ours.
bool fill_sample(google::protobuf::MessageLite& msg, int depth = 3);

}  // namespace zorvane::libpkt::testing
