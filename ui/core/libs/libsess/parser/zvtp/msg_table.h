#pragma once
// A peer's table from packet type to the message class its payload is read into.
#include <libpkt/parse_peer.h>

#include <google/protobuf/message_lite.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

namespace zorvane::libsess::parser::zvtp {

using msg_factory_t = bool (*)(const std::string& payload, std::shared_ptr<google::protobuf::MessageLite>& out);

struct msg_entry_t {
    int type;
    msg_factory_t factory;
};

// A new T read from the whole payload; `out` is untouched when the bytes are not a T.
template <class T>
bool make_msg(const std::string& payload, std::shared_ptr<google::protobuf::MessageLite>& out)
{
    auto msg = std::make_shared<T>();
    if (!libpkt::parse_peer(*msg, payload))
        return false;
    out = std::move(msg);
    return true;
}

// Tables are sorted by type.
template <std::size_t N>
const msg_entry_t* find_entry(const msg_entry_t (&table)[N], int type)
{
    auto it = std::lower_bound(std::begin(table), std::end(table), type,
                               [](const msg_entry_t& e, int t) { return e.type < t; });
    return it != std::end(table) && it->type == type ? it : nullptr;
}

// The table's reading of the payload, then the library's own types.
template <std::size_t N, class Base>
bool dispatch_with(const msg_entry_t (&table)[N], Base& base, const std::string& payload, int type,
                   std::shared_ptr<google::protobuf::MessageLite>& out)
{
    if (out)
        return true;
    if (const msg_entry_t* e = find_entry(table, type))
        e->factory(payload, out);
    base.Base::dispatch_pkt(payload, type, out);
    return static_cast<bool>(out);
}

}  // namespace zorvane::libsess::parser::zvtp
