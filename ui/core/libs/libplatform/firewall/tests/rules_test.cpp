// The decision every backend makes for a new connection, and the rule collection's
// checks and look-ups.
#include <libplatform/firewall/decision.h>
#include <libplatform/firewall/rule_set.h>

#include <libcore/text.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using namespace zorvane::libplatform::firewall;

// Checks nothing, so the tests can also build rules that rule_set_t::add refuses. Fields without a
// parameter, such as grouping, keep rule_t's defaults.
rule_t rule(std::u16string name, std::u16string app, int protocol, direction_e dir, action_e action,
            bool enabled = true, std::int32_t profiles = profile_all)
{
    rule_t r;
    r.name = std::move(name);
    r.application_name = std::move(app);
    r.protocol = protocol;
    r.direction = dir;
    r.action = action;
    r.enabled = enabled;
    r.profiles = profiles;
    return r;
}

// Numbers the rules 1, 2, 3 in list order and skips rule_set_t's checks, so two equal rules stay
// apart by id. The list is taken by value because each rule is moved out of it.
std::vector<stored_rule_t> stored(std::vector<rule_t> rules)
{
    std::vector<stored_rule_t> out;
    std::uint64_t id = 1;
    for (auto& r : rules)
        out.push_back({id++, std::move(r)});
    return out;
}

constexpr auto in = direction_e::in;
constexpr auto out = direction_e::out;
constexpr auto block = action_e::block;
constexpr auto allow = action_e::allow;

TEST(decision_test, block_rules_win_then_allow_rules_then_the_default)
{
    profile_t ask;  // outbound blocked by default, as ask-to-connect sets it
    ask.default_outbound = block;
    // For /usr/bin/a the allow stands before the UDP block, so taking the first match would give
    // the wrong answer for protocol 17. The rule for 47 has an empty program and so applies to
    // every owner, known or not.
    const auto rules = stored({
        rule(u"a", u"/usr/bin/a", protocol_any, out, allow),
        rule(u"a", u"/usr/bin/a", 17, out, block),
        rule(u"gre", u"", 47, out, allow),
        rule(u"b", u"/usr/bin/b", 6, out, allow),
        rule(u"off", u"/usr/bin/off", protocol_any, out, allow, false),
        rule(u"noprofile", u"/usr/bin/np", protocol_any, out, allow, true, 0),
        rule(u"srv", u"/usr/bin/srv", protocol_any, in, allow),
    });
    const decision_t d(ask, rules, false);

    // Each expectation has one cause. For example, /usr/bin/b over 17 misses the rule for 6 and
    // gets the outbound default, block. The inbound default is not set above, so the last case
    // relies on profile_t starting with block.
    struct case_t {
        const char* what;
        direction_e dir;
        int protocol;
        const char* path;
        action_e expected;
    } cases[] = {
        {"allowed program, tcp", out, 6, "/usr/bin/a", allow},
        {"a block rule for udp beats the allow for any", out, 17, "/usr/bin/a", block},
        {"program allowed for tcp only, udp", out, 17, "/usr/bin/b", block},
        {"protocol allow rule without program", out, 47, "", allow},
        {"protocol allow reaches every program", out, 47, "/usr/bin/zzz", allow},
        {"unknown owner falls to the default", out, 6, "", block},
        {"disabled rule ignored", out, 6, "/usr/bin/off", block},
        {"rule in no profile ignored", out, 6, "/usr/bin/np", block},
        {"paths are case-sensitive", out, 6, "/usr/bin/A", block},
        {"inbound allow rule", in, 6, "/usr/bin/srv", allow},
        {"inbound default", in, 6, "/usr/bin/a", block},
    };
    for (const auto& c : cases)
        EXPECT_EQ(d.decide(c.dir, c.protocol, c.path), c.expected) << c.what;
    EXPECT_TRUE(d.has_app_rules(out));
    EXPECT_TRUE(d.has_app_rules(in));
}

TEST(decision_test, block_all_inbound_overrides_inbound_allow_rules_only)
{
    // With an inbound allow rule and an inbound default of allow, only block_all_inbound can
    // produce the block expected below.
    profile_t p;
    p.block_all_inbound = true;
    p.default_inbound = allow;
    const decision_t d(
        p, stored({rule(u"srv", u"/s", protocol_any, in, allow), rule(u"srv", u"/s", protocol_any, out, allow)}),
        false);
    EXPECT_EQ(d.decide(in, 6, "/s"), block);
    EXPECT_EQ(d.decide(out, 6, "/s"), allow);
}

TEST(decision_test, rule_paths_are_compared_in_their_resolved_form)
{
    // /proc reports resolved paths; a rule naming a link must still match.
    const decision_t d({}, stored({rule(u"tmp", u"/tmp/../tmp/./zv-missing-x", protocol_any, out, block),
                                   rule(u"dir", u"/usr/./bin/../bin", protocol_any, out, block)}));
    // The empty profile lets unmatched outbound programs through, as the last check shows, so a
    // block here must come from a rule.
    EXPECT_EQ(d.decide(out, 6, "/tmp/../tmp/./zv-missing-x"), block) << "a path that does not exist is kept";
    EXPECT_EQ(d.decide(out, 6, "/usr/bin"), block);
    // The rule's path was resolved to /usr/bin, but the path passed to decide is compared as it
    // stands. Callers must therefore pass a resolved path.
    EXPECT_EQ(d.decide(out, 6, "/usr/./bin/../bin"), allow) << "only the resolved form is matched";
}

// A second name of a file (a hard link) is the same program: its rules follow the
// file, whichever name the process was started by, and a block of one name wins.
TEST(decision_test, every_name_of_a_file_takes_the_files_rules)
{
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("zv-decision-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const char* n : {"blocked", "allowed", "other"})
        std::ofstream(dir / n) << n;
    // Hard links work only within one file system, which a shared directory ensures. They are made
    // before decision_t is built, so that its rules can be tied to files that exist.
    fs::create_hard_link(dir / "blocked", dir / "blocked-2");
    fs::create_hard_link(dir / "allowed", dir / "allowed-2");
    fs::create_hard_link(dir / "other", dir / "other-2");
    auto w = [&](const char* n) { return zorvane::libcore::str_to_wstr((dir / n).string()); };
    profile_t p;
    p.default_outbound = block;  // ask to connect
    // No rule names blocked-2 or allowed-2, so their results must come through the file they share
    // with a named path. The file behind other has an allow under one name and a block under the
    // other, and the block must win for both.
    const decision_t d(
        p, stored({rule(u"b", w("blocked"), protocol_any, out, block),
                   rule(u"a", w("allowed"), protocol_any, out, allow), rule(u"o", w("other"), protocol_any, out, allow),
                   rule(u"o2", w("other-2"), protocol_any, out, block)}));
    struct case_t {
        const char* name;
        action_e expected;
    } cases[] = {
        {"blocked", block},   {"blocked-2", block}, {"allowed", allow},
        {"allowed-2", allow}, {"other", block},  // its other name is blocked
        {"other-2", block},
    };
    for (const auto& c : cases) {
        const std::string path = (dir / c.name).string();
        // For allowed-2 the path matches no rule and the default is block, so allow can only come
        // from the file id being that of allowed.
        EXPECT_EQ(d.decide(out, 6, path, file_id_of(path)), c.expected) << c.name;
    }
    // An empty path alone would fall to the default, block, so this allow shows that the id is
    // enough without a name.
    EXPECT_EQ(d.decide(out, 17, "", file_id_of((dir / "allowed-2").string())), allow) << "by the file alone";
    EXPECT_FALSE(file_id_of((dir / "missing").string()));
    // The checks above are EXPECT, not ASSERT, so a failed one still reaches this clean-up.
    fs::remove_all(dir);
}

// Rules added and taken away one at a time decide exactly as the same rules taken
// whole, and what a change touched is decided as before it until asked again.
TEST(decision_test, changes_one_rule_at_a_time_decide_as_the_rules_taken_whole)
{
    profile_t ask;
    ask.default_outbound = block;
    // The starting point for every case: program a is allowed both ways, b has a block that beats
    // its own UDP allow, and protocol 1 is allowed without a program.
    const std::vector<rule_t> before{
        rule(u"a", u"/usr/bin/a", protocol_any, out, allow),
        rule(u"a", u"/usr/bin/a", protocol_any, in, allow),
        rule(u"b", u"/usr/bin/b", protocol_any, out, block),
        rule(u"b", u"/usr/bin/b", 17, out, allow),
        rule(u"icmp", u"", 1, out, allow),
    };
    struct op_t {
        bool add;
        rule_t r;
    };
    // A true blocks_more means only that more may be blocked: a new block rule for c counts
    // although the outbound default is block already. A false one is a promise, and the loop below
    // checks it for each combination.
    struct case_t {
        const char* what;
        std::vector<op_t> ops;
        bool blocks_more;  // whether some connection may be blocked that was not
    } cases[] = {
        {"a program blocked", {{true, rule(u"c", u"/usr/bin/c", protocol_any, out, block)}}, true},
        {"an allowed program blocked instead",
         {{false, before[0]}, {true, rule(u"a", u"/usr/bin/a", protocol_any, out, block)}},
         true},
        {"a block taken away", {{false, before[2]}}, false},
        {"blocked and unblocked many times",
         {{true, rule(u"c", u"/usr/bin/c", 6, out, block)},
          {false, rule(u"c", u"/usr/bin/c", 6, out, block)},
          {true, rule(u"c", u"/usr/bin/c", 6, out, block)},
          {false, rule(u"c", u"/usr/bin/c", 6, out, block)}},
         false},
        {"a second block of a blocked program", {{true, before[2]}}, false},
        {"a second rule of the same program and protocol, one taken away",
         {{true, before[2]}, {false, before[2]}},
         false},
        {"a disabled rule changes nothing",
         {{true, rule(u"d", u"/usr/bin/d", protocol_any, out, block, false)}},
         false},
    };
    const char* paths[] = {"", "/usr/bin/a", "/usr/bin/b", "/usr/bin/c", "/usr/bin/d"};
    for (const auto& c : cases) {
        std::vector<rule_t> after = before;
        decision_t changed(ask, stored(before), false);
        // One record serves all the changes of a case, so it must lead back to the state before
        // the first of them, not just before the last.
        decision_t::earlier_t earlier;
        for (const auto& op : c.ops) {
            if (op.add) {
                after.push_back(op.r);
                changed.add(op.r, &earlier);
            } else {
                // Takes out one equal rule, and the rule must be in the list, since erasing end()
                // is undefined. Where before[2] was added a second time, one copy remains, so
                // changed must go on blocking b after its own remove.
                after.erase(std::find(after.begin(), after.end(), op.r));
                changed.remove(op.r, &earlier);
            }
        }
        // Both are built from full lists and serve as references: whole for the state after the
        // changes, old for the state before them.
        const decision_t whole(ask, stored(after), false), old(ask, stored(before), false);
        const decision_t restored = changed.as_earlier(earlier);
        EXPECT_EQ(changed.blocks_more_than(earlier), c.blocks_more) << c.what;
        for (direction_e dir : {in, out}) {
            EXPECT_EQ(changed.needs_queue(dir), whole.needs_queue(dir)) << c.what;
            // Protocols 1 and 17 have rules of their own in the starting list, 6 is used by the
            // cases that block and unblock c, and 47 is named by no rule.
            for (int protocol : {1, 6, 17, 47})
                for (const char* path : paths) {
                    const std::string at = std::string(c.what) + ", " + path + ", " + std::to_string(protocol);
                    EXPECT_EQ(changed.decide_program(dir, protocol, path), whole.decide_program(dir, protocol, path))
                        << at;
                    // The earlier answers are checked in two ways: asked of the changed object
                    // together with the record, and, below, of the separate decision that
                    // as_earlier returned.
                    EXPECT_EQ(changed.decide_program_earlier(earlier, dir, protocol, path),
                              old.decide_program(dir, protocol, path))
                        << at;
                    EXPECT_EQ(restored.decide_program(dir, protocol, path), old.decide_program(dir, protocol, path))
                        << at;
                    if (!c.blocks_more) {
                        // Compares the two reference decisions, not the changed one, so it tests
                        // whether the table's own false is right.
                        EXPECT_FALSE(whole.decide_program(dir, protocol, path) == block &&
                                     old.decide_program(dir, protocol, path) != block)
                            << at << ": newly blocked";
                    }
                }
        }
    }
}

TEST(rule_set_test, rules_no_backend_can_hold_are_refused)
{
    rule_t good = rule(u"n", u"/bin/x", 6, out, block);
    // The lambdas copy the valid rule and spoil one field, so a refusal has a single cause. The
    // path with a NUL is given its length, 8 (six characters, the NUL and y), because otherwise
    // the string would end at the NUL.
    struct case_t {
        const char* what;
        rule_t r;
        result_t expected;
    } cases[] = {
        {"valid", good, ok},
        {"any protocol, no program", rule(u"n", u"", protocol_any, in, allow), ok},
        {"protocol 0 is a protocol", rule(u"n", u"", 0, in, allow), ok},
        {"empty name", rule(u"", u"/bin/x", 6, out, block), e_invalid_arg},
        {"protocol 257", rule(u"n", u"", 257, out, block), e_invalid_arg},
        {"negative protocol", rule(u"n", u"", -1, out, block), e_invalid_arg},
        {"relative path", rule(u"n", u"bin/x", 6, out, block), e_invalid_arg},
        {"direction 3",
         [&] {
             rule_t r = good;
             r.direction = static_cast<direction_e>(3);
             return r;
         }(),
         e_invalid_arg},
        {"action 2",
         [&] {
             rule_t r = good;
             r.action = static_cast<action_e>(2);
             return r;
         }(),
         e_invalid_arg},
        {"NUL in a path", rule(u"n", std::u16string(u"/bin/x\0y", 8), 6, out, block), e_invalid_arg},
    };
    for (const auto& c : cases) {
        // A new set for each case, so the size afterwards is 1 or 0 and shows that a refused rule
        // leaves nothing behind.
        rule_set_t s;
        std::uint64_t id = 0;
        EXPECT_EQ(s.add(c.r, id), c.expected) << c.what;
        EXPECT_EQ(s.rules().size(), c.expected == ok ? 1u : 0u) << c.what;
    }
    for (std::int32_t p : {1, 2, 4, 7, profile_all})
        EXPECT_EQ(check_profile(p), ok) << p;
    // Zero is refused as a profile to ask for, although a rule with profiles 0 can be given to
    // decision_t, which then ignores it.
    for (std::int32_t p : {0, 8, -1, 0x7FFFFFFE})
        EXPECT_EQ(check_profile(p), e_invalid_arg) << p;
}

TEST(rule_set_test, look_ups_ignore_case_and_removal_is_by_id_or_first_exact_name)
{
    rule_set_t s;
    std::uint64_t a = 0, b = 0, c = 0;
    rule_t r1 = rule(u"@{Zorvane.protocol_1}", u"", 1, in, allow);
    r1.grouping = u"Zorvane";
    // Shares name and grouping with r1 and differs in direction only. Both must be accepted, so a
    // name does not identify a rule; the id does.
    rule_t r2 = r1;
    r2.direction = out;
    rule_t r3 = rule(u"Zorvane Service", u"/srv", protocol_any, in, allow);
    ASSERT_EQ(s.add(r1, a), ok);
    ASSERT_EQ(s.add(r2, b), ok);
    ASSERT_EQ(s.add(r3, c), ok);
    EXPECT_NE(a, b);

    EXPECT_EQ(s.find_by_name(u"@{ZORVANE.PROTOCOL_1}").size(), 2u);
    EXPECT_EQ(s.find_by_group(u"zorvane").size(), 2u);
    EXPECT_TRUE(s.find_by_group(u"").empty()) << "rules without grouping are in no group";
    EXPECT_EQ(s.find_by_name(u"zorvane service").size(), 1u);

    EXPECT_EQ(s.remove(b), ok);
    EXPECT_EQ(s.remove(b), e_not_found);
    // Look-ups by name ignore case but this removal does not, so the lower-case name leaves both
    // remaining rules, a and c, in place.
    EXPECT_EQ(s.remove_first_named(u"zorvane service"), ok) << "no exact match: nothing removed, no error";
    EXPECT_EQ(s.rules().size(), 2u);
    EXPECT_EQ(s.remove_first_named(u"Zorvane Service"), ok);
    ASSERT_EQ(s.rules().size(), 1u);
    EXPECT_EQ(s.rules()[0].id, a);

    // Ids are never reused, so a stale id cannot hit a newer rule.
    std::uint64_t d = 0;
    // The rules with ids b and c are gone by now, so an id taken from the highest one still
    // present could repeat an old one. The new id must exceed c.
    ASSERT_EQ(s.add(r2, d), ok);
    EXPECT_GT(d, c);
}

TEST(rule_set_test, letter_case_folding_covers_latin_1)
{
    // The two forms of ü, U+00FC and U+00DC, lie 0x20 apart, just as ASCII letter pairs do.
    EXPECT_TRUE(same_text_nocase(u"Kühlschrank", u"KÜHLSCHRANK"));
    EXPECT_FALSE(same_text_nocase(u"a", u"ab"));
    // These signs are also 0x20 apart and sit among the Latin-1 letters, so folding by offset over
    // the whole range would wrongly make them equal.
    EXPECT_FALSE(same_text_nocase(u"\u00F7", u"\u00D7")) << "division and multiplication signs are not letters";
}

}  // namespace
