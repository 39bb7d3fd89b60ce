#pragma once
// What the service takes of one packet type from a signed-in client: the same
// bounds the graphical program keeps on the service's replies. A signed-in peer
// may still be hostile, and a 64 MiB frame of empty records is tens of millions
// of objects once read.
#include <cstdint>

namespace zorvane::libsess::parser::zvtp::ctrlsvc {

struct ctrlsvc_cap_t {
    std::uint32_t type;
    std::uint32_t max_bytes;    // the payload once restored
    std::uint32_t max_entries;  // entries of repeated fields, at every depth
};

// The cap of a type; a type without a row of its own gets the default one.
const ctrlsvc_cap_t& ctrlsvc_cap(std::uint32_t type);

// The largest frame a signed-in client may send: the largest payload of any
// type, as an LZ4 block at its worst, in its envelope.
std::uint32_t ctrlsvc_frame_cap();

}  // namespace zorvane::libsess::parser::zvtp::ctrlsvc
