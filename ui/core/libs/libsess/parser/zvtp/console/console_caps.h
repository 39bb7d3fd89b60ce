#pragma once
// What the graphical program takes of one packet type from a service. A
// service that holds the pinned key is still only a peer: a few hundred
// kilobytes of LZ4 can unpack into tens of millions of empty records, each an
// object of its own once read.
#include <cstdint>

namespace zorvane::libsess::parser::zvtp::console {

struct console_cap_t {
    std::uint32_t type;
    std::uint32_t max_bytes;    // the payload once restored
    std::uint32_t max_entries;  // entries of repeated fields, at every depth
};

// The cap of a type; a type without a row of its own gets the default one.
const console_cap_t& console_cap(std::uint32_t type);

// The largest frame a signed-in service may send: the largest payload of any
// type, as an LZ4 block at its worst, in its envelope.
std::uint32_t console_frame_cap();

}  // namespace zorvane::libsess::parser::zvtp::console
