/*
 * Turns plain Node values into the service's messages and feeds them to a signed-in proxy, each
 * feed function returning whether the message was taken. Full replies and single updates share
 * fill(), so a node looks the same whichever way it arrives.
 */
#include "network_fixture.h"

#include <libpkt/proto/network/network.pb.h>

#include <cstring>

namespace pd = zorvane::libpkt::data;
namespace pp = zorvane::libpkt::proto;

namespace network_test {

std::string mac(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint8_t e, std::uint8_t f)
{
    const char bytes[] = {char(a), char(b), char(c), char(d), char(e), char(f)};
    // The explicit length keeps zero bytes: 00:1b:44 would otherwise end the string at its first
    // byte.
    return std::string(bytes, 6);
}

namespace {
pd::ip_addr_t address(const char* text)
{
    if (!*text)
        return {};
    return std::strchr(text, ':') ? wire::v6(text) : wire::v4(text);
}
void fill(pd::network_node_info_t& m, const Node& n)
{
    m.set_interface_id(n.iface);
    // A node without an address leaves the field unset instead of sending an empty one; vendor and
    // label below do the same.
    if (*n.addr)
        *m.mutable_addr() = address(n.addr);
    m.set_mac(n.mac);
    if (!n.vendor.empty())
        m.set_vendor(wire::utf16(n.vendor));
    // The label travels in the reserved_bytes field, as UTF-16 like the vendor.
    if (!n.label.empty())
        m.set_reserved_bytes(wire::utf16(n.label));
    m.set_first_seen(n.firstSeen);
}
}  // namespace

bool feedDevices(wire::Signed& s, const std::vector<Node>& nodes)
{
    pp::network_info_reply_t r;
    auto* i = r.add_interfaces();
    i->set_interface_id(1);
    i->set_name(wire::utf16(u"eth0"));
    i->set_prefix_length(24);
    i = r.add_interfaces();
    i->set_interface_id(2);
    i->set_name(wire::utf16(u"wlan0"));
    i->set_prefix_length(64);
    // Interface ids are not checked against the two adapters, so a test can send a node of an
    // adapter that was never announced.
    for (const Node& n : nodes)
        fill(*r.add_nodes(), n);
    return s.feed(231, r);
}

bool feedNodeUpdate(wire::Signed& s, const Node& node, int action)
{
    pp::network_info_update_t u;
    auto* a = u.add_node_actions();
    a->set_action(static_cast<pd::network_node_action_t::action_e>(action));
    fill(*a->mutable_node(), node);
    return s.feed(232, u);
}

bool feedHostName(wire::Signed& s, const char* addr, const char* name)
{
    pp::hostname_data_reply_t r;
    auto* n = r.add_data()->add_names();
    n->mutable_hostname()->set_name(name);
    *n->add_hosts()->mutable_host()->mutable_addr() = address(addr);
    return s.feed(121, r);
}

}  // namespace network_test
