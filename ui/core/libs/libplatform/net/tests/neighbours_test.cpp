// The neighbour table read inside a namespace the test makes, against what
// `ip neigh` shows there; and the fake.
#include <libplatform/net/fake/fake_net.h>
#include <libplatform/net/net.h>
#include <libplatform/testing/netns.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <cstdio>
#include <set>
#include <sstream>

namespace nb = zorvane::libplatform::net;
namespace zt = zorvane::libplatform::testing;

namespace {

// Spells the states as ip prints them, so that lines built from our read can be compared with its
// output as text.
const char* state_name(nb::nud_e s)
{
    switch (s) {
    case nb::nud_e::reachable:
        return "REACHABLE";
    case nb::nud_e::permanent:
        return "PERMANENT";
    case nb::nud_e::stale:
        return "STALE";
    case nb::nud_e::delay:
        return "DELAY";
    case nb::nud_e::probe:
        return "PROBE";
    case nb::nud_e::incomplete:
        return "INCOMPLETE";
    case nb::nud_e::failed:
        return "FAILED";
    default:
        return "OTHER";
    }
}

std::string mac_text(const std::vector<std::uint8_t>& mac)
{
    std::string out;
    // Room for a colon, two hex digits and the ending NUL. The first byte goes without the colon,
    // so {2, 0, 0, 0, 0, 7} gives 02:00:00:00:00:07.
    char part[4];
    for (std::size_t i = 0; i < mac.size(); ++i) {
        std::snprintf(part, sizeof part, i ? ":%02x" : "%02x", mac[i]);
        out += part;
    }
    return out;
}

// "address dev lladdr STATE" of each line of `ip -o neigh show`.
std::set<std::string> ip_neigh_lines(const std::string& output)
{
    std::set<std::string> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;)
            w.push_back(s);
        if (w.size() < 4)
            continue;
        std::string dev, mac;
        // Starts after the address and stops one short of the end, so w[i + 1] is always there.
        // Looking for the keywords rather than fixed places lets extra words such as router pass.
        for (std::size_t i = 1; i + 1 < w.size(); ++i) {
            if (w[i] == "dev")
                dev = w[i + 1];
            else if (w[i] == "lladdr")
                mac = w[i + 1];
        }
        // The state is the last word. Without an lladdr the mac is empty and two spaces meet, just
        // as in the lines the test builds from its own read.
        out.insert(w[0] + " " + dev + " " + mac + " " + w.back());
    }
    return out;
}

}  // namespace

// Adds four entries to a fresh namespace with ip, reads them back through the backend and through
// ip neigh, and compares the two as text. They cover both families and three states: permanent,
// stale and reachable.
TEST(neighbours, a_read_in_a_namespace_agrees_with_ip_neigh)
{
    if (::geteuid() != 0 || !zt::have_program("ip"))
        GTEST_SKIP() << "needs root and the ip program to make a network namespace";
    zt::netns_pair_t pair("zvnb", "zvnbv", 203);
    ASSERT_TRUE(pair.create()) << pair.error();
    const std::string ip = zt::ip_tool();
    const std::string dev = pair.veth_a();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"neigh", "replace", "10.203.0.7", "lladdr", "02:00:00:00:00:07", "dev", dev, "nud", "permanent"},
             {"neigh", "replace", "10.203.0.8", "lladdr", "02:00:00:00:00:08", "dev", dev, "nud", "stale"},
             {"neigh", "replace", "fe80::7", "lladdr", "02:00:00:00:00:17", "dev", dev, "nud", "permanent"},
             {"neigh", "replace", "10.203.0.9", "lladdr", "02:00:00:00:00:09", "dev", dev, "nud", "reachable"}}) {
        std::vector<std::string> argv{ip, "-n", pair.a};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(zt::run_program(argv), 0) << args[2];
    }

    std::vector<nb::neighbour_t> read;
    bool ok = false;
    std::set<std::string> ours;
    {
        // The reader uses the network namespace the thread is in, so the read has to happen inside
        // this scope. The name look-up belongs here too, since an interface index means something
        // only within its own namespace.
        zt::in_netns_t inside(pair.a);
        ASSERT_TRUE(inside.ok);
        ok = nb::make_net_reader()->read_neighbours(read);
        for (const auto& n : read) {
            char text[INET6_ADDRSTRLEN] = {};
            ::inet_ntop(n.family == 4 ? AF_INET : AF_INET6, n.addr.data(), text, sizeof text);
            char name[IF_NAMESIZE] = {};
            ::if_indextoname(n.interface_id, name);
            ours.insert(std::string(text) + " " + name + " " + mac_text(n.mac) + " " + state_name(n.state));
            if (std::string(text) == "10.203.0.7") {
                EXPECT_EQ(n.link, nb::link_kind_e::ethernet);  // a veth is an Ethernet link
            }
        }
    }
    // Checked outside the scope, once the entries have been turned into text.
    ASSERT_TRUE(ok);
    std::string shown;
    ASSERT_EQ(zt::run_program({ip, "-o", "-n", pair.a, "neigh", "show"}, &shown), 0);
    const auto theirs = ip_neigh_lines(shown);
    // Entries the kernel adds itself (multicast, router discovery) may come and go
    // between the two reads: compare what the test made.
    for (const char* made : {"10.203.0.7", "10.203.0.8", "fe80::7", "10.203.0.9"}) {
        SCOPED_TRACE(made);
        auto pick = [&](const std::set<std::string>& lines) {
            for (const auto& l : lines)
                if (l.rfind(std::string(made) + " ", 0) == 0)
                    return l;
            return std::string();
        };
        // Needed beside the comparison, because an entry absent from both sides would give two
        // equal empty strings.
        EXPECT_FALSE(pick(ours).empty());
        EXPECT_EQ(pick(ours), pick(theirs));
    }
}

TEST(neighbours, the_fake_returns_what_was_set_or_fails)
{
    nb::fake_net_t fake;
    nb::neighbour_t n;
    n.mac = {1, 2, 3, 4, 5, 6};
    fake.set_neighbours({n});
    // Starts with two entries, so a size of 1 after the read shows that old content is replaced
    // and not added to.
    std::vector<nb::neighbour_t> got{n, n};
    ASSERT_TRUE(fake.read_neighbours(got));
    EXPECT_EQ(got.size(), 1u);
    fake.fail_neighbours(true);
    EXPECT_FALSE(fake.read_neighbours(got));
    // The one entry from the read before must be gone, not left over as if it were a fresh answer.
    EXPECT_TRUE(got.empty());
    // The failed read counts as well.
    EXPECT_EQ(fake.reads(), 2);
}
