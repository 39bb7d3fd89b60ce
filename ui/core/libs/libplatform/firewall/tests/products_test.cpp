// Other firewalls read from nftables' listing of the ruleset.
#include <libplatform/firewall/linux/products.h>

#include <libcore/text.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace zorvane::libplatform::firewall;

std::string fixture(const std::string& name)
{
    const char* dir = std::getenv("ZV_TEST_DATA");
    std::ifstream in(std::string(dir ? dir : "tests/data") + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(products_test, each_filtering_table_is_one_product_named_after_its_manager)
{
    struct case_t {
        const char* file;
        std::vector<std::string> names;
    } cases[] = {
        {"ruleset_debian_default.json", {}},  // base chains that accept everything filter nothing
        {"ruleset_firewalld.json", {"firewalld"}},
        {"ruleset_ufw.json", {"ufw"}},
        // the project's tables and NAT are not firewalls; a drop policy or a rule is
        {"ruleset_mixed.json", {"nftables table ip filter", "nftables table inet mine"}},
    };
    for (const auto& c : cases) {
        const std::string json = fixture(c.file);
        ASSERT_FALSE(json.empty()) << c.file;
        std::vector<product_t> got;
        ASSERT_TRUE(lnx::products_of_ruleset(json, "zorvane", got)) << c.file;
        std::vector<std::string> names;
        for (const auto& p : got)
            names.push_back(zorvane::libcore::wstr_to_str(p.display_name));
        EXPECT_EQ(names, c.names) << c.file;
    }
}

TEST(products_test, listings_that_are_not_rulesets_are_refused)
{
    for (const char* bad : {"", "{", "[]", R"({"nftables": 5})", R"({"other": []})"}) {
        std::vector<product_t> got{{u"stale"}};
        EXPECT_FALSE(lnx::products_of_ruleset(bad, "zorvane", got)) << bad;
        EXPECT_TRUE(got.empty()) << bad;
    }
    // Odd members inside a ruleset are skipped, not trusted.
    std::vector<product_t> got;
    EXPECT_TRUE(lnx::products_of_ruleset(
        R"({"nftables": [5, {"chain": 3}, {"chain": {"family": 1, "hook": "input", "policy": "drop"}}, {"rule": {}}]})",
        "zorvane", got));
    EXPECT_EQ(got.size(), 1u) << "a drop-policy chain with odd names still filters";
}

}  // namespace
