// Which A records of a reply belong to its question: the question's name and the
// CNAME chain from it, nothing else the answer section holds.
#include <libproto/dns/chain.h>
#include <libproto/dns/parser.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dns = zorvane::libproto::dns;

namespace {

using bytes_t = std::vector<std::uint8_t>;

// Joins the parts in list order with nothing between or around them, so an offset used in a
// pointer is the sum of the sizes of the parts before it.
bytes_t cat(std::initializer_list<bytes_t> parts)
{
    bytes_t out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// High byte first, as DNS sends it: 300 becomes 1, 44. Bits above the low 16 are dropped without
// notice.
bytes_t u16(unsigned v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }

// Splits at each dot and puts the label's length before it: "a.test" becomes 1 'a' 4 't' 'e' 's'
// 't' 0, and "" is the closing zero alone. A label that holds a dot itself can't be made this way,
// so the cases that need one spell out their bytes. Lengths are not checked.
bytes_t name(const std::string& dotted)
{
    bytes_t out;
    std::size_t start = 0;
    while (start < dotted.size()) {
        auto dot = dotted.find('.', start);
        if (dot == std::string::npos)
            dot = dotted.size();
        out.push_back(std::uint8_t(dot - start));
        out.insert(out.end(), dotted.begin() + long(start), dotted.begin() + long(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

// The two top bits mark a pointer, which leaves 14 bits for the offset from the start of the
// message. The header takes 12 bytes, so ptr(12), the bytes C0 0C, is the first question's name.
bytes_t ptr(unsigned offset) { return {std::uint8_t(0xC0 | (offset >> 8)), std::uint8_t(offset)}; }

// The owner comes as ready bytes, so it can be a full name, a pointer or labels followed by a
// pointer. The four bytes 0, 0, 1, 44 are a TTL of 300, and RDLENGTH is taken from the data, so
// the two agree.
bytes_t rr(const bytes_t& owner, unsigned type, const bytes_t& rdata, unsigned cls = 1)
{
    return cat({owner, u16(type), u16(cls), {0, 0, 1, 44}, u16(unsigned(rdata.size())), rdata});
}

// The address is 10.0.0.`last`, which lets a case tell its records apart by one number. A class
// other than 1 makes a record that is not IN.
bytes_t a(const std::string& owner, std::uint8_t last, unsigned cls = 1)
{
    return rr(name(owner), 1, {10, 0, 0, last}, cls);
}
bytes_t cname(const std::string& owner, const std::string& target) { return rr(name(owner), 5, name(target)); }

// A reply to one question (or `questions` copies of it) with these answers.
bytes_t reply(const std::string& q, std::initializer_list<bytes_t> answers, unsigned qtype = 1, unsigned questions = 1)
{
    // Flags 0x8180 have the response bit set. QDCOUNT is the number of copies the loop writes, so
    // with `questions` 0 or 2 the message is still well formed, and what is tested is the chain,
    // not the parser.
    bytes_t m = cat({{0x12, 0x34, 0x81, 0x80}, u16(questions), u16(unsigned(answers.size())), u16(0), u16(0)});
    for (unsigned i = 0; i < questions; ++i)
        m = cat({m, name(q), u16(qtype), u16(1)});
    for (const auto& r : answers)
        m = cat({m, r});
    return m;
}

// Gives each address found as "name=dotted address". The parse is expected to succeed even where
// the case wants no names; otherwise a refused message would pass as an empty result.
std::vector<std::string> chain_of(const bytes_t& message)
{
    dns::message_view_t view;
    EXPECT_TRUE(dns::parser_t().parse(message.data(), std::uint32_t(message.size()), view));
    std::vector<std::string> out;
    if (!view.is_response())
        return out;
    for (const auto& c : dns::chain_addresses(view)) {
        // The view holds the address in host order and inet_ntoa wants network order. Its static
        // buffer is copied into the string before the next call overwrites it.
        in_addr ia{htonl(c.address)};
        out.push_back(c.name + "=" + inet_ntoa(ia));
    }
    return out;
}

// The expected list is compared whole and in order, so an extra address fails a case just as a
// missing one does.
struct chain_case_t {
    const char* what;
    bytes_t message;
    std::vector<std::string> names;
};

// In `compressed`, "www" with its length byte fills 12 to 15, so offset 16 is "example.test" and
// the target reads "edge.example.test". Its A record writes that name in full, so the two match
// only once the pointer is decoded.
TEST(dns_chain, only_the_questions_chain_names_addresses)
{
    // A CNAME whose target is compressed: a pointer to the question's "example.test".
    const bytes_t compressed =
        reply("www.example.test",
              {rr(ptr(12), 5, cat({bytes_t{4, 'e', 'd', 'g', 'e'}, ptr(16)})), a("edge.example.test", 7)});
    // A CNAME whose target is the owner of an A record read before it: "edge" and a
    // pointer. At 12 the question "www.example" (17 bytes with type and class), at 29 the
    // A record, at 50 the CNAME, after it at 64 "net".
    auto to_owner = [](unsigned suffix) {
        // Offset 16 lies after "www" in the question, so the owner reads "edge.example"; 64 is the
        // "net" behind the last counted record. The CNAME is the same in both: its data points at
        // the owner at 29.
        return cat({reply("www.example", {rr(cat({bytes_t{4, 'e', 'd', 'g', 'e'}, ptr(suffix)}), 1, {10, 0, 0, 7}),
                                          rr(ptr(12), 5, ptr(29))}),
                    name("net")});
    };
    // The question "www.example" as one label, then "test"; its A record points to it.
    const bytes_t dotted_label =
        cat({{0x12, 0x34, 0x81, 0x80},
             u16(1),
             u16(1),
             u16(0),
             u16(0),
             bytes_t{11, 'w', 'w', 'w', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e', 4, 't', 'e', 's', 't', 0},
             u16(1),
             u16(1),
             rr(ptr(12), 1, {10, 0, 0, 9})});
    // Cases with an empty list must parse and still name nothing. In the loop case a.test leads to
    // b.test and back, and b.test's address is still listed, once.
    const chain_case_t cases[] = {
        {"a target that is an owner read before", to_owner(16), {"edge.example=10.0.0.7"}},
        // The owner ends outside the CNAME's data ("edge.net"): as a target it is no name.
        {"a target that reads past its record names nothing", to_owner(64), {}},
        {"the question's own A record", reply("example.test", {a("example.test", 1)}), {"example.test=10.0.0.1"}},
        {"case does not matter", reply("Example.TEST", {a("example.test", 1)}), {"example.test=10.0.0.1"}},
        {"a chain of two",
         reply("www.example.test", {cname("www.example.test", "cdn.example.net"),
                                    cname("cdn.example.net", "edge.example.org"), a("edge.example.org", 2)}),
         {"edge.example.org=10.0.0.2"}},
        {"a chain listed out of order",
         reply("www.example.test", {a("edge.example.org", 2), cname("cdn.example.net", "edge.example.org"),
                                    cname("www.example.test", "cdn.example.net")}),
         {"edge.example.org=10.0.0.2"}},
        {"a compressed target", compressed, {"edge.example.test=10.0.0.7"}},
        {"an A record outside the chain",
         reply("example.test", {a("example.test", 1), a("bank.test", 66)}),
         {"example.test=10.0.0.1"}},
        {"a CNAME that starts nowhere in the chain",
         reply("example.test", {cname("bank.test", "evil.test"), a("evil.test", 66), a("example.test", 1)}),
         {"example.test=10.0.0.1"}},
        {"a label with a dot is no two labels",
         reply("www.example.test",
               {rr(bytes_t{11, 'w', 'w', 'w', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e', 4, 't', 'e', 's', 't', 0}, 1,
                   {10, 0, 0, 66})}),
         {}},
        {"a question's own label with a dot names nothing", dotted_label, {}},
        {"an owner with markup names nothing", reply("<b>x</b>.test", {a("<b>x</b>.test", 5)}), {}},
        {"a CNAME target with a line break and an escape names nothing",
         reply("www.example.test", {cname("www.example.test", "a\n\x1b[2Jb.test"), a("a\n\x1b[2Jb.test", 6)}),
         {}},
        {"underscores and hyphens are host-name bytes",
         reply("_svc.my-host.test", {a("_svc.my-host.test", 8)}),
         {"_svc.my-host.test=10.0.0.8"}},
        {"a CNAME loop ends",
         reply("a.test", {cname("a.test", "b.test"), cname("b.test", "a.test"), a("b.test", 3)}),
         {"b.test=10.0.0.3"}},
        {"class other than IN", reply("example.test", {a("example.test", 1, 3)}), {}},
        {"an AAAA question", reply("example.test", {a("example.test", 1)}, 28), {}},
        {"two questions", reply("example.test", {a("example.test", 1)}, 1, 2), {}},
        {"no question", reply("example.test", {a("example.test", 1)}, 1, 0), {}},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and `what` tells
    // which one failed.
    for (const auto& c : cases)
        EXPECT_EQ(chain_of(c.message), c.names) << c.what;
}

}  // namespace
