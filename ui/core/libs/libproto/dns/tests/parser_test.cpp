// Reply messages as they stand on the wire, each with the records it must yield
// or its rejection.
#include <libproto/dns/parser.h>

#include <libcore/log/log_mng.h>
#include <libcore/log/log_mng_cfg.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dns = zorvane::libproto::dns;

// How many times this test program called operator new (alloc_count.cpp).
std::size_t allocations_made();

namespace {

using bytes_t = std::vector<std::uint8_t>;

// Plain concatenation: no part is padded or counted. The counts given to header() are therefore
// free to disagree with the records that follow, which some rejections rely on.
bytes_t cat(std::initializer_list<bytes_t> parts)
{
    bytes_t out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes_t u16(unsigned v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
// Most significant byte first, the order TTL and the SOA numbers have on the wire.
bytes_t u32(std::uint32_t v)
{
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// Six 16-bit fields, 12 bytes in all, so whatever follows starts at offset 12. The counts are
// written as given and not checked against the sections.
bytes_t header(unsigned flags, unsigned qd, unsigned an, unsigned ns = 0, unsigned ar = 0, unsigned id = 0x1234)
{
    return cat({u16(id), u16(flags), u16(qd), u16(an), u16(ns), u16(ar)});
}

// Labels without compression, closing zero included; "" is the root name.
bytes_t name(const std::string& dotted)
{
    // Nothing here enforces the limits of DNS: a label of 64 letters gets the length byte 0x40,
    // which is what the rejection cases need. Two dots in a row would write a zero length and end
    // the name early.
    bytes_t out;
    std::size_t start = 0;
    while (start < dotted.size()) {
        auto dot = dotted.find('.', start);
        if (dot == std::string::npos)
            dot = dotted.size();
        out.push_back(std::uint8_t(dot - start));
        out.insert(out.end(), dotted.begin() + start, dotted.begin() + dot);
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

// Takes offsets up to 0x3FFF; a larger one would spill into the marker bits. The offset counts
// from the start of the message, or of the buffer when get_name is called directly.
bytes_t ptr(unsigned offset) { return {std::uint8_t(0xC0 | (offset >> 8)), std::uint8_t(offset)}; }

bytes_t question(const bytes_t& qname, unsigned qtype, unsigned qclass = 1)
{
    return cat({qname, u16(qtype), u16(qclass)});
}

// RDLENGTH is the true size of the data, so a record whose length lies has to be patched or cut
// after it is built. The ten fixed bytes between owner and data are type 2, class 2, TTL 4 and
// RDLENGTH 2.
bytes_t rr(const bytes_t& owner, unsigned type, const bytes_t& rdata, std::uint32_t ttl = 300, unsigned cls = 1)
{
    return cat({owner, u16(type), u16(cls), u32(ttl), u16(unsigned(rdata.size())), rdata});
}

bytes_t ipv4(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(d)};
}

// A dotted name whose labels have the given sizes, letters a, b, c ... per label.
std::string dotted_of(std::initializer_list<std::size_t> sizes)
{
    // The dots count towards the text: {63, 63, 63, 61, 1} gives 251 letters and 4 dots, 255
    // characters. The changing letter makes a swapped or lost label visible in a comparison.
    std::string dotted;
    std::size_t i = 0;
    for (auto size : sizes) {
        if (i)
            dotted += '.';
        dotted += std::string(size, char('a' + i++ % 26));
    }
    return dotted;
}

// Many equal labels, for the step limit. 99 labels of one letter make only 197 characters, so the
// length limit can't be what decides such a case.
std::string dotted_run(std::size_t count, std::size_t label_size)
{
    std::string dotted;
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            dotted += '.';
        dotted += std::string(label_size, char('a' + i % 26));
    }
    return dotted;
}

// Response bit, recursion desired and recursion available, with response code 0.
constexpr unsigned reply_ok = 0x8180;
constexpr unsigned qtype_a = 1, qtype_ns = 2, qtype_cname = 5, qtype_soa = 6, qtype_ptr = 12, qtype_mx = 15,
                   qtype_aaaa = 28, qtype_opt = 41, qtype_rrsig = 46, qtype_https = 65;

// `address` is in host order and stays 0 for records other than A, where the parser must leave it
// 0 as well. An empty owner skips the name comparison.
struct expected_answer_t {
    std::string owner;
    unsigned type;
    std::uint32_t address = 0;
};

// `what` becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores. With `ok` false the fields after it are not looked at. `reply` false means an
// accepted message without the response bit; `check` runs for replies only, after the answers have
// matched.
struct dns_case_t {
    const char* what;
    bytes_t message;
    bool ok;
    bool reply = true;
    std::size_t questions = 0;
    std::vector<expected_answer_t> answers;
    std::function<void(const dns::dns_reply_t&)> check = {};
};

// www.example.com A with the answer's owner compressed to the question name.
const bytes_t a_reply = cat(
    {header(reply_ok, 1, 1), question(name("www.example.com"), qtype_a), rr(ptr(12), qtype_a, ipv4(93, 184, 216, 34))});

// www.github.com -> CNAME github.com (compressed inside the record data) -> A.
// Question name at 12: "\3www" 12..15, "\6github" 16..22, "\3com" 23..26, zero 27.
const bytes_t cname_chain = cat({header(reply_ok, 1, 2), question(name("www.github.com"), qtype_a),
                                 rr(ptr(12), qtype_cname, ptr(16)), rr(ptr(16), qtype_a, ipv4(140, 82, 121, 4), 60)});

// The mail host follows the two preference bytes, once written in full and once as "mx2" with a
// pointer to the question's name.
const bytes_t mx_reply = cat({header(reply_ok, 1, 2), question(name("example.org"), qtype_mx),
                              rr(ptr(12), qtype_mx, cat({u16(10), name("mx1"), {}})),
                              rr(ptr(12), qtype_mx, cat({u16(20), bytes_t{3, 'm', 'x', '2'}, ptr(12)}))});

// The first server is 4 bytes of label and a 2-byte pointer, the second is written in full: 3 + 8
// + 4 + 1 = 16 bytes. The checks on the raw data and on rdlength depend on these sizes.
const bytes_t ns_reply = cat({header(reply_ok, 1, 2), question(name("debian.org"), qtype_ns),
                              rr(ptr(12), qtype_ns, cat({bytes_t{3, 's', 'e', 'c'}, ptr(12)}), 28800),
                              rr(ptr(12), qtype_ns, name("ns.example.net"), 28800)});

const bytes_t v6addr = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
const bytes_t aaaa_among_a =
    cat({header(reply_ok, 1, 3), question(name("dual.example"), qtype_a), rr(ptr(12), qtype_a, ipv4(192, 0, 2, 1)),
         rr(ptr(12), qtype_aaaa, v6addr), rr(ptr(12), qtype_a, ipv4(192, 0, 2, 2))});

// NXDOMAIN carries the zone's SOA in the authority section, which is not read.
const bytes_t nxdomain = cat({header(0x8183, 1, 0, 1), question(name("nope.example.com"), qtype_a),
                              rr(ptr(17), qtype_soa,
                                 cat({name("ns.icann.org"), name("noc.dns.icann.org"), u32(1), u32(7200), u32(3600),
                                      u32(1209600), u32(3600)}))});

// Takes bytes off the end. `drop` must not exceed the size, or the subtraction wraps to a huge
// length.
bytes_t cut(bytes_t b, std::size_t drop)
{
    b.resize(b.size() - drop);
    return b;
}

// Keeps the first bytes. `keep` must not exceed the size, because resize would then add zeros
// instead of cutting.
bytes_t head(bytes_t b, std::size_t keep)
{
    b.resize(keep);
    return b;
}

// With no answer the name is read once and directly, so its step count has no pointer in it.
bytes_t question_only(const bytes_t& qname) { return cat({header(reply_ok, 1, 0), question(qname, qtype_a)}); }

// A reply whose question name is `qname` and which answers with one A record.
bytes_t with_name(const bytes_t& qname)
{
    // The owner is a pointer to the question, so the name is read twice, the second time with one
    // step more. That is why 99 labels pass in question_only and fail here.
    return cat({header(reply_ok, 1, 1), question(qname, qtype_a), rr(ptr(12), qtype_a, ipv4(198, 51, 100, 7))});
}

// The values after `false` are fillers: the tests stop at the refusal and don't compare them.
dns_case_t reject(const char* what, bytes_t message) { return {what, std::move(message), false, true, 0, {}, {}}; }

// Shared by the parameterized suite, the mutation test and the view tests, and built anew on each
// call. The mutation test draws from one random sequence across the list, so a case inserted in
// the middle changes the mutations of those after it.
std::vector<dns_case_t> cases()
{
    std::vector<dns_case_t> c;
    // The address is expected in host order: 93, 184, 216, 34 are the bytes 5D, B8, D8, 22.
    c.push_back({"a_record", a_reply, true, true, 1, {{"www.example.com", qtype_a, 0x5DB8D822}}});
    // The A record's owner is the CNAME's target, not the question's name. Both point at offset
    // 16, just behind "www" and its length byte.
    c.push_back({"cname_chain_then_a_owner_is_target",
                 cname_chain,
                 true,
                 true,
                 1,
                 {{"www.github.com", qtype_cname}, {"github.com", qtype_a, 0x8C527904}},
                 [](const dns::dns_reply_t& r) {
                     // record data stays as it stands: a compressed pointer
                     EXPECT_EQ(r.answers[0].cname, std::string("\xC0\x10", 2));
                     // 60 differs from the 300 that rr() uses by default, so the value must come
                     // from this very record.
                     EXPECT_EQ(r.answers[1].ttl, 60u);
                 }});
    c.push_back({"mx_preference_in_host_order",
                 mx_reply,
                 true,
                 true,
                 1,
                 {{"example.org", qtype_mx}, {"example.org", qtype_mx}},
                 [](const dns::dns_reply_t& r) {
                     // The wire has 0, 10; read in the wrong byte order it would be 2560.
                     EXPECT_EQ(r.answers[0].mx_preference, 10);
                     EXPECT_EQ(r.answers[1].mx_preference, 20);
                     // An MX record must not leave its data in the address field.
                     EXPECT_EQ(r.answers[0].address, 0u);
                 }});
    c.push_back({"ns_data_kept_undecoded",
                 ns_reply,
                 true,
                 true,
                 1,
                 {{"debian.org", qtype_ns}, {"debian.org", qtype_ns}},
                 [](const dns::dns_reply_t& r) {
                     // The length 6 is given because the data is raw bytes, not text: a length
                     // byte, "sec" and the pointer C0 0C, which stays unresolved.
                     EXPECT_EQ(r.answers[0].ns, std::string("\x03sec\xC0\x0C", 6));
                     EXPECT_EQ(r.answers[1].rdlength, 16);
                 }});
    // The AAAA record stands between two A records, so the last one is found only if the parser
    // moves on by 16 bytes. The IPv6 bytes go to address6 and `address` stays 0.
    c.push_back(
        {"aaaa_among_a_read_as_ipv6",
         aaaa_among_a,
         true,
         true,
         1,
         {{"dual.example", qtype_a, 0xC0000201}, {"dual.example", qtype_aaaa}, {"dual.example", qtype_a, 0xC0000202}},
         [](const dns::dns_reply_t& r) {
             EXPECT_TRUE(std::equal(v6addr.begin(), v6addr.end(), r.answers[1].address6.begin()));
             EXPECT_EQ(r.answers[1].address, 0u);
         }});
    c.push_back({"nxdomain_with_authority_soa", nxdomain, true, true, 1, {}, [](const dns::dns_reply_t& r) {
                     // The code is the low four bits of the flags 0x8183. The SOA is counted in
                     // the authority section, so the answer list stays empty.
                     EXPECT_EQ(r.rcode(), 3u);
                     EXPECT_EQ(r.questions[0].name.name, "nope.example.com");
                 }});
    // Types the parser doesn't decode are still listed with their owner and type. Their data, 40
    // bytes of 0xEE for instance, is passed over by RDLENGTH; a wrong skip would lose the A record
    // at the end.
    c.push_back({"other_types_skipped_by_length",
                 cat({header(reply_ok, 1, 4), question(name("signed.example"), qtype_a),
                      rr(ptr(12), qtype_rrsig, bytes_t(40, 0xEE)), rr(ptr(12), qtype_https, {0, 1, 0}),
                      rr(ptr(12), qtype_ptr, name("host.example")), rr(ptr(12), qtype_a, ipv4(203, 0, 113, 9))}),
                 true,
                 true,
                 1,
                 {{"signed.example", qtype_rrsig},
                  {"signed.example", qtype_https},
                  {"signed.example", qtype_ptr},
                  {"signed.example", qtype_a, 0xCB007109}}});
    // The second record proves the skip: after four bytes instead of six, the next owner would
    // start with 0xAA, which is no valid length byte.
    c.push_back({"a_rdlength_6_uses_first_four_skips_six",
                 cat({header(reply_ok, 0, 2), rr(name("x"), qtype_a, {10, 0, 0, 1, 0xAA, 0xBB}),
                      rr(name("y"), qtype_a, ipv4(10, 0, 0, 2))}),
                 true,
                 true,
                 0,
                 {{"x", qtype_a, 0x0A000001}, {"y", qtype_a, 0x0A000002}}});
    // Zero questions and zero answers are valid; 12 bytes are the shortest message accepted.
    c.push_back({"empty_response_header_only", header(reply_ok, 0, 0), true, true, 0, {}});
    // 0x8380 is the usual reply with the truncation bit added. The flag alone is no reason to
    // refuse.
    c.push_back({"truncation_flag_with_no_answers",
                 cat({header(0x8380, 1, 0), question(name("big.example"), qtype_a)}),
                 true,
                 true,
                 1,
                 {}});
    // 0x0100 lacks the response bit, so the result is a plain dns_request_t and the cast to
    // dns_reply_t gives null.
    c.push_back({"query_has_no_answer_list",
                 cat({header(0x0100, 1, 0), question(name("www.example.com"), qtype_a)}),
                 true,
                 false,
                 1,
                 {}});
    // Reading ends with the last counted answer. Taken as a name, the three extra bytes would be a
    // pointer far past the end.
    c.push_back({"authority_additional_and_trailing_bytes_ignored",
                 cat({a_reply, bytes_t{0xFF, 0xFF, 0xC0}}),
                 true,
                 true,
                 1,
                 {{"www.example.com", qtype_a, 0x5DB8D822}}});
    {
        // OPT in the additional section and a broken authority record never matter.
        auto m = cat({header(reply_ok, 1, 1, 1, 1), question(name("www.example.com"), qtype_a),
                      rr(ptr(12), qtype_a, ipv4(93, 184, 216, 34)), bytes_t{0x3F, 0x01},
                      rr(name(""), qtype_opt, {}, 0, 1232)});
        // The authority record starts with 0x3F, a label of 63 bytes, while only 12 bytes follow.
        // Reading that section would fail the whole message.
        c.push_back({"broken_authority_and_opt_ignored", m, true, true, 1, {{"www.example.com", qtype_a, 0x5DB8D822}}});
    }
    // The root name is a lone zero byte: it yields no labels and an empty text, not a dot.
    c.push_back({"root_name_empty",
                 cat({header(reply_ok, 1, 0), question(name(""), qtype_ns)}),
                 true,
                 true,
                 1,
                 {},
                 [](const dns::dns_reply_t& r) {
                     EXPECT_TRUE(r.questions[0].name.name.empty());
                     EXPECT_TRUE(r.questions[0].name.labels.empty());
                 }});
    // 63 is the largest length a label byte can hold before its top two bits come into use.
    c.push_back({"label_of_63_bytes",
                 with_name(name(dotted_of({63}))),
                 true,
                 true,
                 1,
                 {{dotted_of({63}), qtype_a, 0xC6336407}}});
    // The limit of 255 counts the dotted text: 251 letters and 4 dots, without the closing zero.
    c.push_back({"name_of_255_characters",
                 with_name(name(dotted_of({63, 63, 63, 61, 1}))),
                 true,
                 true,
                 1,
                 {{dotted_of({63, 63, 63, 61, 1}), qtype_a, 0xC6336407}},
                 [](const dns::dns_reply_t& r) { EXPECT_EQ(r.answers[0].name.name.size(), 255u); }});
    // Each label is one step and so is the closing zero: 99 + 1 = 100, the most that is accepted.
    c.push_back({"name_of_99_labels_takes_100_steps",
                 question_only(name(dotted_run(99, 1))),
                 true,
                 true,
                 1,
                 {},
                 [](const dns::dns_reply_t& r) { EXPECT_EQ(r.questions[0].name.labels.size(), 99u); }});
    {
        // the question name lives after a forward pointer: header, ptr -> 22, qtype/qclass, then the name
        auto m = cat({header(reply_ok, 1, 0), ptr(18), u16(qtype_a), u16(1), name("fwd.example")});
        // The pointer's two bytes and the four of type and class fill offsets 12 to 17, so the
        // name begins at 18. After it the parser must go on at 14, behind the pointer.
        c.push_back({"forward_pointer_followed", m, true, true, 1, {}, [](const dns::dns_reply_t& r) {
                         EXPECT_EQ(r.questions[0].name.name, "fwd.example");
                     }});
    }
    // A dot inside a label looks like a separator in the joined text, so only the label list shows
    // that there are two labels. The explicit length 6 keeps the zero byte from ending the
    // expected string.
    c.push_back({"label_bytes_kept_as_they_stand",
                 with_name(bytes_t{3, 'a', '.', 'b', 2, 0x00, 'x', 0}),
                 true,
                 true,
                 1,
                 {{std::string("a.b.\0x", 6), qtype_a, 0xC6336407}},
                 [](const dns::dns_reply_t& r) {
                     ASSERT_EQ(r.answers[0].name.labels.size(), 2u);
                     EXPECT_EQ(r.answers[0].name.labels[1], std::string("\0x", 2));
                 }});

    {
        // the second answer's owner points at the first one's data, a pointer to the question
        const auto q = name("www.github.com");
        // Offset of the first answer's data: header 12, question name 16, its type and class 4,
        // owner pointer 2, fixed fields 10, which makes 44.
        const unsigned data = unsigned(12 + q.size() + 4 + 2 + 10);
        // The second owner goes from 44 to 12 and then through the name, so a chain of pointers is
        // followed and not just one.
        c.push_back({"pointer_to_a_pointer_to_the_question",
                     cat({header(reply_ok, 1, 2), question(q, qtype_a), rr(ptr(12), qtype_cname, ptr(12)),
                          rr(ptr(data), qtype_a, ipv4(140, 82, 121, 4))}),
                     true,
                     true,
                     1,
                     {{"www.github.com", qtype_cname}, {"www.github.com", qtype_a, 0x8C527904}}});
    }
    // An owner that points at the question takes its steps and one more.
    c.push_back({"pointer_to_a_name_of_98_labels_takes_100_steps",
                 with_name(name(dotted_run(98, 1))),
                 true,
                 true,
                 1,
                 {{dotted_run(98, 1), qtype_a, 0xC6336407}}});

    // Rejections.
    c.push_back(reject("pointer_to_a_name_of_99_labels_exceeds_steps", with_name(name(dotted_run(99, 1)))));
    {
        // 98 labels: the CNAME's owner and target take 100 steps, the next owner, through
        // two pointers, 101.
        const auto q = name(dotted_run(98, 1));
        // Same sum as above with a name of 98 * 2 + 1 = 197 bytes: 12 + 197 + 4 + 2 + 10 = 225.
        const unsigned data = unsigned(12 + q.size() + 4 + 2 + 10);
        // Two pointers, 98 labels and the zero make 101 steps. The first answer is valid, but one
        // bad owner refuses the whole message.
        c.push_back(reject("pointer_to_a_pointer_counts_both_steps",
                           cat({header(reply_ok, 1, 2), question(q, qtype_a), rr(ptr(12), qtype_cname, ptr(12)),
                                rr(ptr(data), qtype_a, ipv4(1, 2, 3, 4))})));
    }
    c.push_back(reject("empty_message", {}));
    // One byte short of a header.
    c.push_back(reject("eleven_bytes", cut(header(reply_ok, 0, 0), 1)));
    // Two of the four address bytes are left, though RDLENGTH still says 4.
    c.push_back(reject("truncated_in_answer_data", cut(a_reply, 2)));
    // Dropping 8 bytes takes the address, RDLENGTH and half of the TTL, so the record ends inside
    // its fixed fields.
    c.push_back(reject("truncated_in_answer_fixed_fields", cut(a_reply, 8)));
    c.push_back(
        reject("truncated_in_question", cut(cat({header(reply_ok, 1, 0), question(name("a.example"), qtype_a)}), 1)));
    // A count larger than the records present refuses the message; the two that could be read are
    // not handed out.
    c.push_back(
        reject("ancount_3_with_2_present", cat({header(reply_ok, 0, 3), rr(name("x"), qtype_a, ipv4(1, 2, 3, 4)),
                                                rr(name("x"), qtype_a, ipv4(1, 2, 3, 5))})));
    // The name at 12 points to 12 and never reaches a closing zero, so the parser has to give up
    // by itself instead of looping.
    c.push_back(reject("pointer_to_itself", cat({header(reply_ok, 1, 0), ptr(12), u16(1), u16(1)})));
    // The same without a self-reference: 12 leads to 14 and 14 back to 12.
    c.push_back(reject("two_pointers_to_each_other", cat({header(reply_ok, 1, 0), ptr(14), ptr(12), u16(1), u16(1)})));
    // The message has 18 bytes, the last one at 17, so offset 18 is the first one outside.
    c.push_back(reject("pointer_at_message_end", cat({header(reply_ok, 1, 0), ptr(18), u16(1), u16(1)})));
    // 0x3FFF is the largest offset a pointer can carry.
    c.push_back(reject("pointer_past_message_end", cat({header(reply_ok, 1, 0), ptr(0x3FFF), u16(1), u16(1)})));
    c.push_back(reject("label_of_64_bytes", with_name(name(dotted_of({64})))));
    // One letter more than the accepted case: 252 letters and 4 dots.
    c.push_back(reject("name_of_256_characters", with_name(name(dotted_of({63, 63, 63, 62, 1})))));
    // head() keeps 65 of 66 bytes, dropping the closing zero so that the pointer continues the
    // name. 64 characters, a dot and the question's 191 make 256: each part is within the limit,
    // and the joined name is what counts.
    c.push_back(reject("name_of_256_characters_through_pointer",
                       cat({header(reply_ok, 1, 1), question(name(dotted_of({63, 63, 63})), qtype_a),
                            rr(cat({head(name(dotted_of({1, 62})), 65), ptr(12)}), qtype_a, ipv4(1, 1, 1, 1))})));
    // 100 labels and the zero are 101 steps, while the text has only 199 characters.
    c.push_back(reject("name_of_100_labels_exceeds_steps", question_only(name(dotted_run(100, 1)))));
    c.push_back(reject("a_rdlength_2_at_end", cat({header(reply_ok, 0, 1), rr(name("x"), qtype_a, {10, 0})})));
    // Here four bytes could be read without leaving the message, but two of them belong to the
    // next record. RDLENGTH sets the bound, not the message's end.
    c.push_back(reject(
        "a_rdlength_2_before_another_record",
        cat({header(reply_ok, 0, 2), rr(name("x"), qtype_a, {10, 0}), rr(name("y"), qtype_a, ipv4(10, 0, 0, 2))})));
    // The preference alone needs two bytes.
    c.push_back(reject("mx_rdlength_1", cat({header(reply_ok, 0, 1), rr(name("x"), qtype_mx, {7})})));
    // An AAAA record needs 16 bytes of data; an IPv4-sized one is not accepted in its place.
    c.push_back(reject("aaaa_rdlength_4", cat({header(reply_ok, 0, 1), rr(name("x"), qtype_aaaa, ipv4(1, 2, 3, 4))})));
    {
        // rr() can't write a wrong RDLENGTH, so it is patched in. Behind the header (12), the
        // owner "x" (3) and type, class and TTL (8) it stands at offsets 23 and 24.
        auto m = cat({header(reply_ok, 0, 1), rr(name("x"), qtype_rrsig, bytes_t(8, 1))});
        m[12 + 3 + 8] = 0;
        m[12 + 3 + 9] = 9;  // RDLENGTH 9 with 8 bytes present
        c.push_back(reject("skipped_type_rdlength_past_end", m));
    }
    // The CNAME's data starts at 44, so 45 bytes keep the first byte of its pointer and lose the
    // second.
    c.push_back(reject("cname_rdlength_past_end", head(cname_chain, 45)));
    // The label announces five bytes and none follow.
    c.push_back(reject("label_length_in_last_byte", cat({header(reply_ok, 1, 0), bytes_t{5}})));
    // A pointer takes two bytes, and the second would lie outside the message.
    c.push_back(reject("pointer_first_byte_is_last_byte", cat({header(reply_ok, 1, 0), bytes_t{0xC0}})));
    return c;
}

class dns_reply_test : public ::testing::TestWithParam<dns_case_t> {};

// Compares the message objects with a case in stages. The ASSERTs on the result, the pointers and
// the answer count come first because the later lines dereference and index on the strength of
// them.
TEST_P(dns_reply_test, parses_or_rejects)
{
    const auto& tc = GetParam();
    dns::parser_t parser;
    std::shared_ptr<dns::dns_request_t> out;
    const bool ok = parser.parse(tc.message, out);
    ASSERT_EQ(ok, tc.ok);
    if (!ok) {
        EXPECT_EQ(out, nullptr);
        return;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->questions.size(), tc.questions);
    // The type of the object tells a reply from a query: only a message with the response bit is
    // built as dns_reply_t.
    auto reply = std::dynamic_pointer_cast<dns::dns_reply_t>(out);
    EXPECT_EQ(out->is_response(), tc.reply);
    if (!tc.reply) {
        EXPECT_EQ(reply, nullptr);
        return;
    }
    ASSERT_NE(reply, nullptr);
    ASSERT_EQ(reply->answers.size(), tc.answers.size());
    for (std::size_t i = 0; i < tc.answers.size(); ++i) {
        SCOPED_TRACE(i);
        if (!tc.answers[i].owner.empty()) {
            EXPECT_EQ(reply->answers[i].name.name, tc.answers[i].owner);
        }
        EXPECT_EQ(reply->answers[i].type, tc.answers[i].type);
        EXPECT_EQ(reply->answers[i].rr_class, 1);
        EXPECT_EQ(reply->answers[i].address, tc.answers[i].address);
    }
    if (tc.check)
        tc.check(*reply);
}

// The generator names each test after its case, so a failure shows the case and not just an index.
INSTANTIATE_TEST_SUITE_P(messages, dns_reply_test, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.what); });

// Every length byte from 64 to 191 (including the reserved 01 and 10 prefixes) is refused,
// even when the label bytes it announces are present.
TEST(dns_parser, reserved_and_long_label_lengths_rejected)
{
    dns::parser_t parser;
    // Up to 63 a byte is a label length and from 192 on it starts a pointer; 64 to 191 is
    // everything between.
    for (unsigned len = 64; len <= 191; ++len) {
        bytes_t qname = {std::uint8_t(len)};
        qname.insert(qname.end(), len, 'q');
        qname.push_back(0);
        auto m = cat({header(reply_ok, 1, 0), question(qname, qtype_a)});
        std::shared_ptr<dns::dns_request_t> out;
        EXPECT_FALSE(parser.parse(m, out)) << len;
    }
}

// A closing zero in the very last byte ends the name normally.
TEST(dns_parser, closing_zero_in_last_byte)
{
    dns::parser_t parser;
    const bytes_t m = name("tail.example");
    std::uint32_t position = 0, steps = 0;
    dns::name_info_t info;
    ASSERT_TRUE(parser.get_name(m.data(), std::uint32_t(m.size()), position, info, steps));
    // The position ends one past the last byte, equal to the size, which must not count as running
    // out of the message.
    EXPECT_EQ(position, m.size());
    EXPECT_EQ(info.name, "tail.example");
    EXPECT_EQ(steps, 3u);
}

// The caller's position stops after the first pointer, not at the pointer's target.
TEST(dns_parser, pointer_ends_name_for_caller)
{
    dns::parser_t parser;
    const bytes_t m = cat({name("example.com"), bytes_t{3, 'w', 'w', 'w'}, ptr(0), bytes_t{0xAB}});
    // "example.com" takes 8 + 4 + 1 = 13 bytes, so reading starts at "www". Its label fills 13 to
    // 16 and the pointer 17 and 18, which puts the caller at 19, on the 0xAB.
    std::uint32_t position = 13, steps = 0;
    dns::name_info_t info;
    ASSERT_TRUE(parser.get_name(m.data(), std::uint32_t(m.size()), position, info, steps));
    EXPECT_EQ(info.name, "www.example.com");
    EXPECT_EQ(position, 19u);
    EXPECT_EQ(steps, 5u);  // www, pointer, example, com, zero
}

// Only the over-long name is worth a line in the log: it names its length.
TEST(dns_parser, long_name_logs_its_size)
{
    namespace log = zorvane::libcore::log;
    auto cfg = std::make_shared<log::log_mng_cfg_t>();
    cfg->log_level_screen = log::HINT;
    cfg->log_enable_chache = false;
    ASSERT_TRUE(log::logger.startup(cfg));

    dns::parser_t parser;
    std::shared_ptr<dns::dns_request_t> out;
    ::testing::internal::CaptureStdout();
    // Both messages are parsed under one capture, so the output shows the refused name logged and
    // the accepted one of 255 not.
    const bool ok = parser.parse(with_name(name(dotted_of({63, 63, 63, 62, 1}))), out);
    const bool short_ok = parser.parse(with_name(name(dotted_of({63, 63, 63, 61, 1}))), out);
    // Text still in the stdio buffer would otherwise miss the capture.
    std::fflush(stdout);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    cfg->log_level_screen = 0;

    EXPECT_FALSE(ok);
    EXPECT_TRUE(short_ok);
    // Pins the whole wording, the qualified function name included; renaming get_name or its
    // namespace breaks this test.
    EXPECT_NE(printed.find("zorvane::libproto::dns::parser_t::get_name: name size is 256"), std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("name size is 255"), std::string::npos);
}

// Mutated and cut copies of every case: whatever the bytes, the parser stays inside
// them (checked under ASan) and what it accepts keeps the name limits.
TEST(dns_parser, mutated_messages_stay_in_bounds)
{
    dns::parser_t parser;
    // A fixed seed repeats the same mutations on every run, so a failure can be reproduced.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        // Unsigned overflow wraps by definition and is part of the generator. The low eight bits
        // are dropped because in a generator of this kind they repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const auto& tc : cases()) {
        for (int round = 0; round < 300; ++round) {
            bytes_t m = tc.message;
            // An empty message has no byte to change, and the modulo below would divide by zero.
            if (m.empty())
                break;
            // One to four writes, which may hit the same byte or put back the value it had.
            const unsigned flips = 1 + next() % 4;
            for (unsigned i = 0; i < flips; ++i)
                m[next() % m.size()] = std::uint8_t(next());
            // About one round in three also cuts the message, to any length from 0 to its full
            // size.
            if (next() % 3 == 0)
                m.resize(next() % (m.size() + 1));
            // heap copy of the exact size, so a read past the end is caught
            std::vector<std::uint8_t> exact(m.begin(), m.end());
            std::shared_ptr<dns::dns_request_t> out;
            // Refusal is a fine outcome for a damaged message; there are demands only on what is
            // accepted.
            if (!parser.parse(exact, out))
                continue;
            auto check = [](const dns::name_info_t& n) {
                EXPECT_LE(n.name.size(), 255u);
                for (const auto& l : n.labels)
                    EXPECT_LE(l.size(), 63u);
            };
            for (const auto& q : out->questions)
                check(q.name);
            if (auto reply = std::dynamic_pointer_cast<dns::dns_reply_t>(out)) {
                // An accepted reply holds as many answers as its header counts, even when the
                // mutation changed that count.
                EXPECT_EQ(reply->answers.size(), reply->header.ancount);
                for (const auto& a : reply->answers)
                    check(a.name);
            }
        }
    }
}

// A failed parse leaves the caller's pointer as it was.
TEST(dns_parser, failure_keeps_out_pointer)
{
    dns::parser_t parser;
    // The id only marks the object. The comparison at the end is of pointers, so a new object with
    // equal contents would fail it.
    auto before = std::make_shared<dns::dns_request_t>();
    before->header.id = 77;
    auto out = before;
    EXPECT_FALSE(parser.parse(cut(a_reply, 1), out));
    EXPECT_EQ(out, before);
}

// The in-place view accepts and refuses what the message objects do and reads the same
// fields and names; one view serves every case in turn, as the service's pull uses it.
TEST(dns_view, reads_every_case_as_the_message_objects)
{
    dns::parser_t parser;
    // Declared outside the loop on purpose: anything a longer message left behind would show up in
    // the next, shorter one.
    dns::message_view_t view;
    for (const auto& tc : cases()) {
        SCOPED_TRACE(tc.what);
        ASSERT_EQ(parser.parse(tc.message.data(), std::uint32_t(tc.message.size()), view), tc.ok);
        if (!tc.ok) {
            // A refused message clears the view, including what an earlier one had put there, so
            // no stale record can be read after a failure.
            EXPECT_TRUE(view.questions.empty());
            EXPECT_TRUE(view.answers.empty());
            EXPECT_EQ(view.data(), nullptr);
            continue;
        }
        std::shared_ptr<dns::dns_request_t> out;
        ASSERT_TRUE(parser.parse(tc.message, out));
        // The view points into the caller's bytes and holds no copy, so the message has to outlive
        // every use of the view.
        EXPECT_EQ(view.data(), tc.message.data());
        EXPECT_EQ(view.header.id, out->header.id);
        EXPECT_EQ(view.header.flags, out->header.flags);
        EXPECT_EQ(view.header.nscount, out->header.nscount);
        EXPECT_EQ(view.header.arcount, out->header.arcount);
        // Reads each name both ways, as text and as a label list, since a label with a dot in it
        // looks the same in the text alone.
        auto same = [&view](const dns::name_ref_t& ref, const dns::name_info_t& expected) {
            EXPECT_EQ(view.text(ref), expected.name);
            dns::name_info_t info;
            view.name_info(ref, info);
            EXPECT_EQ(info.name, expected.name);
            EXPECT_EQ(info.labels, expected.labels);
        };
        ASSERT_EQ(view.questions.size(), out->questions.size());
        for (std::size_t i = 0; i < view.questions.size(); ++i) {
            same(view.questions[i].name, out->questions[i].name);
            EXPECT_EQ(view.questions[i].qtype, out->questions[i].qtype);
            EXPECT_EQ(view.questions[i].qclass, out->questions[i].qclass);
        }
        const auto reply = std::dynamic_pointer_cast<dns::dns_reply_t>(out);
        ASSERT_EQ(view.is_response(), reply != nullptr);
        // A query has no answer list in the message objects, and the view must then have none
        // either. The loop below relies on this, as it dereferences `reply`.
        ASSERT_EQ(view.answers.size(), reply ? reply->answers.size() : 0u);
        for (std::size_t i = 0; i < view.answers.size(); ++i) {
            const auto& v = view.answers[i];
            const auto& a = reply->answers[i];
            same(v.name, a.name);
            EXPECT_EQ(v.type, a.type);
            EXPECT_EQ(v.rr_class, a.rr_class);
            EXPECT_EQ(v.ttl, a.ttl);
            EXPECT_EQ(v.rdlength, a.rdlength);
            EXPECT_EQ(v.address, a.address);
            // A target is decoded only for records that have one; for the others the message
            // object's target name must be empty too.
            if (v.has_target)
                same(v.target, a.cname_name);
            else
                EXPECT_TRUE(a.cname_name.labels.empty());
            // The raw data must match byte for byte, with a compressed target still compressed.
            if (a.type == qtype_cname) {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.rdata(v)), v.rdlength), a.cname);
            }
        }
    }
}

// Once a view has held the largest of the messages, reading them again allocates nothing.
TEST(dns_view, reads_in_place_without_allocating)
{
    dns::parser_t parser;
    dns::message_view_t view;
    std::vector<bytes_t> accepted;
    for (const auto& tc : cases())
        if (tc.ok)
            accepted.push_back(tc.message);
    // The first pass may allocate, so that the view's storage grows to what the largest message
    // needs.
    for (const auto& m : accepted)
        ASSERT_TRUE(parser.parse(m.data(), std::uint32_t(m.size()), view));
    // Taken after the copies and the first pass. The counter covers the whole program, so nothing
    // else in the loop may allocate either.
    const std::size_t before = allocations_made();
    std::size_t answers = 0;
    for (int round = 0; round < 3; ++round)
        for (const auto& m : accepted) {
            ASSERT_TRUE(parser.parse(m.data(), std::uint32_t(m.size()), view));
            answers += view.answers.size();
        }
    EXPECT_EQ(allocations_made(), before);
    // Guards against an empty run: without answers read, an unchanged counter would prove nothing.
    EXPECT_GT(answers, 0u);
}

}  // namespace
