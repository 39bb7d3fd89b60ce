#pragma once
// Conntrack's netlink messages read in place: the attributes of an entry (a dump's,
// an answer's or an event's) and the addresses, ports and protocol of a tuple, with
// no allocation and no copy of the message.
#include <libplatform/error.h>
#include <libplatform/os/fd.h>

#include <linux/netlink.h>

#include <array>
#include <cstdint>

namespace zorvane::libplatform::os {

// Attributes are walked only while each lies whole within what is left.
inline const nlattr* attr_next(const nlattr* a, int& left)
{
    const int len = NLA_ALIGN(a->nla_len);
    left -= len;
    return reinterpret_cast<const nlattr*>(reinterpret_cast<const char*>(a) + len);
}

inline bool attr_ok(const nlattr* a, int left)
{
    return left >= static_cast<int>(sizeof(nlattr)) && a->nla_len >= sizeof(nlattr) && a->nla_len <= left;
}

// f(type, payload, payload length) for each attribute from `start`.
template <typename F>
void for_attrs(const void* start, int left, F&& f)
{
    for (auto* a = static_cast<const nlattr*>(start); attr_ok(a, left); a = attr_next(a, left))
        f(a->nla_type & NLA_TYPE_MASK, static_cast<const void*>(a + 1), static_cast<int>(a->nla_len - sizeof(nlattr)));
}

// A socket of the calling thread's namespace subscribed to conntrack's event `groups`
// (NFNLGRP_* bits), non-blocking, with room for a burst; invalid with `error` set when
// it cannot be had.
fd_t open_ct_events(std::uint32_t groups, error_t& error);

// A conntrack entry message (new or delete) and where its attributes start; false for
// any other message. `family` is the entry's layer 3 protocol.
bool ct_entry_attrs(const nlmsghdr* h, bool& destroy, int& family, const void*& first, int& left);

// The ends and the layer 4 protocol of a tuple attribute's payload (network order
// addresses, IPv4 in the first four bytes; host order ports); what it lacks is left
// as it was.
void parse_tuple(const void* p, int len, std::array<std::uint8_t, 16>& src, std::array<std::uint8_t, 16>& dst,
                 std::uint16_t& sport, std::uint16_t& dport, std::uint8_t& l4);

}  // namespace zorvane::libplatform::os
