// The fake firewall: what it journals, and failures injected by call and occurrence.
#include <libplatform/firewall/fake/fake_firewall.h>

#include <gtest/gtest.h>

namespace {

using namespace zorvane::libplatform::firewall;

// The action is left at its default, which the journal test below expects to read as "allow".
rule_t named(std::u16string name, direction_e dir = direction_e::in)
{
    rule_t r;
    r.name = std::move(name);
    r.direction = dir;
    r.enabled = true;
    return r;
}

TEST(fake_firewall_test, journals_every_call_with_its_arguments)
{
    fake_firewall_t fw;
    ASSERT_EQ(fw.add_rule(named(u"p", direction_e::out)), ok);
    ASSERT_EQ(fw.set_default_outbound_action(profile_public, action_e::block), ok);
    ASSERT_EQ(fw.set_block_all_inbound(profile_domain, true), ok);
    std::vector<stored_rule_t> found;
    ASSERT_EQ(fw.find_by_group(u"Zorvane", found), ok);
    // The first rule added has id 1, hence "remove_rule 1" in the expected journal. Reading
    // rules() to get that id leaves no entry of its own.
    ASSERT_EQ(fw.remove_rule(fw.rules()[0].id), ok);
    const std::vector<std::string> expected = {
        "add_rule p out allow",
        "set_default_outbound_action 4 block",
        "set_block_all_inbound 1 on",
        "find_by_group Zorvane",
        "remove_rule 1",
    };
    EXPECT_EQ(fw.journal(), expected);
    EXPECT_EQ(fw.profile().default_outbound, action_e::block);
    EXPECT_TRUE(fw.rules().empty());

    // One profile: a change through any profile is seen through every other.
    profile_t p;
    // The block was set through the domain profile and is read here through the private one.
    ASSERT_EQ(fw.get_profile(profile_private, p), ok);
    EXPECT_TRUE(p.block_all_inbound);
    EXPECT_EQ(fw.get_profile(8, p), e_invalid_arg);
}

TEST(fake_firewall_test, an_injected_failure_hits_exactly_its_occurrence_and_changes_nothing)
{
    struct case_t {
        const char* what;
        // Counted from the moment of injection: 1 is the next call, 2 the one after it, and 0
        // stands for every call.
        int occurrence;
        std::vector<result_t> expected;  // results of four adds
    } cases[] = {
        {"the next call", 1, {e_access_denied, ok, ok, ok}},
        {"the second call from now", 2, {ok, e_access_denied, ok, ok}},
        {"every call", 0, {e_access_denied, e_access_denied, e_access_denied, e_access_denied}},
    };
    for (const auto& c : cases) {
        fake_firewall_t fw;
        ASSERT_EQ(fw.add_rule(named(u"before")), ok);  // calls before the injection do not count
        fw.fail(call_e::add_rule, c.occurrence, e_access_denied);
        std::vector<result_t> got;
        for (int i = 0; i < 4; ++i)
            got.push_back(fw.add_rule(named(u"r")));
        EXPECT_EQ(got, c.expected) << c.what;
        std::size_t added = 0;
        // Each expected ok counts as one stored rule. With the second call failing, three of four
        // adds succeed, so four rules are held together with "before".
        for (result_t r : c.expected)
            added += r == ok;
        EXPECT_EQ(fw.rules().size(), 1 + added) << c.what;
        // One entry for "before" and four for the tries, whatever their results.
        EXPECT_EQ(fw.journal().size(), 5u) << c.what << ": failed calls are journalled too";
        // When every add failed there is no rule named "r", so this also expects that removing a
        // missing name is ok.
        EXPECT_EQ(fw.remove_rule(u"r"), ok) << c.what << ": other calls are not affected";
    }
}

TEST(fake_firewall_test, scripted_products_logging_and_a_model_to_start_from)
{
    model_t m;
    m.profile.firewall_enabled = false;
    m.rules = {named(u"x"), named(u"y")};
    fake_firewall_t fw(m);
    EXPECT_EQ(fw.rules().size(), 2u);
    fw.set_products({{u"ufw"}});
    fw.set_logging_available(false);
    std::vector<product_t> products;
    ASSERT_EQ(fw.get_products(products), ok);
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(products[0].display_name, u"ufw");
    EXPECT_FALSE(fw.blocked_logging_available());
    // No result is given here, and the call is then expected to return e_fail.
    fw.fail(call_e::get_products, 1);
    EXPECT_EQ(fw.get_products(products), e_fail);
    const model_t back = fw.snapshot();
    EXPECT_FALSE(back.profile.firewall_enabled);
    // The model carries rules without ids, so it compares equal to the one the fake started from,
    // order included.
    EXPECT_EQ(back.rules, m.rules);
}

}  // namespace
