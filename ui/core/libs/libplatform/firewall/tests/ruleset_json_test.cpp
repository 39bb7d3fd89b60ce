// The JSON batches of the project's table: policies, the queue jump only where a
// program rule changes a decision, and rule names carried only as JSON strings.
#include <libplatform/firewall/linux/ruleset_json.h>
#include <libplatform/firewall/linux/bpf/verdicts_abi.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <map>

namespace {

using namespace zorvane::libplatform::firewall;
using namespace zorvane::libplatform::firewall::lnx;
namespace rj = rapidjson;

// Builds profiles and rules, turns them into nftables JSON batches and checks the parsed text; no
// batch is handed to nftables here. The usual path is that rule() makes an enabled rule, stored()
// gives it an id, decision_t is computed from the profile and the rules, and a batch function
// receives them all. Two readers reduce the JSON to what the assertions need: read() keeps
// policies, counts, jumps and comments, while mark_rules() keeps the order of the rules and the
// marks they match. Tests that need exact expressions or commands walk the parsed document
// themselves.
rule_t rule(std::u16string name, std::u16string app, int protocol, direction_e dir, action_e action)
{
    rule_t r;
    r.name = std::move(name);
    r.application_name = std::move(app);
    r.protocol = protocol;
    r.direction = dir;
    r.action = action;
    r.enabled = true;
    return r;
}

// What read() keeps of a batch, split by direction. A policy stays empty when no chain with a
// policy is added, so comparing it with "accept" or "drop" also proves that the chain was there.
// The comments of all chains share one list, in the order of the rules.
struct chains_t {
    std::string input_policy, output_policy;
    int input_rules = 0, output_rules = 0;
    bool input_jump = false, output_jump = false;
    std::vector<std::string> comments;
};

// Only "add" commands are read, as a batch may hold others, such as a flush. A chain without a
// policy is skipped, and whatever is not named "input" counts as output, rules of other chains
// included.
chains_t read(const std::string& json)
{
    rj::Document d;
    d.Parse(json.c_str());
    chains_t c;
    EXPECT_FALSE(d.HasParseError()) << json;
    // After a failed parse there is no "nftables" member, and RapidJSON asserts on such an access,
    // so the empty result is returned once the expectation has recorded the failure.
    if (d.HasParseError())
        return c;
    for (const auto& cmd : d["nftables"].GetArray()) {
        if (!cmd.HasMember("add"))
            continue;
        const auto& add = cmd["add"];
        if (add.HasMember("chain") && add["chain"].HasMember("policy")) {
            const std::string name = add["chain"]["name"].GetString();
            (name == "input" ? c.input_policy : c.output_policy) = add["chain"]["policy"].GetString();
        }
        if (add.HasMember("rule")) {
            const auto& r = add["rule"];
            const bool in = std::string(r["chain"].GetString()) == "input";
            ++(in ? c.input_rules : c.output_rules);
            for (const auto& e : r["expr"].GetArray())
                if (e.HasMember("jump"))
                    (in ? c.input_jump : c.output_jump) = true;
            if (r.HasMember("comment"))
                c.comments.push_back(r["comment"].GetString());
        }
    }
    return c;
}

// Ids follow the position: the size is read before the element is added, so two rules get the ids
// 1 and 2.
std::vector<stored_rule_t> stored(const std::vector<rule_t>& rules)
{
    std::vector<stored_rule_t> out;
    for (const auto& r : rules)
        out.push_back({out.size() + 1, r});
    return out;
}

// Gives the same profile and stored rules to the decision and to the batch. If the two differed,
// the queue jumps could be worked out for other rules than those written in the chains.
chains_t chains_for(const profile_t& p, const std::vector<rule_t>& rules)
{
    const auto s = stored(rules);
    return read(chains_batch({"zorvane_fw", 9}, p, s, decision_t(p, s, false)));
}

TEST(ruleset_json_test, policies_follow_the_profile_and_the_queue_only_where_programs_matter)
{
    profile_t click;  // inbound block, outbound allow
    profile_t ask = click;
    ask.default_outbound = action_e::block;
    // Copied from ask, so it keeps the outbound block too, which is why its case below expects
    // "drop" for both policies.
    profile_t all = ask;
    all.block_all_inbound = true;
    profile_t off = click;
    off.firewall_enabled = false;

    const rule_t svc_in = rule(u"Zorvane Service", u"/usr/sbin/zv", protocol_any, direction_e::in, action_e::allow);
    const rule_t svc_out = rule(u"Zorvane Service", u"/usr/sbin/zv", protocol_any, direction_e::out, action_e::allow);
    const rule_t block_out =
        rule(u"@{Zorvane.application_1}", u"/usr/bin/a", protocol_any, direction_e::out, action_e::block);

    // An allow rule needs the queue only against a blocking default. Inbound is blocked, so svc_in
    // can take effect only once the program is known, and the jump is there. Outbound is allowed
    // by click, so svc_out changes nothing and the jump appears only when block_out is added.
    // Under ask the outbound default turns to block and svc_out alone brings the jump.
    struct case_t {
        const char* what;
        profile_t profile;
        std::vector<rule_t> rules;
        const char* in_policy;
        const char* out_policy;
        bool in_jump, out_jump;
    } cases[] = {
        {"click to block, nothing blocked: the allow rules change nothing outbound",
         click,
         {svc_in, svc_out},
         "drop",
         "accept",
         true,
         false},
        {"click to block with a blocked program", click, {svc_in, svc_out, block_out}, "drop", "accept", true, true},
        {"ask to connect", ask, {svc_in, svc_out}, "drop", "drop", true, true},
        {"block all: inbound is closed before any verdict",
         all,
         {svc_in, svc_out, block_out},
         "drop",
         "drop",
         false,
         true},
        {"firewall off: nothing enforced", off, {svc_in, svc_out, block_out}, "accept", "accept", false, false},
        {"disabled program rule",
         click,
         {[&] {
             // A disabled rule must count as absent. This is block_out with only the flag changed,
             // so without the check on that flag the outbound jump would appear.
             rule_t r = block_out;
             r.enabled = false;
             return r;
         }()},
         "drop",
         "accept",
         false,
         false},
    };
    for (const auto& c : cases) {
        const chains_t got = chains_for(c.profile, c.rules);
        EXPECT_EQ(got.input_policy, c.in_policy) << c.what;
        EXPECT_EQ(got.output_policy, c.out_policy) << c.what;
        EXPECT_EQ(got.input_jump, c.in_jump) << c.what;
        EXPECT_EQ(got.output_jump, c.out_jump) << c.what;
    }
    // The "accept" policy alone does not prove that nothing is enforced, because a rule left in
    // the chain could still drop packets, so the chain must hold none.
    EXPECT_EQ(chains_for(off, {svc_in}).input_rules, 0);

    // Neighbour discovery passes both chains in every enforcing mode, as loopback does.
    for (const profile_t& p : {click, ask, all}) {
        const auto s = stored({});
        const std::string json = chains_batch({"zorvane_fw", 9}, p, s, decision_t(p, s, false));
        // Counts occurrences in the whole text, starting again one character after each hit until
        // find() gives npos. The expected total is two, for the two chains.
        std::size_t n = 0;
        for (std::size_t at = json.find("nd-neighbor-solicit"); at != std::string::npos;
             at = json.find("nd-neighbor-solicit", at + 1))
            ++n;
        EXPECT_EQ(n, 2u);
    }
}

TEST(ruleset_json_test, rule_names_reach_nftables_only_as_json_strings)
{
    const std::u16string hostile = u"x\"}]}; flush ruleset; {\"\n\x01" + std::u16string(200, u'\u00E9');
    profile_t ask;
    ask.default_outbound = action_e::block;
    const chains_t got = chains_for(ask, {rule(hostile, u"", 47, direction_e::out, action_e::allow)});
    ASSERT_EQ(got.comments.size(), 1u);
    const std::string& c = got.comments[0];
    EXPECT_EQ(c.rfind("x\"}]}; flush ruleset; {\"??", 0), 0u) << c;
    EXPECT_LE(c.size(), 120u);
    // The letter is 0xC3 0xA9 in UTF-8. A whole last letter ends in 0xA9, and 0xA9 & 0xC0 is 0x80;
    // a cut inside it would leave 0xC3, which gives 0xC0 and fails. The 26 bytes before the
    // letters leave room for 47 of them within 120 bytes.
    EXPECT_EQ((static_cast<unsigned char>(c.back()) & 0xC0), 0x80) << "cut on a character boundary";
}

TEST(ruleset_json_test, reset_and_delete_batches_name_only_the_table)
{
    for (const std::string& json : {reset_batch({"zorvane_fw", 1}), delete_batch({"zorvane_fw", 1})}) {
        rj::Document d;
        d.Parse(json.c_str());
        ASSERT_FALSE(d.HasParseError());
        // The loops go from the command to its verb and then to the kind of object, as in {"add":
        // {"chain": {...}}}. A chain or a rule names its table in "table", while the table's own
        // body carries it in "name", so both forms have to be read.
        for (const auto& cmd : d["nftables"].GetArray())
            for (const auto& verb : cmd.GetObject())
                for (const auto& kind : verb.value.GetObject()) {
                    const auto& body = kind.value;
                    const char* table = body.HasMember("table") ? body["table"].GetString() : body["name"].GetString();
                    EXPECT_STREQ(table, "zorvane_fw");
                }
    }
}

// While a start makes the table, a direction whose rules block anything stays shut but
// for established, related, loopback and neighbour traffic; the others stay open.
TEST(ruleset_json_test, a_fresh_table_stays_shut_where_the_rules_block)
{
    profile_t click;  // inbound block, outbound allow
    profile_t off = click;
    off.firewall_enabled = false;
    profile_t ask = click;
    ask.default_outbound = action_e::block;
    const auto none = stored({});
    // One blocked program is enough to shut the outbound chain of a fresh table, although the full
    // chains keep "accept" there for such a rule and leave the program to the queue.
    const auto blocked_app = stored({rule(u"a", u"/a", protocol_any, direction_e::out, action_e::block)});
    struct case_t {
        const char* what;
        profile_t profile;
        std::vector<stored_rule_t> rules;
        bool input_shut, output_shut;
    } cases[] = {
        {"off", off, blocked_app, false, false},
        {"click to block, nothing blocked", click, none, true, false},
        {"click to block, a program blocked", click, blocked_app, true, true},
        {"ask to connect", ask, none, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const decision_t d(c.profile, c.rules, false);
        const bool in = blocks(c.profile, d, c.rules, direction_e::in);
        const bool out = blocks(c.profile, d, c.rules, direction_e::out);
        EXPECT_EQ(in, c.input_shut);
        EXPECT_EQ(out, c.output_shut);
        // The batch is built from the computed in and out, and the checks below compare with
        // these, not with the case. A wrong answer from blocks() is then reported by the two
        // checks above and not a second time as a wrong batch.
        const chains_t got = read(reset_batch({"zorvane_fw", 1}, in, out));
        EXPECT_EQ(got.input_policy, in ? "drop" : "accept");
        EXPECT_EQ(got.output_policy, out ? "drop" : "accept");
        // A shut chain needs its exceptions written as rules. An open chain already accepts
        // everything by its policy, so it must hold none.
        EXPECT_EQ(got.input_rules, in ? 3 : 0);
        EXPECT_EQ(got.output_rules, out ? 3 : 0);
    }
}

TEST(ruleset_json_test, a_program_rule_needs_the_queue_only_when_it_changes_the_kernel_decision)
{
    profile_t click;
    // Both rules block outbound tcp, the first for one program and the second for everyone. The
    // kernel can apply the second without knowing the program, and since both give the same
    // answer, asking for the program could not change it.
    const auto tcp_block = stored({rule(u"a", u"/a", 6, direction_e::out, action_e::block),
                                   rule(u"t", u"", 6, direction_e::out, action_e::block)});
    EXPECT_FALSE(needs_queue(decision_t(click, tcp_block, false), tcp_block, direction_e::out))
        << "a protocol rule already blocks all of tcp";
    const auto udp_only = stored({rule(u"a", u"/a", 17, direction_e::out, action_e::block)});
    // Here the block goes against the outbound default of allow and nothing else covers udp, so
    // the program has to be known. The set has no inbound rule, so the same decision needs no
    // queue in that direction.
    EXPECT_TRUE(needs_queue(decision_t(click, udp_only, false), udp_only, direction_e::out));
    EXPECT_FALSE(needs_queue(decision_t(click, udp_only, false), udp_only, direction_e::in));
    // A program's ping and UDP-Lite are its own connections too.
    for (int p : {1, 58, 136}) {
        const auto other = stored({rule(u"a", u"/a", p, direction_e::out, action_e::block)});
        EXPECT_TRUE(needs_queue(decision_t(click, other, false), other, direction_e::out)) << p;
    }
    const auto gre_only = stored({rule(u"a", u"/a", 47, direction_e::out, action_e::block)});
    EXPECT_FALSE(needs_queue(decision_t(click, gre_only, false), gre_only, direction_e::out))
        << "owners are known for tcp, udp, udp-lite and echo only";
}

}  // namespace

// Per chain, each rule's decision-mark key ("meta", "socket", or "" for none) and
// whether it came from a rule (a comment).
// A decision-mark rule matches a range of marks, from its floor's key on, but for the
// revoked ones: `value` is the lowest of its range.
struct mark_rule_t {
    std::string key;
    std::uint32_t value = 0;
    bool from_rule = false;
    // Set by a "!=" match against the revoked set, which nftables JSON refers to by its name with
    // "@" in front.
    bool skips_revoked = false;
};

// A match's value: a number, or the first of a range.
bool match_value(const rj::Value& right, std::uint32_t& out)
{
    // out is written only on success, so the caller keeps its earlier value when the right side is
    // something else, such as a set name. For {"range": [10, 20]} it becomes 10.
    if (right.IsUint()) {
        out = right.GetUint();
        return true;
    }
    if (right.IsObject() && right.HasMember("range")) {
        out = right["range"][0].GetUint();
        return true;
    }
    return false;
}

std::map<std::string, std::vector<mark_rule_t>> mark_rules(const std::string& json)
{
    rj::Document d;
    d.Parse(json.c_str());
    std::map<std::string, std::vector<mark_rule_t>> out;
    for (const auto& cmd : d["nftables"].GetArray()) {
        if (!cmd.HasMember("add") || !cmd["add"].HasMember("rule"))
            continue;
        const auto& r = cmd["add"]["rule"];
        mark_rule_t m;
        m.from_rule = r.HasMember("comment");
        for (const auto& e : r["expr"].GetArray()) {
            // RapidJSON's HasMember() needs an object, so a match whose left side has another form
            // is passed over before its members are looked up.
            if (!e.HasMember("match") || !e["match"]["left"].IsObject())
                continue;
            const auto& left = e["match"]["left"];
            for (const char* key : {"meta", "socket"})
                if (left.HasMember(key) && std::string(left[key]["key"].GetString()) == "mark") {
                    // A rule may match the same mark twice, once against a number or range and
                    // once against the revoked set. The first gives the key and the value, the
                    // second only the flag, so neither overwrites the other whatever their order.
                    if (match_value(e["match"]["right"], m.value)) {
                        m.key = key;
                    } else if (e["match"]["right"].IsString() &&
                               std::string(e["match"]["right"].GetString()) == std::string("@") + revoked_set &&
                               std::string(e["match"]["op"].GetString()) == "!=")
                        m.skips_revoked = true;
                }
        }
        // Rules without a mark are kept with an empty key, because the index in this list has to
        // be the rule's place in its chain.
        out[r["chain"].GetString()].push_back(m);
    }
    return out;
}

// A connection decided in the kernel meets its mark's rule before any rule made from
// the rules, at the same place whatever their number: its cost does not grow with them.
TEST(ruleset_json_test, kernel_decisions_are_met_before_the_rules_at_a_fixed_place)
{
    std::map<std::string, std::vector<std::size_t>> places;  // by chain, per rule count
    for (int n : {0, 10, 1000}) {
        std::vector<stored_rule_t> s;
        // Each turn adds a program rule and a protocol rule with the same direction and action,
        // under the ids 2i + 1 and 2i + 2, so no id repeats. For i = 0 both block outbound, the
        // second for protocol 6; for i = 1 both allow inbound, the second for protocol 17.
        for (int i = 0; i < n; ++i) {
            const auto dir = i % 2 ? direction_e::in : direction_e::out;
            const auto action = i % 3 ? action_e::allow : action_e::block;
            s.push_back({static_cast<std::uint64_t>(2 * i + 1),
                         rule(u"app", u"/opt/app" + std::u16string(1, u'a' + i % 26), protocol_any, dir, action)});
            s.push_back({static_cast<std::uint64_t>(2 * i + 2), rule(u"proto", u"", 6 + (i % 2) * 11, dir, action)});
        }
        profile_t p;
        const std::uint32_t generation = 77;
        const auto chains = mark_rules(chains_batch({"zorvane_fw", 9}, p, s, decision_t(p, s, false), generation));
        for (const char* chain : {"input", "output"}) {
            const auto& rules = chains.at(chain);
            // The size stands for "no commented rule found". With n = 0 first_rule stays there and
            // the comparison below still holds, since last_mark is an index inside the list. The
            // last mark is compared with the first commented rule, so a single mark placed among
            // the rules is enough to fail.
            std::size_t last_mark = 0, first_rule = rules.size();
            for (std::size_t i = 0; i < rules.size(); ++i) {
                if (!rules[i].key.empty())
                    last_mark = i;
                if (rules[i].from_rule && first_rule == rules.size())
                    first_rule = i;
            }
            EXPECT_LT(last_mark, first_rule) << chain << ", " << n << " rules";
            places[chain].push_back(last_mark);
        }
        // Inbound, the marks of sockets bound in this generation, allowed and blocked.
        std::vector<std::uint32_t> socket_marks;
        // Comparing the whole list fixes both the number and the order of the socket rules: two
        // for generation 77, with no third however many rules there are.
        for (const auto& r : chains.at("input"))
            if (r.key == "socket") {
                socket_marks.push_back(r.value);
                EXPECT_TRUE(r.skips_revoked) << n << " rules";
            }
        EXPECT_EQ(socket_marks,
                  (std::vector<std::uint32_t>{zv_listen_mark(generation, 0), zv_listen_mark(generation, 1)}))
            << n << " rules";
        for (const auto& r : chains.at("output"))
            EXPECT_NE(r.key, "socket") << "outbound connections are marked when they start";
    }
    // Each list has three entries, one for each rule count. They must be equal, so 1000 pairs of
    // rules may not push the last mark further down than an empty set does.
    for (const auto& [chain, at] : places)
        EXPECT_TRUE(std::all_of(at.begin(), at.end(), [&](std::size_t i) { return i == at.front(); })) << chain;
}

// Every packet after a connection's first meets one rule in each chain, established
// accepted first, whatever the rules and the profile: only a connection's first packet
// walks further.
TEST(ruleset_json_test, packets_after_the_first_meet_one_rule)
{
    profile_t open, shut_in, shut_out;
    shut_in.block_all_inbound = true;
    shut_out.default_outbound = action_e::block;
    const struct {
        const char* name;
        profile_t profile;
    } profiles[] = {{"default", open}, {"block all inbound", shut_in}, {"outbound blocked", shut_out}};
    for (const auto& p : profiles)
        for (int n : {0, 10, 1000}) {
            std::vector<stored_rule_t> s;
            // The remainders by 2, 3 and 5 vary program, direction and action independently: i = 0
            // blocks a program outbound, i = 1 allows inbound without naming a program. All eight
            // combinations occur within the first 30 values, so the run of 1000 holds them all.
            for (int i = 0; i < n; ++i)
                s.push_back({static_cast<std::uint64_t>(i + 1),
                             rule(u"r", i % 2 ? u"" : u"/opt/app", 6, i % 3 ? direction_e::in : direction_e::out,
                                  i % 5 ? action_e::allow : action_e::block)});
            rj::Document d;
            d.Parse(chains_batch({"zorvane_fw", 9}, p.profile, s, decision_t(p.profile, s, false), 5).c_str());
            ASSERT_FALSE(d.HasParseError());
            std::map<std::string, std::string> first;  // by chain: its first rule's expressions
            for (const auto& cmd : d["nftables"].GetArray()) {
                if (!cmd.HasMember("add") || !cmd["add"].HasMember("rule"))
                    continue;
                const auto& r = cmd["add"]["rule"];
                // nftables appends added rules in command order, so the first one seen for a chain
                // is the first one a packet meets there, and the later ones are passed over.
                if (first.count(r["chain"].GetString()))
                    continue;
                rj::StringBuffer buf;
                rj::Writer<rj::StringBuffer> w(buf);
                r["expr"].Accept(w);
                first[r["chain"].GetString()] = buf.GetString();
            }
            // The text is compared exactly, so the order of the members matters as well as their
            // values. A chain without rules fails too, because operator[] gives an empty string
            // for it.
            for (const char* chain : {"input", "output"})
                EXPECT_EQ(first[chain], R"([{"match":{"op":"in","left":{"ct":{"key":"state"}},)"
                                        R"("right":["established","related"]}},{"accept":null}])")
                    << p.name << ", " << n << " rules, " << chain;
        }
}

// A socket decided when it connected counts from its floor's key on only,
// and a packet the queue decided leaves with the mark it came with (the program's own,
// kept on its connection while it waited), never a mark of the firewall's.
TEST(ruleset_json_test, socket_decisions_count_in_their_generation_and_a_verdict_keeps_the_programs_mark)
{
    const std::vector<stored_rule_t> s{{1, rule(u"app", u"/opt/app", protocol_any, direction_e::out, action_e::block)}};
    profile_t p;
    for (std::uint32_t generation : {1u, 77u, (1u << 23) + 5}) {
        SCOPED_TRACE(generation);
        rj::Document d;
        d.Parse(chains_batch({"zorvane_fw", 9}, p, s, decision_t(p, s, false), generation).c_str());
        std::map<std::string, std::vector<std::uint32_t>> socket_marks;
        int verdict_rules = 0;
        for (const auto& cmd : d["nftables"].GetArray()) {
            if (!cmd.HasMember("add") || !cmd["add"].HasMember("rule"))
                continue;
            const auto& r = cmd["add"]["rule"];
            std::uint32_t matched = 0;
            bool keeps_mark = false, sets_constant = false;
            for (const auto& e : r["expr"].GetArray()) {
                if (e.HasMember("match") && e["match"]["left"].IsObject() && e["match"]["left"].HasMember("meta") &&
                    std::string(e["match"]["left"]["meta"]["key"].GetString()) == "mark")
                    match_value(e["match"]["right"], matched);
                if (e.HasMember("mangle") && e["mangle"]["key"].HasMember("meta")) {
                    const auto& v = e["mangle"]["value"];
                    // A value taken from the connection is an object with "ct", while a plain
                    // number would stamp the packet with a fixed mark. Both are collected over the
                    // whole rule, so a constant set before or after the restoring step is still
                    // noticed.
                    keeps_mark = keeps_mark || (v.IsObject() && v.HasMember("ct"));
                    sets_constant = sets_constant || v.IsUint();
                }
            }
            // Keeps the marks whose top byte is 0x5d. The largest generation, 8388613, sets bit
            // 23, the highest bit below that byte; if it spilled over, the mark would miss this
            // filter and the comparison below would fail.
            if ((matched & 0xff000000u) == 0x5d000000u)
                socket_marks[r["chain"].GetString()].push_back(matched);
            if (matched == mark_allow) {
                // The two expectations run only when such a rule is found, so the count is needed:
                // without it a batch lacking these rules would pass.
                ++verdict_rules;
                EXPECT_TRUE(keeps_mark) << r["chain"].GetString();
                EXPECT_FALSE(sets_constant) << r["chain"].GetString();
            }
        }
        EXPECT_EQ(socket_marks["output"],
                  (std::vector<std::uint32_t>{zv_sock_mark(generation, 0), zv_sock_mark(generation, 1)}));
        EXPECT_TRUE(socket_marks["input"].empty());
        EXPECT_EQ(verdict_rules, 2) << "one in each chain";
    }
}

// A change of one program's rules revokes its decisions' marks in place, in one
// command, and leaves the chains (and the other programs' marks) as they are; only a
// new floor empties the revoked set.
TEST(ruleset_json_test, revoked_marks_are_set_elements_and_only_a_new_floor_empties_them)
{
    rj::Document d;
    // The marks differ in their top byte, 0x5d and 0x5c, yet must travel as two elements of one
    // command.
    d.Parse(revoke_batch({"zorvane_fw", 9}, {0x5d000010u, 0x5c000011u}).c_str());
    ASSERT_FALSE(d.HasParseError());
    const auto& cmds = d["nftables"].GetArray();
    ASSERT_EQ(cmds.Size(), 1u);
    const auto& el = cmds[0]["add"]["element"];
    EXPECT_STREQ(el["table"].GetString(), "zorvane_fw");
    EXPECT_STREQ(el["name"].GetString(), revoked_set);
    ASSERT_EQ(el["elem"].Size(), 2u);
    EXPECT_EQ(el["elem"][0].GetUint(), 0x5d000010u);
    // The document is parsed again from here on, so cmds and el, which refer to the first batch,
    // must not be read any more.
    d.Parse(revoke_batch({"zorvane_fw", 9}, {}).c_str());
    EXPECT_EQ(d["nftables"].Size(), 0u) << "nothing to revoke, nothing to run";

    const std::vector<stored_rule_t> s{{1, rule(u"app", u"/opt/app", protocol_any, direction_e::out, action_e::block)}};
    profile_t p;
    struct case_t {
        const char* what;
        bool new_floor;
        std::vector<std::uint32_t> revoke;
        bool flushed;
        std::size_t added;
    } cases[] = {
        {"a new floor", true, {}, true, 0},
        {"the same floor, marks revoked with the chains", false, {1, 2, 3, 4}, false, 4},
    };
    // Decision rules match marks from the floor up, so a new floor already leaves the older marks
    // out and their revoked entries can go. With the same floor a flush would bring revoked
    // decisions back into force, so the marks may only be added.
    for (const auto& c : cases) {
        d.Parse(chains_batch({"zorvane_fw", 9}, p, s, decision_t(p, s, false), 5, c.new_floor, c.revoke).c_str());
        bool flushed = false;
        std::size_t added = 0;
        for (const auto& cmd : d["nftables"].GetArray()) {
            if (cmd.HasMember("flush") && cmd["flush"].HasMember("set"))
                flushed = true;
            // Elements are summed over the commands, so four marks give 4 whether they come in one
            // command or in several.
            if (cmd.HasMember("add") && cmd["add"].HasMember("element"))
                added += cmd["add"]["element"]["elem"].Size();
        }
        EXPECT_EQ(flushed, c.flushed) << c.what;
        EXPECT_EQ(added, c.added) << c.what;
    }
}
