#pragma once
// The addresses a reply gives for its own question: A records owned by the question's
// name or by a name that a CNAME chain from it leads to. Any other record in the answer
// section is what a spoofed or poisoned reply adds, and names nothing.
#include <libproto/dns/message_view.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zorvane::libproto::dns {

struct chain_address_t {
    std::string name;           // the A record's owner, as it stands in the message
    std::uint32_t address = 0;  // host order
};

// Nothing unless the reply holds exactly one question, of type A and class IN. Names
// compare without regard to ASCII case; a chain is at most as long as the answers. An
// owner with a byte no host name holds (a dot inside a label, markup, control bytes)
// names nothing.
// Appends to `out`; `chain` is scratch that a loop over many replies can reuse.
void chain_addresses(const message_view_t& reply, std::vector<chain_address_t>& out,
                     std::vector<std::string_view>& chain);
std::vector<chain_address_t> chain_addresses(const message_view_t& reply);

}  // namespace zorvane::libproto::dns
