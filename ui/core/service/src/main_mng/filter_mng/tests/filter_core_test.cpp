// The firewall core on the fake firewall: the exact rules and profile defaults of
// each mode, block and unblock per mode, rollback of half pairs, the service's own
// rules and the firewall state.
#include <main_mng/filter_mng/filter/filter_core.h>

#include <libcore/text.h>
#include <libplatform/firewall/fake/fake_firewall.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace zorvane::service::manager::filter;
namespace fw = zorvane::libplatform::firewall;
using zorvane::libpkt::data::application_info_t;

constexpr const char* service_path = "/usr/sbin/ZvWarden";

// Low byte first: "ufw" becomes the six bytes 75 00 66 00 77 00. The zero bytes survive because
// std::string keeps its length and does not stop at a zero.
std::string utf16le(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// The rule name is built from the hash and not from the id, so tests that check names choose the
// hash. An empty path stays empty after the conversion.
application_info_t app(std::uint32_t id, std::uint64_t hash, const std::string& path)
{
    application_info_t a;
    a.mutable_app()->set_id(id);
    a.mutable_app()->set_path(utf16le(zorvane::libcore::str_to_wstr(path)));
    a.set_nt_path_hash(hash);
    return a;
}

// "<name> in|out block|allow [group]" for every rule, in collection order.
std::vector<std::string> listing(const fw::fake_firewall_t& f)
{
    std::vector<std::string> out;
    for (const auto& s : f.rules()) {
        const auto& r = s.rule;
        // Whatever is not inbound prints as out, and whatever is not a block prints as allow. A
        // rule whose direction and action a test leaves at their defaults therefore reads "out
        // allow".
        std::string line = zorvane::libcore::wstr_to_str(r.name) +
                           (r.direction == fw::direction_e::in ? " in" : " out") +
                           (r.action == fw::action_e::block ? " block" : " allow");
        if (!r.grouping.empty())
            line += " [" + zorvane::libcore::wstr_to_str(r.grouping) + "]";
        out.push_back(line);
    }
    return out;
}

// The inbound line comes first, as the core adds the pair; tests that compare without sorting
// depend on this order. Ungrouped lines are for the service's own rules, which carry no group.
std::vector<std::string> pair(const std::string& name, const char* action, bool grouped = true)
{
    const std::string g = grouped ? " [Zorvane]" : "";
    return {name + " in " + action + g, name + " out " + action + g};
}

std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Twelve protocols with two lines each, 24 lines in all, expected in ask to connect whether or not
// any application is known.
std::vector<std::string> proto_pairs()
{
    std::vector<std::string> out;
    for (int p : {0, 1, 2, 43, 44, 47, 58, 59, 60, 112, 113, 115})
        for (const auto& l : pair("@{Zorvane.protocol_" + std::to_string(p) + "}", "allow"))
            out.push_back(l);
    return out;
}

// Two lines, and startup adds them first, so the first application rule sits at index 2 of the
// collection.
const std::vector<std::string> service_rules = pair("Zorvane Service", "allow", false);

// Each test gets a fresh fake firewall and a core working on it. The core holds a pointer to
// _apps, so a test can add applications at any time and read the marks the core leaves on them.
// State reports from the core are collected in reports_.
class filter_core_test : public ::testing::Test {
protected:
    filter_core_test()
        : fw_(std::make_shared<fw::fake_firewall_t>()),
          core_(
              fw_, &_apps,
              [this](std::int32_t state, const zorvane::libpkt::data::filter_info_t_product_info_t& p) {
                  reports_.emplace_back(state, p.display_name());
              },
              service_path)
    {}

    // The hash is 1000 plus the id, so application 2 has the rule name
    // "@{Zorvane.application_1002}", which app_rule(2) returns. In the expected listings state 1
    // is an allowed application, 2 a blocked one and 0 one without a decision.
    void add_app(std::uint32_t id, std::int32_t state)
    {
        app_info_t a;
        a.state = state;
        a.info = app(id, 1000 + id, "/usr/bin/app" + std::to_string(id));
        _apps[id] = a;
    }
    std::string app_rule(std::uint32_t id) { return "@{Zorvane.application_" + std::to_string(1000 + id) + "}"; }

    // Clearing the journal leaves only the calls of the test itself to compare. The service rules
    // stay in the firewall, so every listing after this begins with them. A failed ASSERT leaves
    // this helper only, not the calling test.
    void start()
    {
        ASSERT_TRUE(core_.startup());
        fw_->clear_journal();
    }

    // _apps and fw_ must stay declared before core_: members are built in declaration order, and
    // the core's constructor takes both.
    apps_t _apps;
    std::shared_ptr<fw::fake_firewall_t> fw_;
    filter_core_t core_;
    std::vector<std::pair<std::int32_t, std::string>> reports_;
};

TEST_F(filter_core_test, rule_names_carry_the_hash_or_protocol_in_decimal)
{
    EXPECT_EQ(filter_core_t::get_app_rule_name(app(1, 1234, "/x")), u"@{Zorvane.application_1234}");
    // The largest hash shows that the number is written as unsigned; a signed conversion would
    // give -1.
    EXPECT_EQ(filter_core_t::get_app_rule_name(app(1, UINT64_MAX, "/x")),
              u"@{Zorvane.application_18446744073709551615}");
    // An application without a hash still gets a name, ending in 0, so all such applications share
    // one rule name.
    EXPECT_EQ(filter_core_t::get_app_rule_name(application_info_t{}), u"@{Zorvane.application_0}");
    EXPECT_EQ(filter_core_t::get_proto_rule_name(47), u"@{Zorvane.protocol_47}");
}

TEST_F(filter_core_test, startup_adds_the_service_rules_once_and_reads_logging)
{
    ASSERT_TRUE(core_.startup());
    EXPECT_EQ(listing(*fw_), service_rules);
    const auto rules = fw_->rules();
    EXPECT_EQ(rules[0].rule.application_name, u"/usr/sbin/ZvWarden");
    EXPECT_EQ(rules[0].rule.service_name, u"Zorvane");
    EXPECT_TRUE(rules[0].rule.description.empty());
    EXPECT_EQ(rules[0].rule.protocol, fw::protocol_any);
    EXPECT_TRUE(core_.event_log_running());

    ASSERT_TRUE(core_.startup());
    EXPECT_EQ(listing(*fw_), service_rules) << "present rules are not added again";

    // Rules of that name in another letter case count as present.
    fw::rule_t other;
    other.name = u"ZORVANE SERVICE";
    other.enabled = true;
    // One rule of the name is enough for the service rules to count as present: the collection
    // stays at one rule and is not filled up to a pair.
    auto f2 = std::make_shared<fw::fake_firewall_t>(fw::model_t{{}, {other}});
    f2->set_logging_available(false);
    filter_core_t c2(f2, &_apps, nullptr, service_path);
    ASSERT_TRUE(c2.startup());
    EXPECT_EQ(f2->rules().size(), 1u);
    EXPECT_FALSE(c2.event_log_running());

    // No rule collection: no start, and modes 3 and 4 stay refused.
    auto f3 = std::make_shared<fw::fake_firewall_t>();
    // Startup has to read the rules to know whether its own are there. When it cannot, it adds
    // none, which would otherwise risk duplicates.
    f3->fail(fw::call_e::enum_rules, 1);
    filter_core_t c3(f3, &_apps, nullptr, service_path);
    EXPECT_FALSE(c3.startup());
    EXPECT_FALSE(c3.event_log_running());
    EXPECT_TRUE(f3->rules().empty());
    filter_core_t c4(nullptr, &_apps, nullptr, service_path);
    EXPECT_FALSE(c4.startup());
}

TEST_F(filter_core_test, each_mode_leaves_exactly_its_rules_and_defaults)
{
    struct case_t {
        const char* what;
        int mode;
        bool with_apps;
        std::vector<std::string> rules;
        fw::action_e in;  // off and click to block leave unsolicited inbound to the machine
        fw::action_e out;
        bool block_all;
    };
    // Application 1 is allowed and application 2 blocked. Click to block needs a rule only for the
    // blocked one, block all blocks both, and ask to connect writes each decision out as a pair
    // because its defaults block everything else.
    const std::vector<case_t> cases = {
        {"off", 1, true, service_rules, fw::action_e::allow, fw::action_e::allow, false},
        {"click to block", 2, true, cat({service_rules, pair(app_rule(2), "block")}), fw::action_e::allow,
         fw::action_e::allow, false},
        {"block all", 3, true, cat({service_rules, pair(app_rule(1), "block"), pair(app_rule(2), "block")}),
         fw::action_e::block, fw::action_e::block, true},
        {"ask to connect", 4, true,
         cat({service_rules, pair(app_rule(1), "allow"), pair(app_rule(2), "block"), proto_pairs()}),
         fw::action_e::block, fw::action_e::block, false},
        {"ask to connect, no applications", 4, false, cat({service_rules, proto_pairs()}), fw::action_e::block,
         fw::action_e::block, false},
    };
    for (const auto& c : cases) {
        _apps.clear();
        // A new firewall and a local core for each case, so that no rules carry over. The
        // fixture's core_ cannot serve here, since it keeps the firewall it was built with.
        fw_ = std::make_shared<fw::fake_firewall_t>();
        filter_core_t core(fw_, &_apps, nullptr, service_path);
        ASSERT_TRUE(core.startup());
        if (c.with_apps) {
            add_app(1, 1);
            add_app(2, 2);
            add_app(3, 0);  // no rule state: no rule in any mode but block all
            // Its hash is cleared, so its block all pair is named "@{Zorvane.application_0}"; that
            // pair is added to the expected rules below.
            _apps[3].info.set_nt_path_hash(0);
        }
        // Start from another mode's full group, so the switch must clear it.
        const int from = c.mode == 4 ? 3 : 4;
        // Neither 0 nor 100 nor 1, so a value left by the core could be told from the starting
        // one.
        int error = -1;
        ASSERT_TRUE(core.change_mode(0, from, error)) << c.what;
        ASSERT_TRUE(core.change_mode(from, c.mode, error)) << c.what;
        auto want = c.rules;
        if (c.mode == 3 && c.with_apps) {
            const auto unset = pair("@{Zorvane.application_0}", "block");
            want.insert(want.end(), unset.begin(), unset.end());
        }
        auto got = listing(*fw_);
        // Both sides are sorted because this test is about which rules exist, not the order in
        // which they were added.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.what;
        const fw::profile_t p = fw_->profile();
        EXPECT_EQ(p.default_inbound, c.in) << c.what;
        EXPECT_EQ(p.default_outbound, c.out) << c.what;
        EXPECT_EQ(p.block_all_inbound, c.block_all) << c.what;
    }
}

TEST_F(filter_core_test, switching_modes_sets_each_profile_in_order_and_the_report_marks)
{
    start();
    add_app(1, 1);
    add_app(2, 2);
    // Set beforehand so that the reset to 0 by block all can be seen.
    _apps[1].reported = 1;
    int error = 0;
    ASSERT_TRUE(core_.change_mode(2, 3, error));
    EXPECT_EQ(_apps[1].reported, 0) << "block all reports every application once more";
    const auto journal = fw_->journal();
    // The range taken below ends at entry 13: one reading of the rules and twelve profile calls. A
    // shorter journal must end the test here, before the iterators run past its end.
    ASSERT_GE(journal.size(), 13u);
    EXPECT_EQ(journal[0], "enum_rules");
    const std::vector<std::string> defaults(journal.begin() + 1, journal.begin() + 13);
    // The first six calls set both defaults on profile 4, then 1, then 2. The next six go through
    // the same order again, turning on the inbound block and setting the outbound default once
    // more after each.
    EXPECT_EQ(defaults,
              (std::vector<std::string>{"set_default_inbound_action 4 block", "set_default_outbound_action 4 block",
                                        "set_default_inbound_action 1 block", "set_default_outbound_action 1 block",
                                        "set_default_inbound_action 2 block", "set_default_outbound_action 2 block",
                                        "set_block_all_inbound 4 on", "set_default_outbound_action 4 block",
                                        "set_block_all_inbound 1 on", "set_default_outbound_action 1 block",
                                        "set_block_all_inbound 2 on", "set_default_outbound_action 2 block"}));
    ASSERT_TRUE(core_.change_mode(3, 4, error));
    // Ask to connect marks the allowed and the blocked application alike, as both already have a
    // decision and a rule pair.
    EXPECT_EQ(_apps[1].asked, 1);
    EXPECT_EQ(_apps[2].asked, 1);
}

TEST_F(filter_core_test, mode_changes_that_are_refused_or_empty)
{
    start();
    add_app(1, 2);
    // A value the core does not produce here, so an untouched error code can be recognised.
    int error = 7;
    EXPECT_TRUE(core_.change_mode(2, 2, error));
    EXPECT_EQ(error, 7) << "same mode: the error code is left alone";
    EXPECT_TRUE(fw_->journal().empty()) << "same mode: no firewall call";
    for (int mode : {0, 5}) {
        // The core takes a mode it does not know as nothing to do and reports success. Refusing
        // such modes is the job of filter_mng_t::change_mode, which checks the range first.
        EXPECT_TRUE(core_.change_mode(2, mode, error)) << mode;
        EXPECT_EQ(error, 0);
    }
    EXPECT_TRUE(fw_->journal().empty());

    fw_->set_logging_available(false);
    // This core shares the firewall with core_, so its startup finds the service rules in place.
    // Logging is read at startup, hence the new core after the switch above.
    filter_core_t blind(fw_, &_apps, nullptr, service_path);
    ASSERT_TRUE(blind.startup());
    fw_->clear_journal();
    for (int mode : {3, 4}) {
        EXPECT_FALSE(blind.change_mode(2, mode, error)) << mode;
        // Error 1 stands for missing logging and 100 for a failed firewall call. The empty journal
        // below shows that this refusal comes before anything is changed, so there is nothing to
        // undo.
        EXPECT_EQ(error, 1) << mode;
    }
    EXPECT_TRUE(fw_->journal().empty());
    EXPECT_TRUE(blind.change_mode(2, 1, error)) << "modes 1 and 2 still work";
}

TEST_F(filter_core_test, a_failing_call_ends_the_switch_half_done_with_error_100)
{
    start();
    add_app(1, 1);
    add_app(2, 2);
    add_app(3, 2);
    // The third rule added is app 2's inbound rule: app 1 keeps its pair, app 3 gets
    // none, and neither the protocol pairs nor the final defaults are made.
    fw_->fail(fw::call_e::add_rule, 3);
    int error = 0;
    EXPECT_FALSE(core_.change_mode(2, 4, error));
    EXPECT_EQ(error, 100);
    EXPECT_EQ(listing(*fw_), cat({service_rules, pair(app_rule(1), "allow")}));
    EXPECT_EQ(fw_->profile().default_outbound, fw::action_e::allow);
    // The mark is set as each application's rules are made: application 1 was finished,
    // application 2 failed on its first rule and stays unmarked.
    EXPECT_EQ(_apps[1].asked, 1);
    EXPECT_EQ(_apps[2].asked, 0);

    fw_->clear_failures();
    // The failing call belongs to the profile defaults, which come before the rules. The old group
    // is still removed, and no block pairs are added after the error.
    fw_->fail(fw::call_e::set_block_all_inbound, 1);
    EXPECT_FALSE(core_.change_mode(4, 3, error));
    EXPECT_EQ(error, 100);
    EXPECT_EQ(listing(*fw_), service_rules) << "block all clears the group even after a failed default";
}

TEST_F(filter_core_test, block_and_unblock_per_mode)
{
    start();
    const auto a = app(5, 1234, "/usr/bin/curl");
    const std::string name = "@{Zorvane.application_1234}";

    EXPECT_TRUE(core_.block_app(a, 2));
    // Click to block does not look for an existing pair, so blocking twice leaves four rules of
    // one name. Deletion goes by name and takes all of them, which is why one unblock is enough.
    EXPECT_TRUE(core_.block_app(a, 2));
    EXPECT_EQ(listing(*fw_), cat({service_rules, pair(name, "block"), pair(name, "block")}))
        << "a second block in mode 2 adds a second pair";
    EXPECT_TRUE(core_.unblock_app(a, 2));
    EXPECT_EQ(listing(*fw_), service_rules) << "one deletion removes all four";
    EXPECT_TRUE(core_.unblock_app(a, 2)) << "nothing to delete is still a success";

    // In ask to connect an unblock must leave an allow pair behind, as the default there is to
    // block; in click to block, deleting is all it takes.
    EXPECT_TRUE(core_.unblock_app(a, 4));
    EXPECT_EQ(listing(*fw_), cat({service_rules, pair(name, "allow")}));
    EXPECT_TRUE(core_.block_app(a, 4));
    EXPECT_EQ(listing(*fw_), cat({service_rules, pair(name, "block")})) << "the allow pair is replaced";
    // Index 2 is the first rule after the two service rules, here the inbound half of the new
    // pair. Its path has been turned back from the UTF-16LE bytes of the application record.
    EXPECT_EQ(fw_->rules()[2].rule.application_name, u"/usr/bin/curl");

    const auto before = listing(*fw_);
    // These modes have no rules for a single application. The rules manager calls the core only in
    // modes 2 and 4 and otherwise just records the decision.
    for (int mode : {0, 1, 3}) {
        EXPECT_FALSE(core_.block_app(a, mode)) << mode;
        EXPECT_FALSE(core_.unblock_app(a, mode)) << mode;
    }
    EXPECT_EQ(listing(*fw_), before);

    fw_->fail(fw::call_e::enum_rules, 1);
    EXPECT_FALSE(core_.unblock_app(a, 2)) << "no rule collection, no success";
}

TEST_F(filter_core_test, deletions_ignore_case_and_spare_the_service_rules_and_other_programs_rules)
{
    start();
    const auto a = app(5, 77, "/usr/bin/a");
    fw::rule_t foreign;
    // Names are compared without regard to case, so this rule counts as one of application 77 and
    // goes with the unblock, although the core did not add it.
    foreign.name = u"@{ZORVANE.APPLICATION_77}";  // made by another tool
    foreign.enabled = true;
    ASSERT_EQ(fw_->add_rule(foreign), fw::ok);
    fw::rule_t grouped;
    grouped.name = u"someone else's";
    // The group matches apart from case, but the name is not one the core makes. Both have to fit
    // before a mode change deletes a rule, so this one stays.
    grouped.grouping = u"zORVANE";
    grouped.enabled = true;
    ASSERT_EQ(fw_->add_rule(grouped), fw::ok);

    EXPECT_TRUE(core_.unblock_app(a, 2));
    EXPECT_EQ(listing(*fw_), cat({service_rules, {"someone else's out allow [zORVANE]"}}));
    ASSERT_TRUE(core_.block_app(a, 2));
    int error = 0;
    EXPECT_TRUE(core_.change_mode(2, 1, error));
    EXPECT_EQ(listing(*fw_), cat({service_rules, {"someone else's out allow [zORVANE]"}}))
        << "the group deletion takes only the rules the core names";
}

TEST_F(filter_core_test, an_unblock_whose_block_rules_stay_is_a_failure)
{
    start();
    const auto a = app(5, 1234, "/usr/bin/curl");
    const std::string name = "@{Zorvane.application_1234}";
    for (int mode : {2, 4}) {
        ASSERT_TRUE(core_.block_app(a, mode));
        // The first removal fails and the second still runs, so one of the two block rules
        // remains. In mode 4 no allow pair is added either, or the count below would be higher.
        fw_->fail(fw::call_e::remove_rule, 1);
        EXPECT_FALSE(core_.unblock_app(a, mode)) << mode;
        fw_->clear_failures();
        EXPECT_EQ(listing(*fw_).size(), service_rules.size() + 1) << mode << ": one block rule is left";
        // The rules manager relies on this after a refused unblock: reblocking has to end with
        // exactly one full pair, not with the leftover rule plus two new ones.
        ASSERT_TRUE(core_.reblock_app(a));
        EXPECT_EQ(listing(*fw_), cat({service_rules, pair(name, "block")})) << mode;
        // Empties the firewall of application rules so that the next mode starts from the same
        // point.
        ASSERT_TRUE(core_.unblock_app(a, 2));
    }
}

TEST_F(filter_core_test, a_pair_whose_second_rule_fails_leaves_no_rule_of_its_name)
{
    start();
    const auto a = app(5, 9, "/usr/bin/a");
    ASSERT_TRUE(core_.block_app(a, 2));  // an older pair of the same name
    // The inbound rule is added and the outbound one fails. The rollback deletes by name, so the
    // older pair made above goes as well and only the service rules are left.
    fw_->fail(fw::call_e::add_rule, 2);
    EXPECT_FALSE(core_.block_app(a, 2));
    EXPECT_EQ(listing(*fw_), service_rules);

    // An application rule the firewall refuses to hold (a relative path) is one failed add.
    fw_->clear_failures();
    EXPECT_FALSE(core_.block_app(app(6, 10, "relative/a"), 2));
    EXPECT_EQ(listing(*fw_), service_rules);
}

TEST_F(filter_core_test, state_from_the_profiles_and_products)
{
    start();
    struct case_t {
        const char* what;
        bool enabled;
        // One product takes over the state, giving 102 whether the firewall is on or off. With two
        // of them the firewall's own state counts again, so the fifth case expects 100.
        std::vector<std::u16string> products;
        bool fail_profile, fail_products;
        bool read;
        int state;
        std::string name;  // UTF-16LE bytes
    } cases[] = {
        {"on", true, {}, false, false, true, 100, ""},
        {"off", false, {}, false, false, true, 101, ""},
        {"one product", true, {u"ufw"}, false, false, true, 102, utf16le(u"ufw")},
        {"one product without a name", false, {u""}, false, false, true, 102, ""},
        {"two products: the firewall's own state", true, {u"ufw", u"firewalld"}, false, false, true, 100, ""},
        {"profile unreadable", true, {}, true, false, false, 100, ""},
        {"products unreadable", true, {}, false, true, false, 100, ""},
    };
    // The state a new core holds before its first reading, so the first case already counts as a
    // change.
    int last = 0;
    for (const auto& c : cases) {
        fw_->clear_failures();
        ASSERT_EQ(fw_->set_firewall_enabled(fw::profile_all, c.enabled), fw::ok);
        std::vector<fw::product_t> products;
        for (const auto& n : c.products)
            products.push_back({n});
        fw_->set_products(products);
        if (c.fail_profile)
            fw_->fail(fw::call_e::get_profile, 0);
        if (c.fail_products)
            fw_->fail(fw::call_e::get_products, 0);
        reports_.clear();
        // Read twice on purpose: the second reading finds the same state and must not report it
        // again.
        core_.update_state();
        core_.update_state();
        if (!c.read) {
            EXPECT_TRUE(reports_.empty()) << c.what << ": failures are never stored";
            EXPECT_EQ(core_.stored_state(), last) << c.what;
            continue;
        }
        EXPECT_EQ(core_.stored_state(), c.state) << c.what;
        // Reports depend on the state alone. The product without a name follows "ufw", both are
        // 102, and so the change of name brings no report.
        if (c.state != last) {
            ASSERT_EQ(reports_.size(), 1u) << c.what << ": a change is reported once";
            EXPECT_EQ(reports_[0].first, c.state) << c.what;
            EXPECT_EQ(reports_[0].second, c.name) << c.what;
        } else {
            EXPECT_TRUE(reports_.empty()) << c.what;
        }
        last = c.state;
    }
}

TEST_F(filter_core_test, turning_the_firewall_on_and_off)
{
    start();
    // The result tells whether the state was changed by this call, so asking for the state already
    // in force gives false, as does any request while another product is registered. Only 100 and
    // 101 can be asked for.
    struct case_t {
        const char* what;
        bool enabled;
        bool product;
        int requested;
        bool result;
        bool enabled_after;
    } cases[] = {
        {"off to on", false, false, 100, true, true},
        {"on to off", true, false, 101, true, false},
        {"already on", true, false, 100, false, true},
        {"already off", false, false, 101, false, false},
        {"another product", false, true, 100, false, false},
        {"102 is not a request", true, false, 102, false, true},
        {"1000 is not a request", true, false, 1000, false, true},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(fw_->set_firewall_enabled(fw::profile_all, c.enabled), fw::ok);
        fw_->set_products(c.product ? std::vector<fw::product_t>{{u"ufw"}} : std::vector<fw::product_t>{});
        fw_->clear_journal();
        EXPECT_EQ(core_.set_firewall_state(c.requested), c.result) << c.what;
        EXPECT_EQ(fw_->profile().firewall_enabled, c.enabled_after) << c.what;
        if (c.result) {
            // The core updates its stored state at once, without waiting for the next reading.
            EXPECT_EQ(core_.stored_state(), c.requested) << c.what;
            const auto j = fw_->journal();
            const std::string v = c.requested == 100 ? " on" : " off";
            // Only the last three calls are compared: the switch is made profile by profile in the
            // order 4, 1, 2, after whatever the core reads first.
            EXPECT_EQ(std::vector<std::string>(j.end() - 3, j.end()),
                      (std::vector<std::string>{"set_firewall_enabled 4" + v, "set_firewall_enabled 1" + v,
                                                "set_firewall_enabled 2" + v}))
                << c.what;
        }
    }
}

}  // namespace

// A program that exited before its executable was read is filed without a path; a
// rule built from it would name no program and so match every one.
TEST_F(filter_core_test, an_application_without_a_path_gets_no_rule_in_any_mode)
{
    start();
    add_app(1, 1);
    add_app(2, 2);
    // Both kinds of decision are covered, since in ask to connect an allowed application would get
    // an allow pair and a blocked one a block pair.
    app_info_t nameless_allowed, nameless_blocked;
    nameless_allowed.state = 1;
    nameless_allowed.info = app(3, 1003, "");
    nameless_blocked.state = 2;
    nameless_blocked.info = app(4, 1004, "");
    _apps[3] = nameless_allowed;
    _apps[4] = nameless_blocked;
    auto no_rule_without_a_program = [&](const char* what) {
        // Protocol rules name no program by design, so they are left out by their protocol;
        // application and service rules apply to any protocol and must name one.
        for (const auto& s : fw_->rules())
            if (s.rule.protocol == fw::protocol_any) {
                EXPECT_FALSE(s.rule.application_name.empty())
                    << what << ": " << zorvane::libcore::wstr_to_str(s.rule.name) << " names no program";
            }
    };
    int error = 0;
    int mode = 1;
    // Goes from mode 1 through 4, 2, 3 and back to 4, so each mode that builds application rules
    // is entered. It ends in ask to connect, whose rules are compared below.
    for (int next : {4, 2, 3, 4}) {
        ASSERT_TRUE(core_.change_mode(mode, next, error)) << next;
        mode = next;
        no_rule_without_a_program(("mode " + std::to_string(mode)).c_str());
    }
    EXPECT_EQ(_apps[3].asked, 1) << "handled, with no rule";
    auto got = listing(*fw_);
    std::sort(got.begin(), got.end());
    auto want = cat({service_rules, pair(app_rule(1), "allow"), pair(app_rule(2), "block"), proto_pairs()});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    for (int m : {2, 4}) {
        EXPECT_FALSE(core_.block_app(nameless_allowed.info, m)) << m;
        // Unblocking in mode 2 only deletes; in mode 4 it would need an allow pair.
        EXPECT_EQ(core_.unblock_app(nameless_blocked.info, m), m == 2) << m;
        no_rule_without_a_program(("block and unblock in mode " + std::to_string(m)).c_str());
    }
}
