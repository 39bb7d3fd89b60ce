/*
 * Walks the JSON listing of an nftables ruleset once, noting for each table whether it filters
 * traffic, then turns the filtering tables into products in the order they were first seen. A
 * chain has to be listed before its rules, since a rule counts only when its chain is already
 * known as a base chain. Tables are keyed by family and name, because one name may stand in
 * several families.
 */
#include <libplatform/firewall/linux/products.h>

#include <libcore/text.h>

#include <rapidjson/document.h>

#include <map>
#include <set>
#include <tuple>

namespace zorvane::libplatform::firewall::lnx {
namespace {

namespace rj = rapidjson;

// A missing member and one that is not a string both give an empty text, which the caller reads as
// "not set".
std::string str_member(const rj::Value& o, const char* name)
{
    auto it = o.FindMember(name);
    if (it == o.MemberEnd() || !it->value.IsString())
        return {};
    return {it->value.GetString(), it->value.GetStringLength()};
}

struct table_t {
    bool filters = false;
    bool ufw = false;
};

}  // namespace

bool products_of_ruleset(const std::string& json, const std::string& own_prefix, std::vector<product_t>& out)
{
    out.clear();
    rj::Document doc;
    doc.Parse(json.c_str(), json.size());
    if (doc.HasParseError() || !doc.IsObject())
        return false;
    // Read through a const view: both iterators of one type, or C++20 finds == ambiguous.
    const rj::Value& root = doc;
    auto list = root.FindMember("nftables");
    if (list == root.MemberEnd() || !list->value.IsArray())
        return false;

    using key_t = std::pair<std::string, std::string>;  // family, table
    std::map<key_t, table_t> tables;
    // The map sorts by key, so the listing's order is kept apart.
    std::vector<key_t> order;
    std::set<std::tuple<std::string, std::string, std::string>> base_chains;
    auto table_of = [&](const key_t& k) -> table_t& {
        auto [it, added] = tables.emplace(k, table_t{});
        if (added)
            order.push_back(k);
        return it->second;
    };

    for (const auto& item : list->value.GetArray()) {
        if (!item.IsObject())
            continue;
        if (auto c = item.FindMember("chain"); c != item.MemberEnd() && c->value.IsObject()) {
            const auto& ch = c->value;
            const key_t k{str_member(ch, "family"), str_member(ch, "table")};
            const std::string name = str_member(ch, "name");
            table_t& t = table_of(k);
            // Any chain with such a name marks its table, even one without a hook.
            if (name.rfind("ufw-", 0) == 0 || name.rfind("ufw6-", 0) == 0)
                t.ufw = true;
            const std::string hook = str_member(ch, "hook");
            const std::string type = str_member(ch, "type");
            // A chain without a hook only runs when jumped to, and nat or route chains do not
            // filter. A missing type is let through.
            if (hook.empty() || (type != "filter" && !type.empty()))
                continue;
            if (hook != "input" && hook != "output" && hook != "forward")
                continue;
            base_chains.emplace(k.first, k.second, name);
            if (str_member(ch, "policy") == "drop")
                t.filters = true;
        } else if (auto r = item.FindMember("rule"); r != item.MemberEnd() && r->value.IsObject()) {
            const auto& ru = r->value;
            const key_t k{str_member(ru, "family"), str_member(ru, "table")};
            if (base_chains.count({k.first, k.second, str_member(ru, "chain")}))
                table_of(k).filters = true;
        }
    }

    std::set<std::string> named;  // firewalld and ufw keep one table per family: one product
    for (const key_t& k : order) {
        const table_t& t = tables[k];
        // An empty prefix would match every table name, so it has to be ruled out first.
        if (!t.filters || (!own_prefix.empty() && k.second.rfind(own_prefix, 0) == 0))
            continue;
        std::string name;
        if (k.second == "firewalld" || t.ufw) {
            name = t.ufw ? "ufw" : "firewalld";
            // Tables ip and ip6 that both hold ufw chains give one "ufw" entry.
            if (!named.insert(name).second)
                continue;
        } else
            name = "nftables table " + k.first + " " + k.second;
        out.push_back({libcore::str_to_wstr(name)});
    }
    return true;
}

}  // namespace zorvane::libplatform::firewall::lnx
